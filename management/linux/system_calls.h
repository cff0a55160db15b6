#pragma once
// The system calls the providers make, in one place, so that a test can answer in their place
// (a failure, an older kernel, a filesystem that does not answer). Each behaves like the call it
// is named after: the result, or -1 with errno set. The machine's own calls are RealSystemCalls().

#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct statx;

namespace kestrow::os {

class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

  virtual int OpenAt(int dirFd, const char* path, int flags) const;
  // openat2 with `flags` and `resolve` (RESOLVE_*); ENOSYS on a kernel before it.
  virtual int OpenAt2(int dirFd, const char* path, std::uint64_t flags, std::uint64_t resolve) const;
  virtual ssize_t Read(int fd, void* buffer, std::size_t size) const;
  virtual int Close(int fd) const;
  // fstatat; with AT_EMPTY_PATH and "" it is fstat of `dirFd` itself.
  virtual int StatAt(int dirFd, const char* path, struct ::stat& st, int flags) const;
  virtual int Statx(int dirFd, const char* path, int flags, unsigned mask, struct ::statx& st) const;
  virtual ssize_t ReadLinkAt(int dirFd, const char* path, char* buffer, std::size_t size) const;
  // fstatvfs.
  virtual int StatVfs(int fd, struct ::statvfs& figures) const;
  // The FS_IOC_GETFSLABEL ioctl into `label`.
  virtual int GetFsLabel(int fd, char (&label)[FSLABEL_MAX]) const;
  virtual int PidfdOpen(pid_t pid, unsigned flags) const;
  virtual int PidfdSendSignal(int pidfd, int signal) const;
  // setpriority(PRIO_PROCESS, tid, nice): the nice value of one thread.
  virtual int SetThreadNice(pid_t tid, int nice) const;
};

// The machine's calls. Never destroyed: threads that nobody waits for (a read stuck on a drive)
// may still make them while the process exits.
const SystemCalls& RealSystemCalls();

}  // namespace kestrow::os
