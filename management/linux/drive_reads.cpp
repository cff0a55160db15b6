#include "management/linux/drive_reads.h"

#include <algorithm>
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

// The reads of mounts now in the kernel, by mount: how many, and when the last of them gives up.
// Never destroyed, so that a thread still in the kernel when the program ends finds it there.
class InFlight {
 public:
  static InFlight& Reads() {
    static InFlight* const reads = new InFlight;
    return *reads;
  }

  // Enters a read of `key` due by `deadline`; false, entering nothing, when every read of it now
  // in the kernel has outlived its own deadline (the mount is stuck).
  bool Enter(const MountKey& key, Clock::time_point deadline, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const auto [it, added] = mounts_.try_emplace(key);
    if (!added && it->second.stuckAfter <= now) return false;
    ++it->second.count;
    it->second.stuckAfter = std::max(it->second.stuckAfter, deadline);
    return true;
  }

  void Leave(const MountKey& key) {
    std::lock_guard lock(mutex_);
    const auto it = mounts_.find(key);
    if (it != mounts_.end() && --it->second.count == 0) mounts_.erase(it);
  }

 private:
  struct Mount {
    int count = 0;
    Clock::time_point stuckAfter;
  };
  std::mutex mutex_;
  std::map<MountKey, Mount> mounts_;
};

enum class Outcome { Queued, Running, InTime, Late, Skipped };

struct Job {
  MountKey key;
  std::function<void()> read;
  Outcome outcome = Outcome::Queued;
  std::exception_ptr error;
};

struct Worker {
  bool alive = true;
  bool busy = false;
  Clock::time_point since;  // when it took its read
};

}  // namespace

struct ReadBatch::State {
  State(std::chrono::milliseconds allowed, ThreadStarter starter) : budget(allowed), start(std::move(starter)) {}

  const std::chrono::milliseconds budget;
  const ThreadStarter start;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Job> jobs;  // not resized once started
  std::size_t next = 0;   // the first job no worker has taken
  bool started = false;
  Clock::time_point deadline;
  std::vector<Worker> workers;
};

namespace {

using State = ReadBatch::State;

void Work(const std::shared_ptr<State>& s, std::size_t self) {
  std::unique_lock lock(s->mutex);
  while (s->next < s->jobs.size()) {
    Job& job = s->jobs[s->next++];
    const Clock::time_point now = Clock::now();
    if (now >= s->deadline) {
      job.outcome = Outcome::Late;  // too late to be of use: never run
      continue;
    }
    if (!InFlight::Reads().Enter(job.key, s->deadline, now)) {
      job.outcome = Outcome::Skipped;
      s->changed.notify_all();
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
    InFlight::Reads().Leave(job.key);
    lock.lock();
    job.error = std::move(error);
    // Decided under the lock, so that it agrees with what a waiter saw at the deadline.
    job.outcome = Clock::now() < s->deadline ? Outcome::InTime : Outcome::Late;
    s->workers[self].busy = false;
    s->changed.notify_all();
  }
  s->workers[self].alive = false;
}

// Starts one more worker; `lock` (held) is let go meanwhile.
bool StartWorker(const std::shared_ptr<State>& s, std::unique_lock<std::mutex>& lock) {
  const std::size_t self = s->workers.size();
  s->workers.emplace_back();
  lock.unlock();
  bool started = false;
  try {
    started = s->start ? s->start([s, self] { Work(s, self); }) : StartDetachedThread([s, self] { Work(s, self); });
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

bool StartDetachedThread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

ReadBatch::ReadBatch(std::chrono::milliseconds deadline, ThreadStarter startThread)
    : state_(std::make_shared<State>(deadline, std::move(startThread))) {}

ReadBatch::~ReadBatch() = default;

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
  for (;;) {
    const Job& job = state_->jobs.at(index);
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
    if (now >= state_->deadline) return false;
    state_->changed.wait_until(lock, std::min(state_->deadline, now + kStall));
    ReplaceStalled(state_, lock);
  }
}

}  // namespace kestrow::wbem::disks
