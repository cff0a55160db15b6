#pragma once
// Tells the window thread when an ended process has exited: its descriptor becomes readable. The
// watch keeps the descriptor open while it waits and lets it go (closing it) once it has told.
// Nothing waits: the event loop watches the descriptor with the window's other sources, and the
// news goes through the dispatcher like every event from outside, so it runs only while no
// handler runs (not while another handler's message box is open, nor while a check waits).

#include "app/runtime/event_dispatcher.h"
#include "management/object_model/process_descriptor.h"

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace kestrow {

class ProcessExitWatch final : public QObject {
  Q_OBJECT

 public:
  // Posts `exited` once to `dispatcher` when the process has exited, then deletes itself soon
  // after. A watch deleted first (with its parent) posts nothing. May raise std::bad_alloc; the
  // post itself cannot fail.
  ProcessExitWatch(std::shared_ptr<wbem::ProcessDescriptor> descriptor, std::shared_ptr<EventDispatcher> dispatcher,
                   std::function<void()> exited, QObject* parent);
  ~ProcessExitWatch() override;

 private:
  std::shared_ptr<wbem::ProcessDescriptor> descriptor_;
  std::shared_ptr<EventDispatcher> dispatcher_;
  PreparedEvent exited_;
  QSocketNotifier* notifier_;  // a child
};

}  // namespace kestrow
