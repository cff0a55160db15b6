// Opening beneath a directory, with openat2 and with the walk that stands in for it on older
// kernels: a fixture tree whose links lead in, out, round and nowhere.
#include "management/linux/open_beneath.h"

#include "management/linux/small_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

namespace kestrow::os {
namespace {

// A kernel before openat2.
class WithoutOpenat2 final : public SystemCalls {
 public:
  int OpenAt2(int, const char*, std::uint64_t, std::uint64_t) const override {
    errno = ENOSYS;
    return -1;
  }
};

enum class Kernel { Openat2, Walk };

class OpenBeneathTest : public ::testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // top/            the fixture's own directory, which holds "outside"
    //   outside       "outside"
    //   root/         the directory opened beneath
    //     file        "inside"
    //     sub/file    "deeper"
    //     in -> sub/file            a link that stays
    //     sub/back -> file          a link relative to its own directory
    //     up -> ../outside          a link that climbs out
    //     sub/up2 -> ../../outside  two levels
    //     sub/upin -> ../file       climbs, yet stays within
    //     abs -> <top>/outside      absolute
    //     loop -> loop              round
    //     dangling -> nothing
    //     dirlink -> sub            a link to a directory
    const QString top = dir_.path();
    ASSERT_TRUE(QDir(top).mkpath(QStringLiteral("root/sub")));
    Write(top + QStringLiteral("/outside"), "outside");
    Write(top + QStringLiteral("/root/file"), "inside");
    Write(top + QStringLiteral("/root/sub/file"), "deeper");
    Link("sub/file", "root/in");
    Link("file", "root/sub/back");
    Link("../outside", "root/up");
    Link("../../outside", "root/sub/up2");
    Link("../file", "root/sub/upin");
    Link((top + QStringLiteral("/outside")).toStdString(), "root/abs");
    Link("loop", "root/loop");
    Link("nothing", "root/dangling");
    Link("sub", "root/dirlink");
    root_ = ::open((top + QStringLiteral("/root")).toUtf8().constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_, 0);
  }
  void TearDown() override {
    if (root_ >= 0) ::close(root_);
  }

  const SystemCalls& Calls() const {
    static const WithoutOpenat2 older;
    return GetParam() == Kernel::Walk ? static_cast<const SystemCalls&>(older) : RealSystemCalls();
  }

  // The content of what `path` opens beneath `dir`, or "errno N".
  std::string Open(int dir, const char* path, int flags = O_RDONLY) const {
    errno = 0;
    const UniqueFd fd = OpenBeneath(dir, path, flags, Calls());
    if (!fd) return "errno " + std::to_string(errno);
    std::array<char, 4096> buffer{};
    const SmallFileRead read = ReadToEnd(fd.get(), buffer);
    return read.ok() ? std::string(buffer.data(), read.size) : "unread";
  }

  void Write(const QString& path, const char* content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  void Link(const std::string& target, const char* name) {
    ASSERT_EQ(::symlink(target.c_str(), (dir_.path() + u'/' + QString::fromLatin1(name)).toUtf8().constData()), 0);
  }

  QTemporaryDir dir_;
  int root_ = -1;
};

TEST_P(OpenBeneathTest, LinksThatStayAreFollowedAndTheWaysOutRefused) {
  struct Case {
    const char* path;
    std::string expected;
  };
  const std::string exdev = "errno " + std::to_string(EXDEV);
  const Case cases[] = {
      {"file", "inside"},
      {"sub/file", "deeper"},
      {"./sub//file", "deeper"},
      {"in", "deeper"},
      {"sub/back", "deeper"},
      {"up", exdev},
      {"sub/up2", exdev},
      {"abs", exdev},
      {"../outside", exdev},
      {"sub/../../outside", exdev},
      {"loop", "errno " + std::to_string(ELOOP)},
      {"dangling", "errno " + std::to_string(ENOENT)},
      {"missing", "errno " + std::to_string(ENOENT)},
      {"file/more", "errno " + std::to_string(ENOTDIR)},
  };
  for (const Case& c : cases) EXPECT_EQ(Open(root_, c.path), c.expected) << c.path;
  // An absolute path names no file beneath: refused whatever it names.
  EXPECT_EQ(Open(root_, (dir_.path() + QStringLiteral("/root/file")).toUtf8().constData()), exdev);
}

TEST_P(OpenBeneathTest, AClimbThatComesBackIsOpenedOrRefusedButNeverLeadsOut) {
  // openat2 follows "../file" from sub/ since it stays beneath; the walk refuses every "..".
  EXPECT_EQ(Open(root_, "sub/upin"), GetParam() == Kernel::Walk ? "errno " + std::to_string(EXDEV) : "inside");
}

TEST_P(OpenBeneathTest, TheDirectoryItselfAndPathOnlyOpens) {
  const UniqueFd self = OpenBeneath(root_, ".", O_PATH | O_DIRECTORY, Calls());
  ASSERT_TRUE(self) << errno;
  struct stat a {}, b {};
  ASSERT_EQ(::fstat(self.get(), &a), 0);
  ASSERT_EQ(::fstat(root_, &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  const UniqueFd sub = OpenBeneath(root_, "sub", O_PATH | O_DIRECTORY, Calls());
  ASSERT_TRUE(sub) << errno;
  EXPECT_EQ(Open(sub.get(), "file"), "deeper");
  for (const int flags : {O_RDONLY | O_DIRECTORY, O_PATH | O_DIRECTORY, O_PATH}) {
    const UniqueFd through = OpenBeneath(root_, "dirlink", flags, Calls());
    ASSERT_TRUE(through) << flags << " errno " << errno;
    EXPECT_EQ(Open(through.get(), "file"), "deeper");
  }
  EXPECT_EQ(Open(sub.get(), "back"), "deeper");
  // From sub/, "../file" is no longer beneath.
  EXPECT_EQ(Open(sub.get(), "upin"), "errno " + std::to_string(EXDEV));
}

TEST_P(OpenBeneathTest, NoStepOntoAnotherMountNorThroughAMagicLink) {
  struct stat slash {}, proc {};
  if (::stat("/", &slash) != 0 || ::stat("/proc/self/stat", &proc) != 0 || slash.st_dev == proc.st_dev) {
    GTEST_SKIP() << "/proc is not a mount of its own here";
  }
  const int rootDir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(rootDir, 0);
  EXPECT_EQ(Open(rootDir, "proc/self/stat"), "errno " + std::to_string(EXDEV));
  ::close(rootDir);

  // Beneath a process's own directory, its exe and fd links lead anywhere on the machine.
  const int self = ::open("/proc/self", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(self, 0);
  EXPECT_EQ(Open(self, "exe"), "errno " + std::to_string(ELOOP));
  const std::string fdPath = "fd/" + std::to_string(root_) + "/file";
  const std::string throughFd = Open(self, fdPath.c_str());
  EXPECT_NE(throughFd, "inside");
  EXPECT_TRUE(Open(self, "stat").starts_with(std::to_string(::getpid()) + " ("));
  ::close(self);
}

INSTANTIATE_TEST_SUITE_P(Kernels, OpenBeneathTest, ::testing::Values(Kernel::Openat2, Kernel::Walk),
                         [](const ::testing::TestParamInfo<Kernel>& kernel) {
                           return kernel.param == Kernel::Walk ? std::string("Walk") : std::string("Openat2");
                         });

}  // namespace
}  // namespace kestrow::os
