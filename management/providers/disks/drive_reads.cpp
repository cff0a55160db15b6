#include "management/providers/disks/drive_reads.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kestrow::wbem::disks {
namespace {

using Clock = std::chrono::steady_clock;

// Workers that take a batch's reads in turn: enough to keep ahead of a caller that waits for each
// drive in order, few enough to start in a moment.
constexpr std::size_t kWorkers = 4;

// A worker this long on one read is taken to be held by its filesystem, and another takes its place.
constexpr std::chrono::milliseconds kStall{50};

// The reads of mounts that went on past their deadline, or past the end of their batch, and are
// still in the kernel: by mount, how many, and when the last of them gives up. Never destroyed,
// so that a thread still in the kernel when the program ends finds it there.
class InFlight {
 public:
  static InFlight& Reads() {
    static InFlight* const reads = new InFlight;
    return *reads;
  }

  // Whether every read of `key` entered here has outlived its own deadline: the mount is stuck.
  bool Stuck(const MountKey& key, Clock::time_point now) {
    if (count_.load(std::memory_order_acquire) == 0) return false;  // as it mostly is
    std::lock_guard lock(mutex_);
    const auto it = mounts_.find(key);
    return it != mounts_.end() && it->second.stuckAfter <= now;
  }

  void Enter(const MountKey& key, Clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    Mount& mount = mounts_[key];
    ++mount.count;
    mount.stuckAfter = std::max(mount.stuckAfter, deadline);
    count_.fetch_add(1, std::memory_order_release);
  }

  void Leave(const MountKey& key) {
    std::lock_guard lock(mutex_);
    const auto it = mounts_.find(key);
    if (it == mounts_.end()) return;
    count_.fetch_sub(1, std::memory_order_release);
    if (--it->second.count == 0) mounts_.erase(it);
  }

 private:
  struct Mount {
    int count = 0;
    Clock::time_point stuckAfter;
  };
  std::mutex mutex_;
  std::atomic<std::size_t> count_{0};
  std::map<MountKey, Mount> mounts_;
};

enum class Outcome { Queued, Running, InTime, Late, Skipped };

struct Job {
  MountKey key;
  std::function<void()> read;
  Outcome outcome = Outcome::Queued;
  std::exception_ptr error;
  bool awaited = false;  // a caller waits for it: its end is told
  bool entered = false;  // in InFlight, as it went on past its deadline or its batch
};

struct Worker {
  bool alive = true;
  bool busy = false;
  Clock::time_point since;  // when it took its read
};

}  // namespace

struct ReadBatch::State {
  State(std::chrono::milliseconds allowed, os::ThreadStarter starter) : budget(allowed), start(std::move(starter)) {}

  const std::chrono::milliseconds budget;
  const os::ThreadStarter start;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Job> jobs;  // not resized once started
  std::size_t next = 0;   // the first job no worker has taken
  std::size_t ended = 0;  // jobs that will not change
  bool allAwaited = false;  // a caller waits for all of them: the end of the last is told
  bool started = false;
  bool left = false;        // the reads still in the kernel are in InFlight
  Clock::time_point deadline;
  std::vector<Worker> workers;
};

