#pragma once
// Keeps the window working when the process runs out of file descriptors.
//
// Two things in Qt need a new descriptor long after start-up, and neither survives getting none:
// - Qt's raster painting spreads large fills and image conversions over the global thread pool,
//   whose threads start when a paint needs them and end after half a minute of idling. Every
//   thread that Qt starts sets up an event-loop wake-up (an eventfd or a pipe), and GLib aborts
//   the program when it cannot ("Creating pipes for GWakeup: Too many open files").
// - On X11, a window's backing store is shared memory whose descriptor the X server passes over
//   the connection; with no descriptor free, the client waits forever for it, so a message box
//   or a resized window hangs the program.

namespace kestrow {

// Before the application object is made: the X11 backing store uses no shared memory (the
// images go over the connection; the window is small). An explicit QT_XCB_NO_MITSHM is honoured.
void AvoidLateDescriptors();

inline constexpr int kPaintThreads = 4;

// Right after the application object is made: starts all of the pool's threads at once and keeps
// them for the life of the program, so no paint ever needs a new thread.
void StartPaintThreads(int count = kPaintThreads);

}  // namespace kestrow
