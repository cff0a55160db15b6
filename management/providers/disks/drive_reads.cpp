#include "management/providers/disks/drive_reads.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <utility>

namespace kestrow::wbem::disks {
namespace {

using Clock = std::chrono::steady_clock;

// Workers that take a batch's reads in turn: enough to keep ahead of a caller that waits for each
// drive in order, few enough to start in a moment.
constexpr std::size_t kWorkers = 4;

// A worker this long on one read is taken to be held by its filesystem, and another takes its place.
constexpr std::chrono::milliseconds kStall{50};

enum class Outcome { Queued, Running, InTime, Late, Skipped };

struct Job {
  MountKey key;
  std::function<void()> read;
  Outcome outcome = Outcome::Queued;
  std::exception_ptr error;
  bool awaited = false;  // a caller waits for it: its end is told
  bool entered = false;  // in the stuck mounts, as it went on past its deadline or its batch
};

struct Worker {
  bool alive = true;
  bool busy = false;
  Clock::time_point since;  // when it took its read
};

}  // namespace

struct ReadBatchBuilder::Pending {
  std::chrono::milliseconds budget;
  os::ThreadStarter start;
  std::shared_ptr<StuckMounts> stuck;
  std::vector<Job> jobs;
};

struct ReadBatch::State {
  State(os::ThreadStarter starter, std::shared_ptr<StuckMounts> registry, std::vector<Job> reads, Clock::time_point until)
      : start(std::move(starter)), stuck(std::move(registry)), jobs(std::move(reads)), deadline(until) {}

