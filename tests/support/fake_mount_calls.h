#pragma once
// The disk provider's system calls with results a test chooses: for each path, which mount its
// descriptors lie on, what fstatvfs and the label ioctl answer, and what stat gives as its device.
// A path can also be held, as a filesystem that does not answer holds its callers, until the test
// releases it.

#include "management/providers/disks/mount_access.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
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

class FakeMountCalls final : public wbem::disks::MountCalls {
 public:
  struct Mount {
    std::optional<std::uint64_t> mountId;  // what the system says its descriptors lie on
    bool readableElsewhere = false;         // the readable descriptor lies on another mount
    std::optional<wbem::disks::DeviceNumber> device;
    std::optional<struct statvfs> space;  // nothing: fstatvfs fails
    std::optional<std::string> label;     // nothing: the ioctl is not answered (ENOTTY)
    bool file = false;                    // a mount of a single file, not a directory
    bool outOfMemory = false;             // opening it throws std::bad_alloc
  };

  // By path; a path that is not here cannot be opened (ENOENT).
  std::map<std::string, Mount> mounts;
  // When not 0, every OpenMountPoint, or every OpenForReading, fails with this errno.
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
  // Whether any call came from the thread `id`.
  bool CalledOn(std::thread::id id) const {
    std::lock_guard lock(mutex_);
    return callers_.count(id) != 0;
  }

  int OpenMountPoint(const std::string& path) const override {
    std::unique_lock lock(mutex_);
    opened_.push_back(path);
    callers_.insert(std::this_thread::get_id());
    if (held_.count(path) != 0) {
      ++heldOpens_[path];
      int& now = heldNow_[path];
      mostHeld_[path] = std::max(mostHeld_[path], ++now);
      released_.wait(lock, [&] { return held_.count(path) == 0; });
      --heldNow_[path];
    }
    if (openFailsWith != 0) {
      errno = openFailsWith;
      return -1;
    }
    const auto mount = mounts.find(path);
    if (mount == mounts.end()) {
      errno = ENOENT;
      return -1;
    }
    if (mount->second.outOfMemory) throw std::bad_alloc();
    return Add(path, false);
  }
  wbem::disks::MountIdentity Identify(int fd) const override {
    std::lock_guard lock(mutex_);
    callers_.insert(std::this_thread::get_id());
    const Descriptor* d = Find(fd);
    if (d == nullptr) return {};
    const Mount& m = mounts.at(d->path);
    wbem::disks::MountIdentity identity{m.mountId, m.device};
    if (d->readable && m.readableElsewhere && identity.mountId) *identity.mountId += 1000;
    return identity;
  }
  int OpenForReading(int fd) const override {
    std::lock_guard lock(mutex_);
    const Descriptor* d = Find(fd);
    if (d == nullptr) {
      errno = EBADF;
      return -1;
    }
    if (readableFailsWith != 0) {
      errno = readableFailsWith;
      return -1;
    }
    if (mounts.at(d->path).file) {
      errno = ENOTDIR;
      return -1;
    }
    const std::string path = d->path;
    openedForReading_.push_back(path);
    return Add(path, true);
  }
  int ReopenForReading(int fd) const override {
    std::lock_guard lock(mutex_);
    const Descriptor* d = Find(fd);
    if (d == nullptr) {
      errno = EBADF;
      return -1;
    }
    if (!mounts.at(d->path).file) {
      errno = ENOTDIR;
      return -1;
    }
    const std::string path = d->path;
    openedForReading_.push_back(path);
    return Add(path, true);
  }
  bool SpaceOf(int fd, struct statvfs& figures) const override {
    std::lock_guard lock(mutex_);
    callers_.insert(std::this_thread::get_id());
    const Descriptor* d = Find(fd);
    if (d == nullptr || !mounts.at(d->path).space) return false;
    figures = *mounts.at(d->path).space;
    return true;
  }
  std::optional<std::string> LabelOf(int fd) const override {
    std::lock_guard lock(mutex_);
    callers_.insert(std::this_thread::get_id());
    const Descriptor* d = Find(fd);
    if (d == nullptr || !d->readable) return std::nullopt;  // the ioctl needs a readable descriptor
    return mounts.at(d->path).label;
  }
  void Close(int fd) const override {
    std::lock_guard lock(mutex_);
    if (Descriptor* d = Find(fd)) d->open = false;
  }

  // Descriptors still open.
  int OpenDescriptors() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Descriptor& d : descriptors_) n += d.open ? 1 : 0;
    return n;
  }

 private:
  struct Descriptor {
    std::string path;
    bool readable = false;
    bool open = true;
  };
  static constexpr int kFirst = 1000;

  int Add(const std::string& path, bool readable) const {
    descriptors_.push_back({path, readable, true});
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
  mutable std::vector<Descriptor> descriptors_;
};

}  // namespace kestrow::testing
