#pragma once
// Coalesces what controls tell their views during a run of events on the user-interface thread.
// While a batch is open, a control may hold back a notification (rows appended, say) and give it
// once for the whole run: when the outermost batch closes, or at the next turn of any event loop
// before that (a message box opened by a handler inside the run), whichever comes first.

#include <QObject>

#include <functional>

namespace kestrow {

class ViewUpdateBatch {
 public:
  ViewUpdateBatch();
  // The outermost batch runs every flush registered while it was open.
  ~ViewUpdateBatch();
  ViewUpdateBatch(const ViewUpdateBatch&) = delete;
  ViewUpdateBatch& operator=(const ViewUpdateBatch&) = delete;

  // Whether a batch is open on this (the user-interface) thread.
  static bool IsOpen();

  // Runs `flush` when the outermost batch closes, or at the next turn of an event loop if that
  // comes first, but not after `owner` has gone. `flush` must do nothing once it has nothing to
  // do: it may be called twice.
  static void FlushAtEnd(QObject* owner, const std::function<void()>& flush);
};

}  // namespace kestrow
