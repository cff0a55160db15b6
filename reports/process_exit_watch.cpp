#include "reports/process_exit_watch.h"

#include <QSocketNotifier>

namespace kestrow {

ProcessExitWatch::ProcessExitWatch(std::shared_ptr<wbem::ProcessDescriptor> descriptor,
                                   std::shared_ptr<EventDispatcher> dispatcher, std::function<void()> exited,
                                   QObject* parent)
    : QObject(parent),
      descriptor_(std::move(descriptor)),
      dispatcher_(std::move(dispatcher)),
      exited_(std::move(exited)),
      notifier_(new QSocketNotifier(descriptor_->fd(), QSocketNotifier::Read, this)) {
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    // Once: the descriptor stays readable from now on.
    notifier_->setEnabled(false);
    deleteLater();
    dispatcher_->PostPrepared(exited_);
  });
}

// The notifier goes before the descriptor it watches is closed.
ProcessExitWatch::~ProcessExitWatch() { delete notifier_; }

}  // namespace kestrow
