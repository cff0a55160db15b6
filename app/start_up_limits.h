#pragma once
// The limits start-up sets so that the window keeps working when the process runs short of file
// descriptors or threads: the descriptor limit, and the paint threads pinned in Qt's pool.
//
// - The soft limit on open descriptors is raised to the hard one, as for any program that never
//   uses select() (Qt and GLib poll): the soft limit of a desktop session (1,024) is the one a
//   busy process meets, the hard one (about half a million) is not.
// - Qt's raster painting spreads large fills and image conversions over the global thread pool.
//   Every thread Qt starts sets up an event-loop wake-up (an eventfd or a pipe), and GLib aborts
//   the program when it cannot ("Creating pipes for GWakeup: Too many open files"); so the
//   pool's threads start once, at start-up, and stay.
//
// The pinning is made for the pool of Qt 6.4 (Debian 12 ships 6.4.2), and relies on these of its
// ways, which the start-up tests check on the Qt they run with:
//   1. An expiry timeout of -1 keeps a started thread for good.
//   2. A task started while fewer threads run than the maximum gets a thread of its own, started
//      for it if none is idle; an idle thread is reused before a new one is started.
//   3. A thread the system refuses to start drops the task it was started for without a word and
//      stays counted as busy for good: a paint that waited for that task would wait forever. So
//      once one is refused the maximum is held at the threads asked for, and the pool never asks
//      the system again.
// A later Qt may do otherwise (retry, run the task on the caller's thread, let threads go): the
// tests then fail and name the version, and this is to be checked again.

#include <chrono>
#include <functional>

class QThreadPool;

namespace kestrow {

// The Qt whose thread pool the paint threads are pinned for (see above): major and minor version.
inline constexpr int kPaintPoolQtMajor = 6;
inline constexpr int kPaintPoolQtMinor = 4;

// Before the application object is made: the soft limit on open descriptors goes up to the hard
// one. False when the system refuses (the limits stay as they were).
bool RaiseDescriptorLimit();

inline constexpr int kPaintThreads = 4;

// How long a new paint thread is given to take up its task before the system is taken to have
// refused it. A thread that starts takes microseconds.
inline constexpr std::chrono::milliseconds kPaintThreadStartWait{2000};

// What the program says, in one line, when it cannot start a single paint thread.
inline constexpr const char* kNoPaintThreadsReason =
    "kestrow: cannot open a window: no thread could be started to paint it";

struct PaintThreads {
  int started = 0;       // threads that run
  bool refused = false;  // the system refused one: the pool counts it as busy for good
};

// Right after the application object is made: starts the pool's threads one by one, up to
// `count`, and keeps them for the life of the program, so no paint ever needs a new thread.
// Once the system refuses one, the pool asks for no more and paints with those it has; with
// none at all every large paint would wait for good. So start-up waits for one refused thread
// at most (`startWait`), and a thread that starts after its wait ends its task at once.
PaintThreads StartPaintThreads(int count = kPaintThreads, std::chrono::milliseconds startWait = kPaintThreadStartWait);

// How a paint thread's task is handed to a pool: QThreadPool::start in the program. Tests hand a
// task on late, or never, as a system slow to start a thread, or refusing one, would.
using PoolStart = std::function<void(QThreadPool& pool, std::function<void()> task)>;

// The same over a given pool, each task handed to it through `start`.
PaintThreads StartPaintThreads(QThreadPool& pool, int count, std::chrono::milliseconds startWait, const PoolStart& start);

// With the application object made: starts the paint threads and runs `program` (which opens the
// window and runs the event loop), then returns its status. Without a single paint thread it
// says so in one line instead (kNoPaintThreadsReason) and ends with status 2. After a refused
// thread the program ends here, without the wait for the pool that the application object's
// end would make for good.
int RunWithPaintThreads(const std::function<int()>& program);

}  // namespace kestrow
