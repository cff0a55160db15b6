// Reading one process from a fake /proc tree, with failures of the system calls put in between.
#include "app/runtime/errors.h"
#include "management/providers/processes/proc_reader.h"
#include "management/object_model/result_codes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace kestrow::wbem::proc {
namespace {

// Reads single processes through ReadProcess from a fixture tree, with a system-call object put in
// between that can make a chosen call on a chosen name fail. A failure ends in one of three ways:
// the whole process is skipped, one field is left without a value, or a RuntimeError is raised.
// The fault tables cover these outcomes row by row; each test fills the fault maps first and reads
// afterwards. Further tests cover an interrupted read, an overlong file, an fd entry of the wrong
// type and the parsing of PID names.
const std::string kRoot = KESTROW_FIXTURES "/proc";

// The real calls, except that opening or reading a file of a given name fails with a given errno.
class FaultySystem final : public os::SystemCalls {
 public:
  // Keyed by the name exactly as the call receives it, so "1" stands for the process directory and
  // "stat" for the file inside it. The value is the errno to report. OpenAt and StatAt search
  // their maps without the lock, so fill them before reading starts.
  std::map<std::string, int> openFails;
  std::map<std::string, int> readFails;
  std::map<std::string, int> statFails;

  int OpenAt(int dirFd, const char* name, int flags) const override {
    if (auto it = openFails.find(name); it != openFails.end()) return Fail(it->second);
    const int fd = os::SystemCalls::OpenAt(dirFd, name, flags);
    std::lock_guard lock(mutex_);
    // Read gets only a number, so the name has to be remembered here. When the system hands out a
    // closed number again, the next open overwrites the old name, which is why closing needs no
    // hook.
    if (fd >= 0) names_[fd] = name;
    return fd;
  }
  ssize_t Read(int fd, void* buffer, std::size_t size) const override {
    std::lock_guard lock(mutex_);
    // The lock comes before the lookup because operator[] may insert: a descriptor that was not
    // opened through OpenAt gets an empty name.
    if (auto it = readFails.find(names_[fd]); it != readFails.end()) return Fail(it->second);
    return os::SystemCalls::Read(fd, buffer, size);
  }
  int StatAt(int dirFd, const char* name, struct ::stat& st, int flags) const override {
    if (auto it = statFails.find(name); it != statFails.end()) return Fail(it->second);
    return os::SystemCalls::StatAt(dirFd, name, st, flags);
  }

 private:
  // Follows the convention of the real calls, -1 with errno set, so the reader cannot tell an
  // injected failure from a real one.
  static int Fail(int error) {
    errno = error;
    return -1;
  }
  mutable std::mutex mutex_;
  mutable std::map<int, std::string> names_;
};

class ProcReaderTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body but still run TearDown, hence the
  // check of root_ before closing.
  void SetUp() override { ASSERT_GE(root_, 0) << kRoot; }
  void TearDown() override {
    if (root_ >= 0) ::close(root_);
  }
  std::optional<ProcessInfo> Read(std::int32_t pid, FdCount method = FdCount::CountEntries) const {
    return ReadProcess(root_, pid, method, system_);
  }

  // GoogleTest builds a new fixture object for each test, so the descriptor and the fault maps
  // never carry over from one test to the next.
  int root_ = ::open(kRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  FaultySystem system_;
};

TEST_F(ProcReaderTest, ReadsStatStatmAndDescriptors) {
  const std::optional<ProcessInfo> info = Read(1);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->pid, 1);
  ASSERT_TRUE(info->stat);
  EXPECT_EQ(info->stat->name, "init");
  ASSERT_TRUE(info->statm);
  EXPECT_EQ(info->statm->residentPages, 3000u);
  EXPECT_EQ(info->openDescriptors, 4);
}

TEST_F(ProcReaderTest, AProcessThatHasGoneIsSkipped) {
  EXPECT_FALSE(Read(200));   // listed, but its stat has gone
  EXPECT_FALSE(Read(9999));  // not there at all
}

