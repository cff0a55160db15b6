#pragma once
// Keeps the window working when the process runs out of file descriptors or threads.
//
// Two things in Qt need a new descriptor long after start-up, and neither survives getting none:
// - Qt's raster painting spreads large fills and image conversions over the global thread pool,
//   whose threads start when a paint needs them and end after half a minute of idling. Every
//   thread that Qt starts sets up an event-loop wake-up (an eventfd or a pipe), and GLib aborts
//   the program when it cannot ("Creating pipes for GWakeup: Too many open files").
// - On X11, a window's backing store is shared memory whose descriptor the X server passes over
//   the connection; with no descriptor free, the client waits forever for it, so a message box
//   or a resized window hangs the program.
//
// A pool thread that cannot start is worse still: the pool drops the task it was started for
// without a word and counts the thread as busy for good, so a paint that waits for its tasks
// waits forever.

#include <chrono>
#include <functional>

namespace kestrow {

// Before the application object is made: the X11 backing store uses no shared memory (the
// images go over the connection; the window is small). An explicit QT_XCB_NO_MITSHM is honoured.
void AvoidLateDescriptors();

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
// none at all every large paint would wait for good.
PaintThreads StartPaintThreads(int count = kPaintThreads, std::chrono::milliseconds startWait = kPaintThreadStartWait);

// With the application object made: starts the paint threads and runs `program` (which opens the
// window and runs the event loop), then returns its status. Without a single paint thread it
// says so in one line instead (kNoPaintThreadsReason) and ends with status 2. After a refused
// thread the program ends here, without the wait for the pool that the application object's
// end would make for good.
int RunWithPaintThreads(const std::function<int()>& program);

}  // namespace kestrow
