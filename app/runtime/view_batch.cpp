#include "app/runtime/view_batch.h"

#include <QMetaObject>
#include <QPointer>

#include <utility>
#include <vector>

namespace kestrow {
namespace {

struct PendingFlush {
  QPointer<QObject> owner;
  std::function<void()> flush;
};

// Only the user-interface thread opens batches, so no locking is needed.
int g_depth = 0;
std::vector<PendingFlush>& Pending() {
  static std::vector<PendingFlush> pending;
  return pending;
}

}  // namespace

ViewUpdateBatch::ViewUpdateBatch() { ++g_depth; }

ViewUpdateBatch::~ViewUpdateBatch() {
  if (--g_depth > 0) return;
  // A flush may open a batch of its own or register another: take the list first.
  std::vector<PendingFlush> pending = std::exchange(Pending(), {});
  for (PendingFlush& p : pending) {
    if (p.owner) p.flush();
  }
}

bool ViewUpdateBatch::IsOpen() { return g_depth > 0; }

void ViewUpdateBatch::FlushAtEnd(QObject* owner, const std::function<void()>& flush) {
  Pending().push_back({owner, flush});
  // A nested event loop (a message box) paints before the batch closes: flush there first.
  QMetaObject::invokeMethod(owner, flush, Qt::QueuedConnection);
}

}  // namespace kestrow
