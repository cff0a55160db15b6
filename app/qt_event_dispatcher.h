#pragma once
// The dispatcher of the running program: an own queue drained on the user-interface thread in
// short time slices, so a flood of events never holds the event loop for long.

#include "app/event_dispatcher.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <mutex>

namespace kestrow {

class QtEventDispatcher final : public QObject, public EventDispatcher {
  Q_OBJECT
 public:
  // Must be created on the user-interface thread.
  explicit QtEventDispatcher(std::chrono::microseconds slice = std::chrono::milliseconds(4));
  ~QtEventDispatcher() override;

  void Post(std::function<void()> event) override;

  // Runs every queued event now (for shutdown and tests); respects the handler gate.
  void DrainAll();

 private:
  void ScheduleDrain();
  void Drain();
  bool RunOne();

  std::chrono::microseconds slice_;
  QTimer timer_;
  int idleListener_ = 0;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;  // guarded by mutex_
};

}  // namespace kestrow
