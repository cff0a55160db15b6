#pragma once
// Tells the window thread when an ended process has exited: its descriptor becomes readable. The
// watch keeps the descriptor open while it waits and lets it go (closing it) once it has told.
// Nothing waits: the event loop watches the descriptor with the window's other sources.

#include "management/object_model/process_descriptor.h"

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace kestrow {

class ProcessExitWatch final : public QObject {
  Q_OBJECT

 public:
  // Calls `exited` once, on this thread, when the process has exited, then deletes itself soon
  // after. A watch deleted first (with its parent) calls nothing.
  ProcessExitWatch(std::shared_ptr<wbem::ProcessDescriptor> descriptor, std::function<void()> exited, QObject* parent);
  ~ProcessExitWatch() override;

 private:
  std::shared_ptr<wbem::ProcessDescriptor> descriptor_;
  std::function<void()> exited_;
  QSocketNotifier* notifier_;  // a child
};

}  // namespace kestrow
