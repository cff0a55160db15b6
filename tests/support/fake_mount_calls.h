#pragma once
// The system calls the disk provider reads mounts through, with results a test chooses: for each
// path, which mount its descriptors lie on, what fstatvfs and the label ioctl answer, and what stat
// gives as its device. A path can also be held, as a filesystem that does not answer holds its
// callers, until the test releases it. Its descriptors are numbers of its own, never the machine's.

#include "management/linux/system_calls.h"
#include "management/providers/disks/mount_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestrow::testing {

// statvfs figures: counts of blocks of `frsize` bytes.
inline struct statvfs Figures(std::uint64_t blocks, std::uint64_t bfree, std::uint64_t bavail, unsigned long frsize,
                              unsigned long bsize = 4096) {
  struct statvfs f {};
  f.f_blocks = blocks;
  f.f_bfree = bfree;
  f.f_bavail = bavail;
  f.f_frsize = frsize;
  f.f_bsize = bsize;
  return f;
}

class FakeMountCalls final : public os::SystemCalls {
 public:
  struct Mount {
    std::optional<std::uint64_t> mountId;  // what the system says its descriptors lie on
    bool readableElsewhere = false;         // the readable descriptor lies on another mount
    std::optional<wbem::disks::DeviceNumber> device;  // nothing: statx and stat do not answer
    std::optional<struct statvfs> space;  // nothing: fstatvfs fails
    std::optional<std::string> label;     // nothing: the ioctl is not answered (ENOTTY)
    bool file = false;                    // a mount of a single file, not a directory
    bool outOfMemory = false;             // opening it throws std::bad_alloc
  };

  // By path; a path that is not here cannot be opened (ENOENT).
  std::map<std::string, Mount> mounts;
  // When not 0, every open of a mount point, or every open for reading, fails with this errno.
  int openFailsWith = 0;
  int readableFailsWith = 0;

  // Every path opened, in order; the same of the descriptors opened for reading (the label's).
  std::vector<std::string> Opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::string> OpenedForReading() const {
    std::lock_guard lock(mutex_);
    return openedForReading_;
  }