// How each failure of each file shows in what is read about process 1.
struct Fault {
  const char* what;
  // Selects the map that receives the fault and, for Stat, also the way descriptors are counted.
  enum Call { Open, ReadFile, Stat } call;
  std::string file;
  int error;
  // When true, the test returns before looking at the three flags below.
  bool gone;          // the process is skipped
  bool statRead;      // otherwise: which fields still have values
  bool statmRead;
  bool descriptorsRead;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's description instead of
// the raw bytes of the struct.
void PrintTo(const Fault& f, std::ostream* os) { *os << f.what; }

class ProcReaderFaultTest : public ProcReaderTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(ProcReaderFaultTest, MapsTheFailure) {
  const Fault& f = GetParam();
  // Must be a reference: a plain auto would copy the map, and the fault would never reach system_.
  auto& table = f.call == Fault::Open ? system_.openFails : f.call == Fault::ReadFile ? system_.readFails : system_.statFails;
  table[f.file] = f.error;
  // The Stat rows put their fault on the size of fd, so they need the method that asks for that
  // size.
  const FdCount method = f.call == Fault::Stat ? FdCount::DirectorySize : FdCount::CountEntries;
  const std::optional<ProcessInfo> info = Read(1, method);
  ASSERT_EQ(!info, f.gone);
  if (!info) return;
  EXPECT_EQ(info->pid, 1);
  EXPECT_EQ(info->stat.has_value(), f.statRead);
  EXPECT_EQ(info->statm.has_value(), f.statmRead);
  EXPECT_EQ(info->openDescriptors.has_value(), f.descriptorsRead);
}

// ENOENT or ESRCH on any of the files means the process has ended, so nothing is returned. EACCES,
// EPERM and EIO cost only the value concerned: EACCES on opening fd leaves stat and statm filled
// and openDescriptors empty. If the process directory itself is refused, only the PID remains.
INSTANTIATE_TEST_SUITE_P(
    Faults, ProcReaderFaultTest,
    ::testing::Values(
        Fault{"stat vanished before open", Fault::Open, "stat", ENOENT, true, false, false, false},
        Fault{"stat vanished after open", Fault::ReadFile, "stat", ESRCH, true, false, false, false},
        Fault{"statm vanished", Fault::Open, "statm", ENOENT, true, false, false, false},
        Fault{"the process directory vanished", Fault::Open, "1", ENOENT, true, false, false, false},
        Fault{"fd vanished", Fault::Open, "fd", ENOENT, true, false, false, false},
        Fault{"fd size vanished", Fault::Stat, "fd", ENOENT, true, false, false, false},
        Fault{"fd of another user", Fault::Open, "fd", EACCES, false, true, true, false},
        Fault{"fd size not allowed", Fault::Stat, "fd", EPERM, false, true, true, false},
        Fault{"stat not allowed", Fault::Open, "stat", EACCES, false, false, true, true},
        Fault{"statm not allowed", Fault::ReadFile, "statm", EPERM, false, true, false, true},
        Fault{"stat read fails", Fault::ReadFile, "stat", EIO, false, false, true, true},
        Fault{"a directory we may not enter", Fault::Open, "1", EACCES, false, false, false, false}));

TEST_F(ProcReaderTest, AnInterruptedReadIsRetried) {
  // EINTR once, then the real read.
  class Interrupting final : public os::SystemCalls {
   public:
    ssize_t Read(int fd, void* buffer, std::size_t size) const override {
      // The flag belongs to the object, not to a descriptor, so just the first read of the whole
      // call is interrupted.
      if (!interrupted_) {
        interrupted_ = true;
        errno = EINTR;
        return -1;
      }
      return os::SystemCalls::Read(fd, buffer, size);
    }
    mutable bool interrupted_ = false;
  } system;
  const std::optional<ProcessInfo> info = ReadProcess(root_, 1, FdCount::CountEntries, system);
  ASSERT_TRUE(info && info->stat);
  EXPECT_EQ(info->stat->name, "init");
}

TEST_F(ProcReaderTest, RunningOutOfDescriptorsFailsTheReaderNotTheField) {
  // EMFILE says something about the reading program, not about process 1. Treated like EACCES, it
  // would pass for a process whose stat is merely unreadable.
  system_.openFails["stat"] = EMFILE;
  try {
    Read(1);
    FAIL() << "no failure raised";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), E_PROVIDER_FAILURE);
    EXPECT_TRUE(e.description().contains(QStringLiteral("stat"))) << e.description().toStdString();
  }
}

// Faults of the whole reader, not of one process's file: the reading fails with a code of its own
// and names the file by its path.
struct ReaderFault {
  const char* what;
  Fault::Call call;
  std::string file;
  int error;
  std::int32_t code;
  const char* path;  // under the root
  // Compared letter for letter as the end of the description; the texts in the table are the C
  // library's English messages for the errno.
  const char* cause;
};

void PrintTo(const ReaderFault& f, std::ostream* os) { *os << f.what; }

class ProcReaderFailsTest : public ProcReaderTest, public ::testing::WithParamInterface<ReaderFault> {};

