// A process's Name where the kernel cut it to 15 bytes: the executable's or the command line's
// file name when it starts with the kernel's name, else the kernel's name, over a fake /proc
// tree and with failures put in between.
#include "app/runtime/errors.h"
#include "management/providers/processes/proc_name.h"
#include "management/providers/processes/proc_reader.h"
#include "management/providers/processes/process_provider.h"
#include "management/object_model/result_codes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace kestrow::wbem {
namespace {

using namespace std::string_literals;

const QString kRoot = QStringLiteral(KESTROW_FIXTURES "/proc-names");

// What callers see: the Name and Caption of each process of the tree.
TEST(FullProcessName, NamesAsCallersSeeThem) {
  struct Case {
    const char* what;
    QString handle;
    QString name;
  };
  const std::vector<Case> table = {
      {"15 bytes, the executable's name longer", "10", "at-spi-bus-launcher"},
      {"the executable's name is another, the command line's first word starts with it", "11",
       "kestrow-long-name-sleeper"},
      {"a kernel thread: no executable, an empty command line", "12", "kworker/u8:0-ev"},
      {"shorter than 15 bytes: kept, though the executable's name is longer", "13", "kestrow"},
      {"named by the process itself: neither name starts with it", "14", "worker-thread-a"},
      {"an executable removed since it started", "15", "kestrow-long-name-sleeper"},
      {"a character the kernel cut in two", "16", QString::fromUtf8("caf\u00e9-au-lait-\u00e9t\u00e9")},
      {"the executable cannot be read: the command line's", "17", "at-spi2-registryd"},
      {"a script: the first word is its interpreter", "18", "networkd-dispat"},
      {"longer than 15 bytes, as the kernel names its threads", "19", "pool_workqueue_release"},
  };
  std::map<QString, SWbemObjectPtr> processes;
  MakeProcessProvider({kRoot})->Enumerate(
      [&](SWbemObjectPtr object) {
        processes[object->Get(QStringLiteral("Handle")).text()] = std::move(object);
        return true;
      },
      {});
  for (const Case& c : table) {
    ASSERT_TRUE(processes.count(c.handle)) << c.what;
    const SWbemObject& process = *processes.at(c.handle);
    EXPECT_EQ(process.Get(QStringLiteral("Name")), Variant(c.name)) << c.what;
    EXPECT_EQ(process.Get(QStringLiteral("Caption")), Variant(c.name)) << c.what;
  }
}

// The real calls, except that the named calls on the named files fail with the given errno, and
// a record of the files whose name was looked for.
class FaultySystem final : public os::SystemCalls {
 public:
  std::map<std::string, int> linkFails;  // ReadLinkAt
  std::map<std::string, int> openFails;  // OpenAt
  std::map<std::string, int> readFails;  // Read of a file opened by that name
  mutable std::vector<std::string> looked;  // "exe" and "cmdline", as they were looked at

  int OpenAt(int dirFd, const char* name, int flags) const override {
    if (name == "cmdline"s) looked.push_back(name);
    if (auto it = openFails.find(name); it != openFails.end()) return Fail(it->second);
    const int fd = os::SystemCalls::OpenAt(dirFd, name, flags);
    if (fd >= 0) names_[fd] = name;
    return fd;
  }
  ssize_t Read(int fd, void* buffer, std::size_t size) const override {
    if (auto it = readFails.find(names_[fd]); it != readFails.end()) return Fail(it->second);
    return os::SystemCalls::Read(fd, buffer, size);
  }
  ssize_t ReadLinkAt(int dirFd, const char* name, char* buffer, std::size_t size) const override {
    looked.push_back(name);
    if (auto it = linkFails.find(name); it != linkFails.end()) return Fail(it->second);
    return os::SystemCalls::ReadLinkAt(dirFd, name, buffer, size);
  }

 private:
  static int Fail(int error) {
    errno = error;
    return -1;
  }
  mutable std::map<int, std::string> names_;
};

class FullProcessNameReadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(root_, 0); }
  void TearDown() override {
    if (root_ >= 0) ::close(root_);
  }
  // The raw name read for `pid`; "(skipped)" when the process is not listed at all.
  std::string Name(std::int32_t pid) const {
    const std::optional<proc::ProcessInfo> info = proc::ReadProcess(root_, pid, proc::FdCount::CountEntries, system_);
    if (!info) return "(skipped)";
    EXPECT_TRUE(info->stat && info->statm && info->openDescriptors) << "the other fields are read as ever";
    return info->name;
  }

  int root_ = ::open(kRoot.toUtf8().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  FaultySystem system_;
};

// Process 10 is "at-spi-bus-laun" with both an executable and a command line that give its full
// name; each failure of either leaves the other or the kernel's name, and the process listed.
struct Fault {
  const char* what;
  std::map<std::string, int> linkFails;
  std::map<std::string, int> openFails;
  std::map<std::string, int> readFails;
  std::string name;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.what; }

