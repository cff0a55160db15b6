// Win32_Process.OpenFiles through the service: each descriptor's kind and target, one that cannot
// be read among the others, and the refusals.
#include "app/runtime/errors.h"
#include "management/object_model/cim_classes.h"
#include "management/object_model/object_path.h"
#include "management/object_model/result_codes.h"
#include "management/object_model/swbem_object_set.h"
#include "management/providers/processes/open_files.h"
#include "management/providers/processes/process_provider.h"
#include "management/service/swbem_services.h"
#include "tests/support/error_of.h"
#include "tests/support/manual_dispatcher.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace kestrow::wbem {
namespace {

// Process 100 started at tick 1000; its fd directory holds links as the kernel writes them, a
// plain file where a link should be (7), and a path that names nothing (5).
const QString kRoot = QStringLiteral(KESTROW_FIXTURES "/proc-open-files");

// The service knows one provider, a process provider that reads the tree at `root`, so the same
// calls run over the fixture tree and, in the last test, over the machine's own /proc.
SWbemServicesPtr ServicesOver(const QString& root) {
  auto registry = std::make_shared<ProviderRegistry>();
  ProcessProviderSettings settings;
  settings.procRoot = root;
  registry->Add(MakeProcessProvider(settings));
  return std::make_shared<SWbemServices>(registry, std::make_shared<testing::ManualDispatcher>());
}

SWbemObjectPtr OpenFilesParameters(Variant startTime) {
  return SWbemObject::Builder(ProcessOpenFilesInSchema()).Set(QStringLiteral("StartTime"), std::move(startTime)).Build();
}

// Descriptor number to "TYPE TARGET".
std::map<int, std::string> OpenFilesOf(const SWbemServicesPtr& services, const QString& handle, const QString& start) {
  // A refusal leaves this call as an exception, so this helper is for calls expected to succeed;
  // the refusal tests call ExecMethod themselves to catch it.
  const SWbemObjectPtr out =
      services->ExecMethod(FormatObjectPath(QStringLiteral("Win32_Process"), QStringLiteral("Handle"), handle),
                           QStringLiteral("OpenFiles"), OpenFilesParameters(Variant(start)));
  EXPECT_EQ(out->Get(QStringLiteral("ReturnValue")), Variant(std::int32_t{0}));
  // The cast gives null when Files holds anything but an object set; the test then fails with a
  // message instead of dereferencing null in the loop below.
  const auto files = std::dynamic_pointer_cast<SWbemObjectSet>(out->Get(QStringLiteral("Files")).object());
  std::map<int, std::string> listed;
  if (!files) {
    ADD_FAILURE() << "no Files";
    return listed;
  }
  // -1 is below the lowest descriptor, 0, so the first entry passes. The order has to be checked
  // here, with a strict comparison, because the map sorts its keys and would hide both a wrong
  // order and a number listed twice.
  int previous = -1;
  for (const SWbemObjectPtr& file : *files) {
    const int number = file->Get(QStringLiteral("Descriptor")).longValue();
    EXPECT_GT(number, previous) << "by descriptor number";
    previous = number;
    listed[number] = (file->Get(QStringLiteral("Type")).text() + u' ' + file->Get(QStringLiteral("Target")).text()).toStdString();
  }
  return listed;
}

TEST(OpenFiles, EachDescriptorWithItsKindAndWhatItNamesAndOneThatCannotBeReadSaysSo) {
  const std::map<int, std::string> expected{
      {0, "device /dev/null"},
      {1, "socket socket:[4711]"},
      {2, "pipe pipe:[99]"},
      {3, "anonymous anon_inode:[eventfd]"},
      {4, "directory /"},
      {5, "unknown /tmp/two\\u000Alines (deleted)"},
      {7, "unknown (cannot be read: Invalid argument)"},
      {10, "file /etc/passwd"},
  };
  EXPECT_EQ(OpenFilesOf(ServicesOver(kRoot), QStringLiteral("100"), QStringLiteral("1000")), expected);
}

// A null `startTime` stands for a call without one and is passed on as a null Variant. `name`
// becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct RefusalCase {
  const char* name;
  const char* handle;
  const char* startTime;
  std::int32_t code;
  const char* description;
};

class OpenFilesRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(OpenFilesRefusalTest, SaysWhyNot) {
  const RefusalCase& c = GetParam();
  const SWbemServicesPtr services = ServicesOver(kRoot);
  // These stay 0 and empty when nothing is thrown, so a call that wrongly succeeds fails on the
  // description, which is not empty in any of the cases.
  std::int32_t code = 0;
  QString description;
  try {
    services->ExecMethod(
        FormatObjectPath(QStringLiteral("Win32_Process"), QStringLiteral("Handle"), QString::fromUtf8(c.handle)),
        QStringLiteral("OpenFiles"),
        OpenFilesParameters(c.startTime != nullptr ? Variant(QString::fromUtf8(c.startTime)) : Variant::null()));
  } catch (const RuntimeError& e) {
    code = e.number();
    description = e.description();
  }
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(description.toStdString(), c.description);
}