  const os::ThreadStarter start;
  const std::shared_ptr<StuckMounts> stuck;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Job> jobs;  // as many as were built: none is ever added
  const Clock::time_point deadline;
  std::size_t next = 0;     // the first job no worker has taken
  std::size_t ended = 0;    // jobs that will not change
  bool allAwaited = false;  // a caller waits for all of them: the end of the last is told
  bool left = false;        // the reads still in the kernel are in the stuck mounts
  bool settled = false;     // every job ended, or the deadline passed; the callbacks are told
  bool watched = false;     // a thread of the batch's own watches for the deadline
  bool watchStarting = false;  // that thread is being started
  std::vector<std::function<void()>> onSettled;
  std::vector<Worker> workers;
};

namespace {

using State = ReadBatch::State;
using Callbacks = std::vector<std::function<void()>>;

// Marks the batch settled, once: the callbacks to call, with the lock let go.
Callbacks Settle(State& s) {
  if (s.settled) return {};
  s.settled = true;
  s.changed.notify_all();
  return std::exchange(s.onSettled, {});
}

void Call(const Callbacks& callbacks) {
  for (const auto& callback : callbacks) callback();
}

// Tells a waiting caller that `job` has ended, when one waits for it (a caller that has nothing
// else to do would otherwise wake for every read); the callbacks due when it was the last.
Callbacks Ended(State& s, const Job& job) {
  ++s.ended;
  if (job.awaited || (s.allAwaited && s.ended == s.jobs.size())) s.changed.notify_all();
  return s.ended == s.jobs.size() ? Settle(s) : Callbacks{};
}

void Work(const std::shared_ptr<State>& s, std::size_t self) {
  std::unique_lock lock(s->mutex);
  Callbacks due;
  while (s->next < s->jobs.size()) {
    Job& job = s->jobs[s->next++];
    const Clock::time_point now = Clock::now();
    if (now >= s->deadline || s->left) {
      job.outcome = Outcome::Late;  // too late to be of use, or nobody will ask for it: never run
      due = Ended(*s, job);
      continue;
    }
    if (s->stuck->Stuck(job.key, now)) {
      job.outcome = Outcome::Skipped;
      due = Ended(*s, job);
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
    if (job.entered) s->stuck->Leave(job.key);
    job.error = std::move(error);
    // Decided under the lock, so that it agrees with what a waiter saw at the deadline.
    job.outcome = Clock::now() < s->deadline ? Outcome::InTime : Outcome::Late;
    s->workers[self].busy = false;
    due = Ended(*s, job);
  }
  // Only the last job's end settles the batch, and nothing is left to take then.
  s->workers[self].alive = false;
  lock.unlock();
  Call(due);
}

// From the deadline on, or once nobody can ask for them, the reads still in the kernel are
// entered in the stuck mounts, so that no later read of their mounts starts while they stay
// stuck; the reads not yet taken never start.
void LeaveRunning(State& s) {
  if (s.left) return;
  s.left = true;
  for (Job& job : s.jobs) {
    if (job.outcome != Outcome::Running) continue;
    job.entered = true;
    s.stuck->Enter(job.key, s.deadline);
  }
}

// Starts `work` through the batch's starter and lets the thread go; `lock` (held) is let go
// meanwhile.
bool StartThread(State& s, std::unique_lock<std::mutex>& lock, std::function<void()> work) {
  lock.unlock();
  bool started = false;
  try {
    os::StartedThread thread = s.start.Begin([work = std::move(work)](std::stop_token) { work(); });
    started = static_cast<bool>(thread);
    if (started) thread.thread.detach();
  } catch (...) {  // no memory for the thread's work: no thread either
    started = false;
  }
  lock.lock();
  return started;
}

// Starts one more worker; `lock` (held) is let go meanwhile.
bool StartWorker(const std::shared_ptr<State>& s, std::unique_lock<std::mutex>& lock) {
  const std::size_t self = s->workers.size();
  s->workers.emplace_back();
  const bool started = StartThread(*s, lock, [s, self] { Work(s, self); });
  if (!started) s->workers[self].alive = false;
  return started;
}

// While reads wait to be taken, workers held longer than a short while by one read are replaced.
void ReplaceStalled(const std::shared_ptr<State>& s, std::unique_lock<std::mutex>& lock) {
  const Clock::time_point now = Clock::now();
  if (s->next >= s->jobs.size() || now >= s->deadline) return;  // none to take, or too late for them
  std::size_t free = 0;
  for (const Worker& w : s->workers) {
    if (w.alive && !(w.busy && now - w.since > kStall)) ++free;
  }
  for (; free < kWorkers; ++free) {
    if (!StartWorker(s, lock)) return;
  }
}

// One turn of a caller's or watcher's wait, before the batch has settled: false once the deadline
// has passed (the reads still running are then given up, and the callbacks due are in `due`).
bool WaitATurn(const std::shared_ptr<State>& s, std::unique_lock<std::mutex>& lock, Callbacks& due) {
  const Clock::time_point now = Clock::now();
  if (now >= s->deadline) {
    LeaveRunning(*s);
    due = Settle(*s);
    return false;
  }
  s->changed.wait_until(lock, std::min(s->deadline, now + kStall));
  ReplaceStalled(s, lock);
  return true;
}

// The watcher's thread: replaces stalled workers and tells the callbacks at the deadline, if the
// reads have not settled the batch before. It waits on nothing but the batch.
void Watch(const std::shared_ptr<State>& s) {
  std::unique_lock lock(s->mutex);
  Callbacks due;
  while (!s->settled && WaitATurn(s, lock, due)) {
  }
  lock.unlock();
  Call(due);
}

}  // namespace

std::shared_ptr<StuckMounts> StuckMounts::OfProcess() {
  static const auto* const mounts = new std::shared_ptr<StuckMounts>(std::make_shared<StuckMounts>());
  return *mounts;
}

bool StuckMounts::Stuck(const MountKey& key, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  const auto it = mounts_.find(key);
  return it != mounts_.end() && it->second.stuckAfter <= now;
}

void StuckMounts::Enter(const MountKey& key, Clock::time_point deadline) {
  std::lock_guard lock(mutex_);
  Mount& mount = mounts_[key];
  mount.stuckAfter = std::max(mount.stuckAfter, deadline);
  ++mount.count;
}

void StuckMounts::Leave(const MountKey& key) {
  std::lock_guard lock(mutex_);
  const auto it = mounts_.find(key);
  if (it == mounts_.end()) return;
  if (--it->second.count == 0) mounts_.erase(it);
}

ReadBatchBuilder::ReadBatchBuilder(std::chrono::milliseconds deadline, os::ThreadStarter startThread,
                                   std::shared_ptr<StuckMounts> stuck)
    : pending_(std::make_unique<Pending>(
          Pending{deadline, std::move(startThread), stuck ? std::move(stuck) : StuckMounts::OfProcess(), {}})) {}

ReadBatchBuilder::~ReadBatchBuilder() = default;

std::size_t ReadBatchBuilder::Add(MountKey key, std::function<void()> read) {
  Job job;
  job.key = std::move(key);
  job.read = std::move(read);
  pending_->jobs.push_back(std::move(job));
  return pending_->jobs.size() - 1;
}

std::shared_ptr<ReadBatch> ReadBatchBuilder::Build() {
  Pending& p = *pending_;
  const std::size_t wanted = std::min(kWorkers, p.jobs.size());
  auto state = std::make_shared<State>(p.start, p.stuck, std::move(p.jobs), Clock::now() + p.budget);
  p.jobs.clear();
  std::unique_lock lock(state->mutex);
  if (wanted == 0) {
    Settle(*state);
    return std::shared_ptr<ReadBatch>(new ReadBatch(std::move(state)));
  }
  std::size_t running = 0;
  for (std::size_t k = 0; k < wanted; ++k) running += StartWorker(state, lock) ? 1 : 0;
  if (running == 0) {
    p.jobs = std::move(state->jobs);  // no worker holds them
    return nullptr;
  }
  return std::shared_ptr<ReadBatch>(new ReadBatch(std::move(state)));
}

ReadBatch::ReadBatch(std::shared_ptr<State> state) : state_(std::move(state)) {}

ReadBatch::~ReadBatch() {
  std::lock_guard lock(state_->mutex);
  LeaveRunning(*state_);
}

std::size_t ReadBatch::size() const { return state_->jobs.size(); }

bool ReadBatch::Wait(std::size_t index) {
  std::unique_lock lock(state_->mutex);
  Job& job = state_->jobs.at(index);
  Callbacks due;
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
    job.awaited = true;
    if (!WaitATurn(state_, lock, due)) break;
  }
  lock.unlock();
  Call(due);
  return false;
}

void ReadBatch::WaitAll() {
  std::unique_lock lock(state_->mutex);
  Callbacks due;
  while (state_->ended < state_->jobs.size()) {
    state_->allAwaited = true;
    if (!WaitATurn(state_, lock, due)) break;
  }
  lock.unlock();
  Call(due);
}

bool ReadBatch::OnSettled(std::function<void()> settled) {
  std::unique_lock lock(state_->mutex);
  if (!state_->settled && Clock::now() >= state_->deadline) {
    LeaveRunning(*state_);
    Callbacks due = Settle(*state_);
    lock.unlock();
    Call(due);
    lock.lock();
  }
  if (state_->settled) {
    lock.unlock();
    settled();
    return true;
  }
  // Another caller may be starting the watcher: whether it started decides for this one too.
  state_->changed.wait(lock, [&] { return !state_->watchStarting; });
  if (!state_->watched) {
    state_->watchStarting = true;
    state_->watched = StartThread(*state_, lock, [s = state_] { Watch(s); });
    state_->watchStarting = false;
    state_->changed.notify_all();
    if (!state_->watched) return false;
  }
  // It may have settled meanwhile, with no callback yet to tell.
  if (state_->settled) {
    lock.unlock();
    settled();
    return true;
  }
  state_->onSettled.push_back(std::move(settled));
  return true;
}

}  // namespace kestrow::wbem::disks
