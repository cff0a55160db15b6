#include "management/linux/system_calls.h"

#include <sys/resource.h>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// The C library declares these without C linkage markers of its own.
extern "C" {
#include <sys/pidfd.h>
}

#include <new>

namespace kestrow::os {

int SystemCalls::OpenAt(int dirFd, const char* path, int flags) const { return ::openat(dirFd, path, flags); }

int SystemCalls::OpenAt2(int dirFd, const char* path, std::uint64_t flags, std::uint64_t resolve) const {
  // The C library has no wrapper for openat2.
  open_how how{};
  how.flags = flags;
  how.resolve = resolve;
  return static_cast<int>(::syscall(SYS_openat2, dirFd, path, &how, sizeof how));
}

ssize_t SystemCalls::Read(int fd, void* buffer, std::size_t size) const { return ::read(fd, buffer, size); }

int SystemCalls::Close(int fd) const { return ::close(fd); }

int SystemCalls::StatAt(int dirFd, const char* path, struct ::stat& st, int flags) const {
  return ::fstatat(dirFd, path, &st, flags);
}

int SystemCalls::Statx(int dirFd, const char* path, int flags, unsigned mask, struct ::statx& st) const {
  return ::statx(dirFd, path, flags, mask, &st);
}

ssize_t SystemCalls::ReadLinkAt(int dirFd, const char* path, char* buffer, std::size_t size) const {
  return ::readlinkat(dirFd, path, buffer, size);
}

int SystemCalls::StatVfs(int fd, struct ::statvfs& figures) const { return ::fstatvfs(fd, &figures); }

int SystemCalls::GetFsLabel(int fd, char (&label)[FSLABEL_MAX]) const { return ::ioctl(fd, FS_IOC_GETFSLABEL, label); }

int SystemCalls::PidfdOpen(pid_t pid, unsigned flags) const { return ::pidfd_open(pid, flags); }

int SystemCalls::PidfdSendSignal(int pidfd, int signal) const { return ::pidfd_send_signal(pidfd, signal, nullptr, 0); }

int SystemCalls::SetThreadNice(pid_t tid, int nice) const {
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

const SystemCalls& RealSystemCalls() {
  // Made in place and never destroyed, so that it outlives every thread still running at exit.
  alignas(SystemCalls) static unsigned char storage[sizeof(SystemCalls)];
  static const SystemCalls* const calls = new (storage) SystemCalls();
  return *calls;
}

}  // namespace kestrow::os
