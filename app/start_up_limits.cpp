#include "app/start_up_limits.h"

#include <QSemaphore>
#include <QThreadPool>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace kestrow {

bool RaiseDescriptorLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur == limit.rlim_max) return true;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

PaintThreads StartPaintThreads(int count, std::chrono::milliseconds startWait) {
  return StartPaintThreads(*QThreadPool::globalInstance(), count, startWait,
                           [](QThreadPool& pool, std::function<void()> task) { pool.start(std::move(task)); });
}

PaintThreads StartPaintThreads(QThreadPool& pool, int count, std::chrono::milliseconds startWait,
                               const PoolStart& start) {
  if (count < 1) count = 1;
  pool.setExpiryTimeout(-1);  // a thread, once started, stays
  pool.setMaxThreadCount(count);
  // Each task holds its thread until all of them have been handed out, so each one that runs
  // runs on a thread of its own. A task whose thread did not start never runs: it is given up
  // on after the wait, and its permit to go on is left unused (or taken, should it run late).
  auto started = std::make_shared<QSemaphore>();
  auto go = std::make_shared<QSemaphore>();
  int given = 0;
  int running = 0;
  while (given < count) {
    start(pool, [started, go] {
      started->release();
      go->acquire();
    });
    ++given;
    // One refused thread is waited for, once: the pool would refuse the next ones too, and each
    // would cost another wait.
    if (!started->tryAcquire(1, static_cast<int>(startWait.count()))) break;
    ++running;
  }
  // A permit for every task handed out, the late ones too: a thread that starts after its wait
  // goes on at once instead of holding a pool thread for good.
  go->release(given);
  // The pool counts a thread that never started as busy for good. Held at the number it was
  // asked for, it never asks the system again: a paint's tasks wait for a thread that runs.
  pool.setMaxThreadCount(given);
  return {running, running < given};
}

namespace {

// Ends the program now, with what it wrote on its way out.
[[noreturn]] void EndNow(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int RunWithPaintThreads(const std::function<int()>& program) {
  const PaintThreads threads = StartPaintThreads();
  if (threads.started == 0) {
    std::fprintf(stderr, "%s\n", kNoPaintThreadsReason);
    EndNow(2);
  }
  const int status = program();
  if (threads.refused) EndNow(status);
  return status;
}

}  // namespace kestrow