// The fixture's process 100 started at 1000, so 999 is one tick off, and that is enough to count
// as another process. "self" is refused as a handle because it is not a PID.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFilesRefusalTest,
    ::testing::Values(
        RefusalCase{"Ended", "4242", "1000", E_NOT_FOUND, "Not found: process 4242 has already ended"},
        RefusalCase{"PidTakenByALaterProcess", "100", "999", E_NOT_FOUND,
                    "Not found: process 100 has ended, and its PID now belongs to another process"},
        RefusalCase{"NoStartTime", "100", nullptr, E_INVALID_PARAMETER,
                    "Invalid parameter: without its start time, process 100 cannot be told from a later process "
                    "with its PID"},
        RefusalCase{"NoSuchHandle", "self", "1000", E_NOT_FOUND, "Not found: no process has the handle \"self\""}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

// `fileType` holds the S_IF bits of the path, or 0 where there is no file type to go by.
struct TypeCase {
  const char* target;
  unsigned fileType;
  const char16_t* type;
};

// Names in the kernel's own form, such as socket:[1], are told by their prefix even with file type
// 0. A path needs the file type: a FIFO on disk is a Pipe like an unnamed one, and character and
// block devices are both Device. What neither way settles, net:[...] and the empty target
// included, is Unknown.
TEST(OpenFileType, ByTheKernelsNameOrTheFileTypeOfThePath) {
  const TypeCase cases[] = {
      {"socket:[1]", 0, open_file_type::Socket},
      {"pipe:[2]", 0, open_file_type::Pipe},
      {"anon_inode:[eventpoll]", 0, open_file_type::Anonymous},
      {"anon_inode:inotify", 0, open_file_type::Anonymous},
      {"/home/a file", S_IFREG, open_file_type::File},
      {"/home", S_IFDIR, open_file_type::Directory},
      {"/dev/pts/0", S_IFCHR, open_file_type::Device},
      {"/dev/sda", S_IFBLK, open_file_type::Device},
      {"/run/fifo", S_IFIFO, open_file_type::Pipe},
      {"/run/socket", S_IFSOCK, open_file_type::Socket},
      {"/gone", 0, open_file_type::Unknown},
      {"net:[4026531840]", 0, open_file_type::Unknown},
      {"", 0, open_file_type::Unknown},
  };
  // Both sides are turned into QString so that the characters are compared and not the addresses
  // of two char16_t strings.
  for (const TypeCase& c : cases) {
    EXPECT_EQ(QString::fromUtf16(proc::OpenFileType(c.target, c.fileType)), QString::fromUtf16(c.type)) << c.target;
  }
}

// This test's own process, holding a file, a pipe and a socket of its own.
TEST(OpenFilesOnTheMachine, ListsTheFilePipeAndSocketThisProcessHolds) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("held file")));
  const int fileFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fileFd, 0);
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);

  QFile stat(QStringLiteral("/proc/self/stat"));
  ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
  // The process name in parentheses may itself contain spaces or a closing parenthesis, so the
  // fields are counted from the last one. What follows starts with the state, field 3 of the line,
  // so index 19 is field 22, the start time. Without trimming, the leading space would add an
  // empty field and shift the index by one.
  const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
  const QString start = QString::fromLatin1(fields.at(19));
  const std::map<int, std::string> listed = OpenFilesOf(ServicesOver(QStringLiteral("/proc")),
                                                        QString::number(::getpid()), start);

  // Asserted before at(), which throws for a missing key.
  ASSERT_TRUE(listed.count(fileFd));
  EXPECT_EQ(listed.at(fileFd), "file " + path.toStdString());
  ASSERT_TRUE(listed.count(pipeEnds[0]));
  // rfind from position 0 matches at the start only. The inode number after the bracket differs
  // from run to run, so just the prefix is compared.
  EXPECT_EQ(listed.at(pipeEnds[0]).rfind("pipe pipe:[", 0), 0u) << listed.at(pipeEnds[0]);
  ASSERT_TRUE(listed.count(sockets[0]));
  EXPECT_EQ(listed.at(sockets[0]).rfind("socket socket:[", 0), 0u) << listed.at(sockets[0]);
  // Closed only after the listing, which has to find them open.
  for (const int fd : {fileFd, pipeEnds[0], pipeEnds[1], sockets[0], sockets[1]}) ::close(fd);
}

}  // namespace
}  // namespace kestrow::wbem