  // From now on an open of `path` does not return until Release.
  void Hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.insert(path);
  }
  // Lets every held open go on, and holds nothing more.
  void Release() {
    std::lock_guard lock(mutex_);
    held_.clear();
    released_.notify_all();
  }
  // The same for `path` alone.
  void Release(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.erase(path);
    released_.notify_all();
  }
  // How many opens of `path` have been held in all, and the most held at once.
  int HeldOpens(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = heldOpens_.find(path);
    return it == heldOpens_.end() ? 0 : it->second;
  }
  int MostHeldAtOnce(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = mostHeld_.find(path);
    return it == mostHeld_.end() ? 0 : it->second;
  }
  // Opens held now, of any path.
  int HeldNow() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [path, count] : heldNow_) n += count;
    return n;
  }
  // Whether any call but a close came from the thread `id`.
  bool CalledOn(std::thread::id id) const {
    std::lock_guard lock(mutex_);
    return callers_.count(id) != 0;
  }
  // Descriptors still open.
  int OpenDescriptors() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Descriptor& d : descriptors_) n += d.open ? 1 : 0;
    return n;
  }

  // A mount point, as a path-only descriptor.
  int OpenAt2(int dirFd, const char* path, std::uint64_t, std::uint64_t) const override {
    std::unique_lock lock(mutex_);
    callers_.insert(std::this_thread::get_id());
    if (dirFd != AT_FDCWD) return Fail(EBADF);
    opened_.push_back(path);
    if (held_.count(path) != 0) {
      ++heldOpens_[path];
      int& now = heldNow_[path];
      mostHeld_[path] = std::max(mostHeld_[path], ++now);
      released_.wait(lock, [&] { return held_.count(path) == 0; });
      --heldNow_[path];
    }
    if (openFailsWith != 0) return Fail(openFailsWith);
    const auto mount = mounts.find(path);
    if (mount == mounts.end()) return Fail(ENOENT);
    if (mount->second.outOfMemory) throw std::bad_alloc();
    return Add(path, Kind::Path);
  }
  // "." of a mount point's descriptor, to be read; a file's through /proc/self/fd; a descriptor's
  // fdinfo.
  int OpenAt(int dirFd, const char* path, int) const override {
    std::lock_guard lock(mutex_);
    callers_.insert(std::this_thread::get_id());
    const std::string name = path;
    if (dirFd != AT_FDCWD && name == ".") {
      const Descriptor* d = Find(dirFd);
      if (d == nullptr) return Fail(EBADF);
      if (readableFailsWith != 0) return Fail(readableFailsWith);
      if (mounts.at(d->path).file) return Fail(ENOTDIR);
      openedForReading_.push_back(d->path);
      return Add(std::string(d->path), Kind::Readable);
    }
    constexpr std::string_view kSelfFd = "/proc/self/fd/", kFdInfo = "/proc/self/fdinfo/";
    const bool reopen = name.starts_with(kSelfFd), info = name.starts_with(kFdInfo);
    if (dirFd != AT_FDCWD || (!reopen && !info)) return Fail(ENOENT);
    const Descriptor* d = Find(std::atoi(name.c_str() + (reopen ? kSelfFd : kFdInfo).size()));
    if (d == nullptr) return Fail(ENOENT);
    const Mount& m = mounts.at(d->path);
    if (reopen) {
      if (readableFailsWith != 0) return Fail(readableFailsWith);
      openedForReading_.push_back(d->path);
      return Add(std::string(d->path), Kind::Readable);
    }
    if (!m.mountId) return Fail(ENOENT);  // no fdinfo to tell it either
    const std::string text = "pos:\t0\nflags:\t010000000\nmnt_id:\t" + std::to_string(MountIdOf(*d)) + "\n";
    const std::string mountPath = d->path;
    const int fd = Add(mountPath, Kind::FdInfo);
    descriptors_[Index(fd)].text = text;
    return fd;
  }
  ssize_t Read(int fd, void* buffer, std::size_t size) const override {
    std::lock_guard lock(mutex_);
    Descriptor* d = Find(fd);
    if (d == nullptr || d->kind != Kind::FdInfo) return Fail(EBADF);
    const std::size_t n = std::min(size, d->text.size() - d->offset);
    std::memcpy(buffer, d->text.data() + d->offset, n);
    d->offset += n;
    return static_cast<ssize_t>(n);
  }
  int Statx(int fd, const char*, int, unsigned, struct ::statx& st) const override {
    std::lock_guard lock(mutex_);
    callers_.insert(std::this_thread::get_id());
    const Descriptor* d = Find(fd);
    if (d == nullptr) return Fail(EBADF);
    const Mount& m = mounts.at(d->path);
    if (!m.device) return Fail(ENOSYS);
    st = {};
    st.stx_mask = STATX_TYPE | STATX_MODE;
    st.stx_mode = m.file ? S_IFREG : S_IFDIR;
    st.stx_dev_major = m.device->major;
    st.stx_dev_minor = m.device->minor;
    if (m.mountId) {
      st.stx_mask |= STATX_MNT_ID;
      st.stx_mnt_id = MountIdOf(*d);
    }
    return 0;
  }
  // Of a file's mount only, for its type: stat says nothing more of a mount than statx does.
  int StatAt(int fd, const char*, struct ::stat& st, int) const override {
    std::lock_guard lock(mutex_);
    callers_.insert(std::this_thread::get_id());
    const Descriptor* d = Find(fd);
    if (d == nullptr) return Fail(EBADF);
    const Mount& m = mounts.at(d->path);
    if (!m.file && !m.device) return Fail(EIO);
    st = {};
    st.st_mode = m.file ? S_IFREG : S_IFDIR;
    if (m.device) st.st_dev = makedev(m.device->major, m.device->minor);
    return 0;
  }
  int StatVfs(int fd, struct ::statvfs& figures) const override {
    std::lock_guard lock(mutex_);
    callers_.insert(std::this_thread::get_id());
    const Descriptor* d = Find(fd);
    if (d == nullptr) return Fail(EBADF);
    if (!mounts.at(d->path).space) return Fail(ENOSYS);
    figures = *mounts.at(d->path).space;
    return 0;
  }
  int GetFsLabel(int fd, char (&label)[FSLABEL_MAX]) const override {
    std::lock_guard lock(mutex_);
    callers_.insert(std::this_thread::get_id());
    const Descriptor* d = Find(fd);
    if (d == nullptr) return Fail(EBADF);
    if (d->kind != Kind::Readable) return Fail(EBADF);  // the ioctl needs a readable descriptor
    const std::optional<std::string>& own = mounts.at(d->path).label;
    if (!own) return Fail(ENOTTY);
    std::memset(label, 0, sizeof label);
    std::memcpy(label, own->data(), std::min(own->size(), sizeof label - 1));
    return 0;
  }
  int Close(int fd) const override {
    std::lock_guard lock(mutex_);
    Descriptor* d = Find(fd);
    if (d == nullptr) return Fail(EBADF);
    d->open = false;
    return 0;
  }

 private:
  enum class Kind { Path, Readable, FdInfo };
  struct Descriptor {
    std::string path;
    Kind kind = Kind::Path;
    bool open = true;
    std::string text;  // an fdinfo's
    std::size_t offset = 0;
  };
  static constexpr int kFirst = 1000;

  static int Fail(int error) {
    errno = error;
    return -1;
  }
  std::uint64_t MountIdOf(const Descriptor& d) const {
    const Mount& m = mounts.at(d.path);
    return *m.mountId + (d.kind == Kind::Readable && m.readableElsewhere ? 1000 : 0);
  }
  static std::size_t Index(int fd) { return static_cast<std::size_t>(fd - kFirst); }
  int Add(std::string path, Kind kind) const {
    descriptors_.push_back({std::move(path), kind, true, {}, 0});
    return kFirst + static_cast<int>(descriptors_.size()) - 1;
  }
  Descriptor* Find(int fd) const {
    const int index = fd - kFirst;
    if (index < 0 || index >= static_cast<int>(descriptors_.size()) || !descriptors_[static_cast<std::size_t>(index)].open) {
      return nullptr;
    }
    return &descriptors_[static_cast<std::size_t>(index)];
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable released_;
  std::set<std::string> held_;
  mutable std::map<std::string, int> heldOpens_, heldNow_, mostHeld_;
  mutable std::set<std::thread::id> callers_;
  mutable std::vector<std::string> opened_, openedForReading_;
  mutable std::deque<Descriptor> descriptors_;
};

}  // namespace kestrow::testing
