#pragma once
// Reading drives on worker threads, so that a filesystem that does not answer holds a worker and
// never the caller. The reads a caller asks for together run concurrently under one deadline; a
// read not finished by then is given up, and its thread is left to the kernel: nothing ever joins
// it. While such a read of a mount stays stuck, later reads of that mount neither start nor wait.

#include "management/linux/thread_starter.h"

#include <chrono>
#include <compare>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace kestrow::wbem::disks {

// How long the reads of one check may take in all; a drive not read by then is skipped.
inline constexpr std::chrono::milliseconds kDriveReadDeadline{2000};

// A mount as its reads are told apart: the table's ID and the path it is reached by.
struct MountKey {
  int id = 0;
  std::string path;
  auto operator<=>(const MountKey&) const = default;
};

// Reads of mounts that run together, a few worker threads taking them in order, under one
// deadline that runs from Start. A worker that has spent more than a short while on one read is
// replaced while a caller waits, so stuck mounts hold only their own threads. Each read's outcome
// is fixed: it ended before the deadline, or it did not. Safe to use from several threads.
class ReadBatch {
 public:
  // The workers are started by `startThread` and let go (detached): nothing ever joins them.
  ReadBatch(std::chrono::milliseconds deadline, os::ThreadStarter startThread);
  ~ReadBatch();
  ReadBatch(const ReadBatch&) = delete;
  ReadBatch& operator=(const ReadBatch&) = delete;

  // Adds a read of the mount `key`, to run on a worker thread (before Start only); its number.
  std::size_t Add(MountKey key, std::function<void()> read);

  // Starts the reads, once; the deadline runs from now. False when no thread could be started:
  // nothing is read, and a later call tries again.
  bool Start();

  // Waits until read `index` has ended or the deadline has passed (after Start). True when it
  // ended in time: what it wrote is visible, and what it threw is thrown here. False when it did
  // not, or was never run because a read of the same mount from before is still stuck.
  bool Wait(std::size_t index);

  // Waits until every read has ended or the deadline has passed (after Start); Wait then
  // answers at once.
  void WaitAll();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrow::wbem::disks
