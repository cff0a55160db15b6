// The paint threads as start-up pins them in Qt's global pool (the test entry starts them as the
// program does), checked against the ways of Qt's pool that the pinning relies on.
#include "app/start_up_limits.h"
#include "tests/support/thread_sanitizer.h"

#include <QDir>
#include <QLibraryInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QSet>
#include <QThreadPool>
#include <QVersionNumber>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace kestrow {
namespace {

constexpr int kWaitMs = 20000;

QSet<int> ThreadsOfThisProcess() {
  QSet<int> ids;
  for (const QString& name : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    ids.insert(name.toInt());
  }
  return ids;
}

// The pinning is made for one Qt's pool; on another the ways it relies on must be checked again.
TEST(PaintThreads, QtIsTheVersionThePinningIsMadeFor) {
  const QVersionNumber running = QLibraryInfo::version();
  EXPECT_TRUE(running.majorVersion() == kPaintPoolQtMajor && running.minorVersion() == kPaintPoolQtMinor)
      << "the paint threads are pinned for the thread pool of Qt " << kPaintPoolQtMajor << '.' << kPaintPoolQtMinor
      << ", which keeps a thread for good with an expiry of -1, gives each task a thread of its own up to the "
         "maximum, reusing idle ones first, and counts a thread the system refused as busy for good "
         "(app/start_up_limits.h); this is Qt "
      << running.toString().toStdString() << ": check those ways on it and name it there";
}

// As many tasks as there are paint threads run at once, each on a thread that was there before
// they were started: the pool keeps the threads and starts no new one for a paint.
TEST(PaintThreads, EachTaskRunsOnAThreadStartedAtStartUp) {
  KESTROW_SKIP_UNDER_THREAD_SANITIZER(
      "the tasks reach threads that run already through the pool's queue, whose lock (a futex of Qt's own) it cannot see");
  QThreadPool* pool = QThreadPool::globalInstance();
  EXPECT_EQ(pool->expiryTimeout(), -1);
  ASSERT_EQ(pool->maxThreadCount(), kPaintThreads);
  const QSet<int> before = ThreadsOfThisProcess();

  auto started = std::make_shared<QSemaphore>();
  auto go = std::make_shared<QSemaphore>();
  auto mutex = std::make_shared<QMutex>();
  auto ran = std::make_shared<QSet<int>>();
  for (int i = 0; i < kPaintThreads; ++i) {
    pool->start([started, go, mutex, ran] {
      {
        const QMutexLocker lock(mutex.get());
        ran->insert(static_cast<int>(::gettid()));
      }
      started->release();
      go->tryAcquire(1, kWaitMs);
    });
  }
  const bool allAtOnce = started->tryAcquire(kPaintThreads, kWaitMs);
  go->release(kPaintThreads);
  ASSERT_TRUE(allAtOnce) << "the tasks did not all run at once";
  ASSERT_TRUE(pool->waitForDone(kWaitMs));
  const QMutexLocker lock(mutex.get());
  EXPECT_EQ(ran->size(), kPaintThreads);
  for (const int id : *ran) EXPECT_TRUE(before.contains(id)) << "thread " << id << " was started for the task";
}

// ---- a pool of the test's own, and a system that refuses or is slow to start a thread -----------

constexpr std::chrono::milliseconds kShortWait{100};

// Hands the first `prompt` tasks to the pool at once; the rest go as `late` says.
struct ScriptedStart {
  enum class Late { Never, WhenReleased };
  int prompt = 1;
  Late late = Late::Never;
  std::shared_ptr<QSemaphore> release = std::make_shared<QSemaphore>();
  std::shared_ptr<int> handed = std::make_shared<int>(0);

  PoolStart Start() const {
    return [*this](QThreadPool& pool, std::function<void()> task) {
      const int index = (*handed)++;
      if (index < prompt) {
        pool.start(std::move(task));
      } else if (late == Late::WhenReleased) {
        // The thread starts, but only once the test says so: long after start-up stopped waiting.
        pool.start([gate = release, task = std::move(task)] {
          gate->acquire();
          task();
        });
      }
      // Late::Never: as Qt does with a thread the system refused, the task is dropped.
    };
  }
};

// A refused thread is waited for once: start-up asks for no thread after it, and the pool's
// maximum holds at the threads asked for, so the pool never asks the system again.
TEST(PaintThreadsRefused, StartUpStopsAskingAtTheFirstRefusedThread) {
  QThreadPool pool;
  ScriptedStart system;
  system.prompt = 1;
  const PaintThreads threads = StartPaintThreads(pool, 4, kShortWait, system.Start());
  EXPECT_EQ(threads.started, 1);
  EXPECT_TRUE(threads.refused);
  EXPECT_EQ(*system.handed, 2) << "threads asked for after the first refusal";
  EXPECT_EQ(pool.maxThreadCount(), 2);
  EXPECT_TRUE(pool.waitForDone(kWaitMs));
}

// A thread that starts after start-up stopped waiting for it ends its task at once, and the pool
// has no thread held for good.
TEST(PaintThreadsRefused, AThreadThatStartsAfterTheWaitDoesNotHoldItsPoolThread) {
  auto pool = std::make_unique<QThreadPool>();
  ScriptedStart system;
  system.prompt = 1;
  system.late = ScriptedStart::Late::WhenReleased;
  const PaintThreads threads = StartPaintThreads(*pool, 4, kShortWait, system.Start());
  EXPECT_EQ(threads.started, 1);
  EXPECT_TRUE(threads.refused);
  system.release->release();
  const bool done = pool->waitForDone(kWaitMs);
  EXPECT_TRUE(done) << "a pool thread is held for good by the task of a thread that started late";
  if (!done) (void)pool.release();  // its destructor would wait for that thread for good
}

// With every thread given, each is waited for in turn and all of them run.
TEST(PaintThreadsRefused, EveryThreadGivenStarts) {
  QThreadPool pool;
  ScriptedStart system;
  system.prompt = 4;
  const PaintThreads threads = StartPaintThreads(pool, 4, std::chrono::milliseconds(kWaitMs), system.Start());
  EXPECT_EQ(threads.started, 4);
  EXPECT_FALSE(threads.refused);
  EXPECT_EQ(pool.maxThreadCount(), 4);
  EXPECT_TRUE(pool.waitForDone(kWaitMs));
}

}  // namespace
}  // namespace kestrow
