#pragma once
// Keeps the window working when the process runs short of file descriptors or threads. What start-up
// does about them is all here, and why:
//
// - The soft limit on open descriptors is raised to the hard one, as for any program that never
//   uses select() (Qt and GLib poll): the soft limit of a desktop session (1,024) is the one a
//   busy process meets, the hard one (about half a million) is not.
// - Qt's raster painting spreads large fills and image conversions over the global thread pool,
//   whose threads would start when a paint needs them and end after half a minute of idling.
//   Every thread that Qt starts sets up an event-loop wake-up (an eventfd or a pipe), and GLib
//   aborts the program when it cannot ("Creating pipes for GWakeup: Too many open files"); so the
//   pool's threads start once, at start-up, and stay. A pool thread that cannot start is worse
//   still: the pool drops the task it was started for without a word and counts the thread as
//   busy for good, so a paint that waits for its tasks would wait forever; so the pool is held to
//   the threads it got.

#include <chrono>
#include <functional>

namespace kestrow {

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
// none at all every large paint would wait for good.
PaintThreads StartPaintThreads(int count = kPaintThreads, std::chrono::milliseconds startWait = kPaintThreadStartWait);

// With the application object made: starts the paint threads and runs `program` (which opens the
// window and runs the event loop), then returns its status. Without a single paint thread it
// says so in one line instead (kNoPaintThreadsReason) and ends with status 2. After a refused
// thread the program ends here, without the wait for the pool that the application object's
// end would make for good.
int RunWithPaintThreads(const std::function<int()>& program);

}  // namespace kestrow