class FullProcessNameFaultTest : public FullProcessNameReadTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(FullProcessNameFaultTest, KeepsWhatCanBeRead) {
  const Fault& f = GetParam();
  system_.linkFails = f.linkFails;
  system_.openFails = f.openFails;
  system_.readFails = f.readFails;
  EXPECT_EQ(Name(10), f.name);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FullProcessNameFaultTest,
    ::testing::Values(
        Fault{"nothing fails", {}, {}, {}, "at-spi-bus-launcher"},
        Fault{"another user's executable", {{"exe", EACCES}}, {}, {}, "at-spi-bus-launcher"},
        Fault{"the executable gone", {{"exe", ENOENT}}, {}, {}, "at-spi-bus-launcher"},
        Fault{"another user's, its command line not allowed either", {{"exe", EACCES}}, {{"cmdline", EACCES}}, {},
              "at-spi-bus-laun"},
        Fault{"the process ends between the two", {{"exe", EACCES}}, {{"cmdline", ENOENT}}, {}, "at-spi-bus-laun"},
        Fault{"the process ends while its command line is read", {{"exe", ESRCH}}, {}, {{"cmdline", ESRCH}},
              "at-spi-bus-laun"},
        Fault{"the command line cannot be read", {{"exe", EACCES}}, {}, {{"cmdline", EIO}}, "at-spi-bus-laun"}));

TEST_F(FullProcessNameReadTest, OnlyANameOf15BytesCostsAnotherRead) {
  const auto looked = [&](std::int32_t pid) {
    system_.looked.clear();
    Name(pid);
    return system_.looked;
  };
  using Files = std::vector<std::string>;
  EXPECT_EQ(looked(13), Files{});  // "kestrow"
  EXPECT_EQ(looked(19), Files{});  // longer than 15
  EXPECT_EQ(looked(10), Files{"exe"});  // the executable's name will do
  EXPECT_EQ(looked(14), (Files{"exe", "cmdline"}));  // neither will
}

TEST_F(FullProcessNameReadTest, RunningOutOfDescriptorsFailsTheReaderNotTheName) {
  system_.linkFails["exe"] = EACCES;
  system_.openFails["cmdline"] = EMFILE;
  try {
    Name(10);
    FAIL() << "no failure raised";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), E_PROVIDER_FAILURE);
    EXPECT_TRUE(e.description().contains(QStringLiteral("cmdline"))) << e.description().toStdString();
  }
}

// The rule over the texts themselves: the kernel's name, the exe link's target and the command
// line, where each could be read.
TEST(FullProcessName, ChoosesAmongTheKernelsTheExecutablesAndTheCommandLines) {
  struct Case {
    std::string kernel;
    std::optional<std::string> exe;
    std::optional<std::string> cmdline;
    std::string name;
  };
  const std::vector<Case> table = {
      {"at-spi-bus-laun", "/usr/libexec/at-spi-bus-launcher", std::nullopt, "at-spi-bus-launcher"},
      {"at-spi-bus-laun", std::nullopt, "/usr/libexec/at-spi-bus-launcher\0--x\0"s, "at-spi-bus-launcher"},
      {"at-spi-bus-laun", std::nullopt, "at-spi-bus-launcher"s, "at-spi-bus-launcher"},  // no NUL at all
      {"at-spi-bus-laun", "/usr/bin/exe-name-longer-than", "/bin/at-spi-bus-launcher\0"s, "at-spi-bus-launcher"},
      {"at-spi-bus-laun", "/at-spi-bus-launcher-1", "/bin/at-spi-bus-launcher-2\0"s, "at-spi-bus-launcher-1"},
      {"at-spi-bus-laun", "/x/at-spi-bus-launcher (deleted)", std::nullopt, "at-spi-bus-launcher"},
      {"at-spi-bus-laun", "/x/at-spi-bus-launcher (deleted) (deleted)", std::nullopt, "at-spi-bus-launcher (deleted)"},
      {"at-spi-bus-laun", "/x/at-spi-bus-laun (deleted)", std::nullopt, "at-spi-bus-laun"},
      {"at-spi-bus-laun", "/x/at-spi-bus-launcher/", std::nullopt, "at-spi-bus-laun"},
      {"at-spi-bus-laun", "/usr/lib/at-spi-bus-launcher-dir/x", "/opt/at-spi-bus-launcher-dir/y\0"s, "at-spi-bus-laun"},
      {"at-spi-bus-laun", std::nullopt, "/usr/bin/env\0at-spi-bus-launcher\0"s, "at-spi-bus-laun"},
      {"at-spi-bus-laun", std::nullopt, ""s, "at-spi-bus-laun"},
      {"at-spi-bus-laun", "", std::nullopt, "at-spi-bus-laun"},
      {"at-spi-bus-la", "/usr/libexec/at-spi-bus-launcher", std::nullopt, "at-spi-bus-la"},
      {"at-spi-bus-launc", "/usr/libexec/at-spi-bus-launcher", std::nullopt, "at-spi-bus-launc"},
      {"AT-SPI-BUS-LAUN", "/usr/libexec/at-spi-bus-launcher", std::nullopt, "AT-SPI-BUS-LAUN"},
  };
  for (const Case& c : table) {
    const std::optional<std::string_view> exe = c.exe ? std::optional<std::string_view>(*c.exe) : std::nullopt;
    const std::optional<std::string_view> cmdline =
        c.cmdline ? std::optional<std::string_view>(*c.cmdline) : std::nullopt;
    EXPECT_EQ(proc::FullName(c.kernel, exe, cmdline), c.name)
        << c.kernel << " / " << c.exe.value_or("(none)") << " / " << c.cmdline.value_or("(none)");
  }
}

}  // namespace
}  // namespace kestrow::wbem
