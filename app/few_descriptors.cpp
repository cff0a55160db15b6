#include "app/few_descriptors.h"

#include <QSemaphore>
#include <QThreadPool>
#include <QtGlobal>

#include <memory>

namespace kestrow {

void AvoidLateDescriptors() {
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
}

void StartPaintThreads(int count) {
  if (count < 1) count = 1;
  QThreadPool* pool = QThreadPool::globalInstance();
  pool->setExpiryTimeout(-1);  // a thread, once started, stays
  pool->setMaxThreadCount(count);
  // Each task holds its thread until all of them run, so each runs on a thread of its own.
  auto started = std::make_shared<QSemaphore>();
  auto go = std::make_shared<QSemaphore>();
  for (int i = 0; i < count; ++i) {
    pool->start([started, go] {
      started->release();
      go->acquire();
    });
  }
  started->acquire(count);
  go->release(count);
}

}  // namespace kestrow
