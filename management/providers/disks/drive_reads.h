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
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrow::wbem::disks {

// How long the reads of one check may take in all; a drive not read by then is skipped.
inline constexpr std::chrono::milliseconds kDriveReadDeadline{2000};

// A mount as its reads are told apart: the table's ID, the path it is reached by, its device
// number, type and source. The kernel gives a freed mount ID to the next mount, which may be made
// at the same path; it is another mount when any of the rest differs.
struct MountKey {
  int id = 0;
  std::string path;
  unsigned major = 0;
  unsigned minor = 0;
  std::string fsType;
  std::string source;
  auto operator<=>(const MountKey&) const = default;
};

// The mounts whose reads went on past their deadline, or past the end of their batch, and are
// still in the kernel: by mount, how many, and when the last of them gives up. Safe to use from
// several threads.
class StuckMounts {
 public:
  using Clock = std::chrono::steady_clock;

  StuckMounts() = default;
  StuckMounts(const StuckMounts&) = delete;
  StuckMounts& operator=(const StuckMounts&) = delete;

  // The process's own, which the machine's providers share. Never destroyed, so that a thread
  // still in the kernel when the program ends finds it there.
  static std::shared_ptr<StuckMounts> OfProcess();

  // Whether every read of `key` entered here has outlived its own deadline at `now`: the mount is
  // stuck, and a read of it neither starts nor is waited for.
  bool Stuck(const MountKey& key, Clock::time_point now) const;

  // A read of `key` that is given up with the deadline `deadline`, and has not returned.
  void Enter(const MountKey& key, Clock::time_point deadline);
  // One read of `key` entered here has returned.
  void Leave(const MountKey& key);

 private:
  struct Mount {
    int count = 0;
    Clock::time_point stuckAfter;
  };
  mutable std::mutex mutex_;
  std::map<MountKey, Mount> mounts_;
};

class ReadBatch;

// Gathers the reads of one batch. Nothing runs until Build, which hands them to a running batch
// (ReadBatch), to which no read can be added.
class ReadBatchBuilder {
 public:
  // The batch's threads are started by `startThread` and let go (detached): nothing ever joins
  // them. `stuck` null: StuckMounts::OfProcess().
  ReadBatchBuilder(std::chrono::milliseconds deadline, os::ThreadStarter startThread, std::shared_ptr<StuckMounts> stuck);
  ~ReadBatchBuilder();
  ReadBatchBuilder(const ReadBatchBuilder&) = delete;
  ReadBatchBuilder& operator=(const ReadBatchBuilder&) = delete;

  // Adds a read of the mount `key`, to run on a worker thread; its number in the batch.
  std::size_t Add(MountKey key, std::function<void()> read);

  // Starts the reads gathered, as one batch whose deadline runs from now; the builder is then
  // empty. Null when no thread could be started: nothing is read, the reads stay here, and a later
  // call tries again. A batch of no reads has settled at once.
  std::shared_ptr<ReadBatch> Build();

 private:
  struct Pending;
  std::unique_ptr<Pending> pending_;
};

// Reads of mounts that run together, a few worker threads taking them in order, under one
// deadline. A worker that has spent more than a short while on one read is replaced while a
// caller waits or a settle callback is due, so stuck mounts hold only their own threads. Each
// read's outcome is fixed: it ended before the deadline, or it did not. Safe to use from several
// threads.
class ReadBatch {
 public:
  ~ReadBatch();
  ReadBatch(const ReadBatch&) = delete;
  ReadBatch& operator=(const ReadBatch&) = delete;

  std::size_t size() const;

  // Waits until read `index` has ended or the deadline has passed. True when it ended in time:
  // what it wrote is visible, and what it threw is thrown here. False when it did not, or was
  // never run because a read of the same mount from before is still stuck.
  bool Wait(std::size_t index);

  // Waits until every read has ended or the deadline has passed; Wait then answers at once.
  void WaitAll();

  // Calls `settled` once the batch has settled (every read has ended, or the deadline has passed),
  // so that a caller need not wait: once, on a worker's thread or on a watching thread of the
  // batch's own, or here at once when it has settled already. Wait and WaitAll then answer at
  // once. False when the batch has not settled and no thread could be started to watch its
  // deadline: `settled` is then never called.
  bool OnSettled(std::function<void()> settled);

  struct State;

 private:
  friend class ReadBatchBuilder;
  explicit ReadBatch(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace kestrow::wbem::disks
