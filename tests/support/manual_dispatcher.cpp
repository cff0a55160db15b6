#include "tests/support/manual_dispatcher.h"

#include "app/runtime/handler_gate.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <new>

namespace kestrow::testing {

void ManualDispatcher::Post(std::function<void()> event) {
  std::lock_guard lock(mutex_);
  if (acceptedBeforeRefusing_ == 0) throw std::bad_alloc();
  if (acceptedBeforeRefusing_ > 0) --acceptedBeforeRefusing_;
  queue_.push_back(std::move(event));
  ++posted_;
  cv_.notify_all();
}

void ManualDispatcher::PostPrepared(PreparedEvent& event) noexcept {
  std::lock_guard lock(mutex_);
  if (event.posted()) return;
  queue_.splice(queue_.end(), event.node());
  ++posted_;
  cv_.notify_all();
}

void ManualDispatcher::WakeUp(PreparedEvent& event) noexcept {
  std::function<void()> wakeUp;
  {
    std::lock_guard lock(mutex_);
    if (event.posted()) return;
    wakeUp = std::move(event.node().front());
    event.node().clear();
    ++wakeUps_;
  }
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(wakeUp), Qt::QueuedConnection);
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
