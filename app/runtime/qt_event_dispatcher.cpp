#include "app/runtime/qt_event_dispatcher.h"

#include "app/runtime/handler_gate.h"
#include "app/runtime/protection.h"
#include "app/runtime/view_batch.h"

#include <QMetaObject>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kestrow {

QtEventDispatcher::QtEventDispatcher(std::chrono::microseconds slice)
    : slice_(slice), uiThread_(std::this_thread::get_id()) {
  timer_.setSingleShot(true);
  timer_.setInterval(0);
  connect(&timer_, &QTimer::timeout, this, &QtEventDispatcher::Drain);
  // Posters wake this thread through an eventfd: a write of its counter allocates nothing, so a
  // prepared event's post (a listing's completion) cannot fail on the wake-up, and it measured a
  // little quicker than a queued call (2.8-4.9 us a wake-up against 4.7-5.6 us). Without one (no
  // descriptor to be had), a queued call does it.
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ >= 0) {
    wakeNotifier_.emplace(wakeFd_, QSocketNotifier::Read);
    connect(&*wakeNotifier_, &QSocketNotifier::activated, this, [this] {
      std::uint64_t count = 0;
      while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
      }
      Woken();
    });
  }
  idleListener_ = AddIdleListener([this] {
    std::lock_guard lock(mutex_);
    if (!queue_.empty() && !timer_.isActive()) timer_.start();
  });
}

QtEventDispatcher::~QtEventDispatcher() {
  RemoveIdleListener(idleListener_);
  wakeNotifier_.reset();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Once per drain, not per event: a poster wakes this thread only when no drain is scheduled yet.
void QtEventDispatcher::Wake() {
  if (wakeFd_ < 0) {
    try {
      QMetaObject::invokeMethod(this, [this] { ScheduleDrain(); }, Qt::QueuedConnection);
    } catch (...) {
      // No memory for the queued call: the next post tries again.
      std::lock_guard lock(mutex_);
      scheduled_ = false;
    }
    return;
  }
  const std::uint64_t one = 1;
  while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// A wake-up does not wait for a drain that a running handler holds back: the descriptor is
// written for each one.
void QtEventDispatcher::WakeAlways() {
  if (wakeFd_ < 0) {
    try {
      QMetaObject::invokeMethod(this, [this] { Woken(); }, Qt::QueuedConnection);
    } catch (...) {
      // No memory for the queued call: the wake-up runs with the next drain.
    }
    return;
  }
  const std::uint64_t one = 1;
  while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void QtEventDispatcher::Woken() {
  RunWakeUps();
  ScheduleDrain();
}

void QtEventDispatcher::RunWakeUps() {
  for (;;) {
    std::function<void()> wakeUp;
    {
      std::lock_guard lock(mutex_);
      if (wakeUps_.empty()) return;
      wakeUp = std::move(wakeUps_.front());
      wakeUps_.pop_front();
    }
    try {
      wakeUp();
    } catch (...) {
      ReportUntrappedFailure();
    }
  }
}

void QtEventDispatcher::WakeUp(PreparedEvent& event) noexcept {
  {
    std::lock_guard lock(mutex_);
    if (event.posted()) return;
    wakeUps_.splice(wakeUps_.end(), event.node());
  }
  WakeAlways();
}

void QtEventDispatcher::Post(std::function<void()> event) {
  bool wake = false;
  {
    std::unique_lock lock(mutex_);
    if (queue_.size() >= kMaxQueued && std::this_thread::get_id() != uiThread_) {
      ++heldPosters_;
      roomForMore_.wait_for(lock, kMaxHold, [this] { return queue_.size() <= kMaxQueued / 2; });
      --heldPosters_;
    }
    queue_.push_back(std::move(event));
    wake = !scheduled_;
    scheduled_ = true;
  }
  if (wake) Wake();
}

void QtEventDispatcher::PostPrepared(PreparedEvent& event) noexcept {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (event.posted()) return;
    queue_.splice(queue_.end(), event.node());
    wake = !scheduled_;
    scheduled_ = true;
  }
  if (wake) Wake();
}

void QtEventDispatcher::ScheduleDrain() {
  if (!timer_.isActive()) timer_.start();
}

bool QtEventDispatcher::RunOne() {
  std::function<void()> event;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      scheduled_ = false;
      return false;
    }
    event = std::move(queue_.front());
    queue_.pop_front();
    if (heldPosters_ > 0 && queue_.size() <= kMaxQueued / 2) roomForMore_.notify_all();
  }
  // No failure may leave here into Qt's event loop: one that the event did not trap itself is
  // the runtime's, as in a handler without a trap, and the events after it still run.
  try {
    event();
  } catch (...) {
    ReportUntrappedFailure();
  }
  return true;
}

void QtEventDispatcher::Drain() {
  RunWakeUps();
  // A handler is running (an open message box spins a nested loop): wait until it ends; the
  // idle listener restarts the drain.
  if (AnyHandlerRunning()) return;
  // What the events of one slice change in the views, the views learn at once, at its end.
  const ViewUpdateBatch batch;
  const auto start = std::chrono::steady_clock::now();
  while (RunOne()) {
    if (AnyHandlerRunning()) return;
    if (std::chrono::steady_clock::now() - start >= slice_) {
      timer_.start();  // give the event loop a turn, then go on
      return;
    }
  }
}

std::size_t QtEventDispatcher::QueuedCount() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

int QtEventDispatcher::HeldPosterCount() {
  std::lock_guard lock(mutex_);
  return heldPosters_;
}

void QtEventDispatcher::DrainAll() {
  while (!AnyHandlerRunning() && RunOne()) {
  }
}

}  // namespace kestrow