namespace {

using State = ReadBatch::State;

// Tells a waiting caller that `job` has ended, when one waits for it (a caller that has nothing
// else to do would otherwise wake for every read).
void Ended(State& s, const Job& job) {
  ++s.ended;
  if (job.awaited || (s.allAwaited && s.ended == s.jobs.size())) s.changed.notify_all();
}

void Work(const std::shared_ptr<State>& s, std::size_t self) {
  std::unique_lock lock(s->mutex);
  while (s->next < s->jobs.size()) {
    Job& job = s->jobs[s->next++];
    const Clock::time_point now = Clock::now();
    if (now >= s->deadline) {
      job.outcome = Outcome::Late;  // too late to be of use: never run
      Ended(*s, job);
      continue;
    }
    if (s->left) {
      job.outcome = Outcome::Late;  // nobody will ask for it
      Ended(*s, job);
      continue;
    }
    if (InFlight::Reads().Stuck(job.key, now)) {
      job.outcome = Outcome::Skipped;
      Ended(*s, job);
      continue;
    }
    job.outcome = Outcome::Running;
    s->workers[self].busy = true;
    s->workers[self].since = now;
    lock.unlock();
    std::exception_ptr error;
    try {
      job.read();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (job.entered) InFlight::Reads().Leave(job.key);
    job.error = std::move(error);
    // Decided under the lock, so that it agrees with what a waiter saw at the deadline.
    job.outcome = Clock::now() < s->deadline ? Outcome::InTime : Outcome::Late;
    s->workers[self].busy = false;
    Ended(*s, job);
  }
  s->workers[self].alive = false;
}

// From the deadline on, or once nobody can ask for them, the reads still in the kernel are
// entered in InFlight, so that no later read of their mounts starts while they stay stuck; the
// reads not yet taken never start.
void LeaveRunning(State& s) {
  if (s.left) return;
  s.left = true;
  for (Job& job : s.jobs) {
    if (job.outcome != Outcome::Running) continue;
    job.entered = true;
    InFlight::Reads().Enter(job.key, s.deadline);
  }
}

// Starts one more worker; `lock` (held) is let go meanwhile.
bool StartWorker(const std::shared_ptr<State>& s, std::unique_lock<std::mutex>& lock) {
  const std::size_t self = s->workers.size();
  s->workers.emplace_back();
  lock.unlock();
  bool started = false;
  try {
    os::StartedThread worker = s->start.Begin([s, self](std::stop_token) { Work(s, self); });
    started = static_cast<bool>(worker);
    if (started) worker.thread.detach();
  } catch (...) {  // no memory for the thread's work: no thread either
    started = false;
  }
  lock.lock();
  if (!started) s->workers[self].alive = false;
  return started;
}

// While reads wait to be taken, workers held longer than a short while by one read are replaced.
void ReplaceStalled(const std::shared_ptr<State>& s, std::unique_lock<std::mutex>& lock) {
  if (s->next >= s->jobs.size()) return;
  const Clock::time_point now = Clock::now();
  std::size_t free = 0;
  for (const Worker& w : s->workers) {
    if (w.alive && !(w.busy && now - w.since > kStall)) ++free;
  }
  for (; free < kWorkers; ++free) {
    if (!StartWorker(s, lock)) return;
  }
}

}  // namespace

ReadBatch::ReadBatch(std::chrono::milliseconds deadline, os::ThreadStarter startThread)
    : state_(std::make_shared<State>(deadline, std::move(startThread))) {}

ReadBatch::~ReadBatch() {
  std::lock_guard lock(state_->mutex);
  if (state_->started) LeaveRunning(*state_);
}

std::size_t ReadBatch::Add(MountKey key, std::function<void()> read) {
  std::lock_guard lock(state_->mutex);
  assert(!state_->started && "reads are added before they start");
  state_->jobs.push_back(Job{std::move(key), std::move(read), Outcome::Queued, nullptr});
  return state_->jobs.size() - 1;
}

bool ReadBatch::Start() {
  std::unique_lock lock(state_->mutex);
  if (state_->started) return true;
  state_->started = true;
  state_->deadline = Clock::now() + state_->budget;
  const std::size_t wanted = std::min(kWorkers, state_->jobs.size());
  std::size_t running = 0;
  for (std::size_t k = 0; k < wanted; ++k) running += StartWorker(state_, lock) ? 1 : 0;
  if (wanted > 0 && running == 0) {
    state_->started = false;
    state_->workers.clear();
    return false;
  }
  return true;
}

bool ReadBatch::Wait(std::size_t index) {
  std::unique_lock lock(state_->mutex);
  assert(state_->started && "reads are waited for once started");
  Job& job = state_->jobs.at(index);
  for (;;) {
    switch (job.outcome) {
      case Outcome::InTime:
        if (job.error) std::rethrow_exception(job.error);
        return true;
      case Outcome::Late:
      case Outcome::Skipped:
        return false;
      case Outcome::Queued:
      case Outcome::Running:
        break;
    }
    const Clock::time_point now = Clock::now();
    if (now >= state_->deadline) {
      LeaveRunning(*state_);
      return false;
    }
    job.awaited = true;
    state_->changed.wait_until(lock, std::min(state_->deadline, now + kStall));
    ReplaceStalled(state_, lock);
  }
}

void ReadBatch::WaitAll() {
  std::unique_lock lock(state_->mutex);
  assert(state_->started && "reads are waited for once started");
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (state_->ended == state_->jobs.size()) return;
    if (now >= state_->deadline) {
      LeaveRunning(*state_);
      return;
    }
    state_->allAwaited = true;
    state_->changed.wait_until(lock, std::min(state_->deadline, now + kStall));
    ReplaceStalled(state_, lock);
  }
}

}  // namespace kestrow::wbem::disks
