#pragma once
// The dispatcher of the running program: an own queue drained on the user-interface thread in
// short time slices, so a flood of events never holds the event loop for long.
//
// A thread that posts faster than the user-interface thread can run the events is held back once
// kMaxQueued events wait, until the queue is down to half of that, but for at most kMaxHold per
// event: a poster whose events nobody runs (the user-interface thread itself waiting for it) is
// never stuck, and its event is queued all the same. This is a brake, not a bound. While the
// user-interface thread keeps draining, the queue stays near kMaxQueued; while it runs nothing
// (a handler's message box is open, say), each poster still adds one event per kMaxHold, about
// a hundred a second, for as long as that lasts.

#include "app/runtime/event_dispatcher.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace kestrow {

class QtEventDispatcher final : public QObject, public EventDispatcher {
  Q_OBJECT
 public:
  static constexpr std::size_t kMaxQueued = 1024;
  static constexpr std::chrono::milliseconds kMaxHold{10};

  // Must be created on the user-interface thread.
  explicit QtEventDispatcher(std::chrono::microseconds slice = std::chrono::milliseconds(4));
  ~QtEventDispatcher() override;

  void Post(std::function<void()> event) override;
  // Not held back when the queue is full: one event a call, its last.
  void PostPrepared(PreparedEvent& event) noexcept override;
  void WakeUp(PreparedEvent& event) noexcept override;

  // Runs every queued event now (for shutdown and tests); respects the handler gate.
  void DrainAll();

  // How many events wait, and how many posters are being held back now (for tests).
  std::size_t QueuedCount();
  int HeldPosterCount();

 private:
  void Wake();
  void WakeAlways();
  void Woken();
  void RunWakeUps();
  void ScheduleDrain();
  void Drain();
  bool RunOne();

  std::chrono::microseconds slice_;
  std::thread::id uiThread_;
  QTimer timer_;
  int idleListener_ = 0;
  int wakeFd_ = -1;
  std::optional<QSocketNotifier> wakeNotifier_;
  std::mutex mutex_;
  std::condition_variable roomForMore_;
  int heldPosters_ = 0;  // guarded by mutex_
  std::list<std::function<void()>> queue_;  // a list: a prepared event's node joins it as it is
  bool scheduled_ = false;  // guarded by mutex_
  std::list<std::function<void()>> wakeUps_;  // guarded by mutex_
};

}  // namespace kestrow