TEST_P(ProcReaderFailsTest, RaisesWithTheCodeAndThePath) {
  const ReaderFault& f = GetParam();
  auto& table = f.call == Fault::Open ? system_.openFails : f.call == Fault::ReadFile ? system_.readFails : system_.statFails;
  table[f.file] = f.error;
  const FdCount method = f.call == Fault::Stat ? FdCount::DirectorySize : FdCount::CountEntries;
  try {
    // Passes the root's path as well, which the fixture's Read leaves out, because the description
    // is expected to hold the full path.
    ReadProcess(root_, 1, method, system_, kRoot);
    FAIL() << "no failure raised";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), f.code);
    // For the ENFILE row on stat this gives the root, then "/1/stat", then "Too many open files in
    // system". The arg overload with several strings fills the places in one pass, so a percent
    // sign in the root path is not taken for a place.
    EXPECT_EQ(e.description(), QStringLiteral("Provider failure: cannot read \"%1/%2\": %3")
                                   .arg(QString::fromStdString(kRoot), QString::fromUtf8(f.path), QString::fromUtf8(f.cause)));
  }
}

// Running out of descriptors, in the process or in the system, gives E_PROVIDER_FAILURE, while
// ENOMEM has a code of its own. The text before the path is the same for both.
INSTANTIATE_TEST_SUITE_P(
    Faults, ProcReaderFailsTest,
    ::testing::Values(
        ReaderFault{"out of descriptors opening the process directory", Fault::Open, "1", EMFILE, E_PROVIDER_FAILURE,
                    "1", "Too many open files"},
        ReaderFault{"the system out of descriptors opening stat", Fault::Open, "stat", ENFILE, E_PROVIDER_FAILURE,
                    "1/stat", "Too many open files in system"},
        ReaderFault{"out of memory reading statm", Fault::ReadFile, "statm", ENOMEM, E_OUT_OF_MEMORY, "1/statm",
                    "Cannot allocate memory"},
        ReaderFault{"out of descriptors opening fd", Fault::Open, "fd", EMFILE, E_PROVIDER_FAILURE, "1/fd",
                    "Too many open files"},
        ReaderFault{"the system out of descriptors sizing fd", Fault::Stat, "fd", ENFILE, E_PROVIDER_FAILURE, "1/fd",
                    "Too many open files in system"},
        ReaderFault{"out of memory opening the process directory", Fault::Open, "1", ENOMEM, E_OUT_OF_MEMORY, "1",
                    "Cannot allocate memory"}));

TEST_F(ProcReaderTest, AFileTooLongForAStatLineIsNotParsed) {
  // A file that does not fit the buffer is not cut into a plausible-looking but wrong line.
  class Endless final : public os::SystemCalls {
   public:
    // Fills whatever buffer it is given and never reports the end of the file, so the reader has
    // to stop by its own limit. The process is still returned, without the two parsed values.
    ssize_t Read(int, void* buffer, std::size_t size) const override {
      std::memset(buffer, '7', size);
      return static_cast<ssize_t>(size);
    }
  } system;
  const std::optional<ProcessInfo> info = ReadProcess(root_, 1, FdCount::CountEntries, system);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->stat);
  EXPECT_FALSE(info->statm);
}

TEST_F(ProcReaderTest, DescriptorsOfAnFdEntryThatIsNotADirectoryAreUnknown) {
  // Both methods need the check: listing a plain file fails by itself, but asking for its size
  // succeeds and would give a number that counts no descriptors.
  for (const FdCount method : {FdCount::CountEntries, FdCount::DirectorySize}) {
    const std::optional<ProcessInfo> info = Read(400, method);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->openDescriptors);
    EXPECT_TRUE(info->stat);
  }
}

TEST_F(ProcReaderTest, AFixtureTreeIsListedNotSized) {
  // On an ordinary file system the size of a directory is not its number of entries, so only
  // listing gives a true count here.
  EXPECT_EQ(ChooseFdCount(root_), FdCount::CountEntries);
}

TEST(PidFromName, AcceptsOnlyPlainPids) {
  EXPECT_EQ(PidFromName("1"), 1);
  EXPECT_EQ(PidFromName("4194304"), 4194304);
  EXPECT_EQ(PidFromName("2147483647"), 2147483647);
  // "007" is refused although it has a numeric value, so two names can never stand for one PID.
  // "2147483648" is one more than a signed 32-bit PID can hold and must be refused rather than
  // wrap to a negative number.
  for (const char* name : {"", "0", "007", "self", "12a", "-1", "+1", "2147483648", "99999999999", " 1"}) {
    EXPECT_FALSE(PidFromName(name)) << name;
  }
}

}  // namespace
}  // namespace kestrow::wbem::proc
