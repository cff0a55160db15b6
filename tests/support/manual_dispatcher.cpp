/*
 * Keeps two queues: posted events wait until the test calls RunPending, while wake-ups run from
 * the Qt event loop once the eventfd turns readable. One mutex guards both queues and their
 * counters. Events of either kind run with it released, so they can post more.
 */
#include "tests/support/manual_dispatcher.h"

#include "app/runtime/handler_gate.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

namespace kestrow::testing {

void ManualDispatcher::Post(std::function<void()> event) {
  std::lock_guard lock(mutex_);
  // Counts down to refusal: after RefusePostsAfter(2) two posts pass (2, 1, 0) and the third
  // throws, leaving queue and total unchanged. A negative count never refuses.
  if (acceptedBeforeRefusing_ == 0) throw std::bad_alloc();
  if (acceptedBeforeRefusing_ > 0) --acceptedBeforeRefusing_;
  queue_.push_back(std::move(event));
  ++posted_;
  cv_.notify_all();
}

void ManualDispatcher::PostPrepared(PreparedEvent& event) noexcept {
  std::lock_guard lock(mutex_);
  if (event.posted()) return;
  // Splicing relinks an existing node without allocating, so this needs no refusal path.
  queue_.splice(queue_.end(), event.node());
  ++posted_;
  cv_.notify_all();
}

ManualDispatcher::ManualDispatcher() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (wakeFd_ < 0) return;
  wakeNotifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
  QObject::connect(wakeNotifier_.get(), &QSocketNotifier::activated, [this] {
    std::uint64_t count = 0;
    // One read zeroes the eventfd's counter, merging several wake-ups into one activation; hence
    // the loop below empties the queue.
    while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    for (;;) {
      std::function<void()> wakeUp;
      {
        std::lock_guard lock(mutex_);
        if (wakeUpQueue_.empty()) return;
        wakeUp = std::move(wakeUpQueue_.front());
        wakeUpQueue_.pop_front();
      }
      wakeUp();
    }
  });
}

ManualDispatcher::~ManualDispatcher() {
  // The notifier goes first, so it never watches a closed descriptor.
  wakeNotifier_.reset();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ManualDispatcher::WakeUp(PreparedEvent& event) noexcept {
  {
    std::lock_guard lock(mutex_);
    if (event.posted()) return;
    wakeUpQueue_.splice(wakeUpQueue_.end(), event.node());
    ++wakeUps_;
  }
  const std::uint64_t one = 1;
  // Written after queueing, so the reader finds the event.
  while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

int ManualDispatcher::WakeUpsTotal() const {
  std::lock_guard lock(mutex_);
  return wakeUps_;
}

void ManualDispatcher::RefusePostsAfter(int accepted) {
  std::lock_guard lock(mutex_);
  acceptedBeforeRefusing_ = accepted;
}

int ManualDispatcher::RunPending() {
  int ran = 0;
  // Checked before each event: the rest stay queued while a handler runs.
  while (!AnyHandlerRunning()) {
    std::function<void()> event;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      event = std::move(queue_.front());
      queue_.pop_front();
    }
    event();
    ++ran;
  }
  return ran;
}

bool ManualDispatcher::WaitForPosted(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Compares the running total, so events already run count too.
  return cv_.wait_for(lock, timeout, [&] { return posted_ >= count; });
}

int ManualDispatcher::Queued() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(queue_.size());
}

int ManualDispatcher::PostedTotal() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

}  // namespace kestrow::testing
