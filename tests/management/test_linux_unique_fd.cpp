// An owned descriptor: closed once, through the calls that opened it, and not at all once given up.
#include "management/linux/pidfd.h"
#include "management/linux/unique_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kestrow::os {
namespace {

class CountedClose final : public SystemCalls {
 public:
  int Close(int fd) const override {
    closed.push_back(fd);
    errno = EIO;  // a close that fails must not disturb the caller's errno
    return -1;
  }
  mutable std::vector<int> closed;
};

TEST(UniqueFd, ClosesOnceThroughItsCallsAndKeepsErrno) {
  const CountedClose calls;
  {
    UniqueFd a(1001, calls);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), 1001);
    UniqueFd c(1002, calls);
    c = std::move(b);  // 1002 goes now
    EXPECT_EQ(calls.closed, std::vector<int>{1002});
    UniqueFd d(1003, calls);
    EXPECT_EQ(d.release(), 1003);
    errno = ENOENT;
  }
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(calls.closed, (std::vector<int>{1002, 1001}));
}

TEST(UniqueFd, TheMachinesDescriptorIsClosed) {
  int fd = -1;
  {
    const UniqueFd owned(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(owned);
    fd = owned.get();
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  }
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(Pidfd, AProcessIsHeldAndSignalledThroughItsDescriptor) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const UniqueFd process = OpenProcess(child);
  ASSERT_TRUE(process) << errno;
  EXPECT_EQ(SignalProcess(process, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // Reaped: the descriptor still names that process, which is gone, and not a later one.
  EXPECT_EQ(SignalProcess(process, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  errno = 0;
  EXPECT_FALSE(OpenProcess(child));
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace kestrow::os
