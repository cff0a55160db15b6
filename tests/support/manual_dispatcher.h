#pragma once
// A dispatcher that queues events until the test runs them, so ordering and cut-off can be
// checked without sleeping.

#include "app/runtime/event_dispatcher.h"

#include <QSocketNotifier>

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

namespace kestrow::testing {

class ManualDispatcher final : public EventDispatcher {
 public:
  // Made on the thread whose Qt event loop runs the wake-ups.
  ManualDispatcher();
  ~ManualDispatcher() override;
  ManualDispatcher(const ManualDispatcher&) = delete;
  ManualDispatcher& operator=(const ManualDispatcher&) = delete;

  void Post(std::function<void()> event) override;
  void PostPrepared(PreparedEvent& event) noexcept override;
  // Wake-ups are not the test's to run: they go to the Qt event loop at once, through a
  // descriptor the loop watches, as the program's do, so that a handler waiting in a nested loop
  // is woken.
  void WakeUp(PreparedEvent& event) noexcept override;
  int WakeUpsTotal() const;
  // From now on Post raises std::bad_alloc, as a dispatcher with no memory left for another event
  // does, once `accepted` more events have been posted through it; a prepared event still goes.
  void RefusePostsAfter(int accepted);

  // Runs queued events on the calling thread, in order, while no handler is running.
  // Returns how many ran.
  int RunPending();
  // Waits (up to `timeout`) until at least `count` events have been posted in all.
  bool WaitForPosted(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  int Queued() const;
  int PostedTotal() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::list<std::function<void()>> queue_;
  int posted_ = 0;
  int wakeUps_ = 0;
  std::list<std::function<void()>> wakeUpQueue_;
  int wakeFd_ = -1;
  std::unique_ptr<QSocketNotifier> wakeNotifier_;
  int acceptedBeforeRefusing_ = -1;  // -1: Post never refuses
};

}  // namespace kestrow::testing
