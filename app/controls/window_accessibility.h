#pragma once
// A program's own window as assistive technology sees it.
//
// Qt gives a top-level QWidget the accessible role of a client area, which AT-SPI calls a
// "filler": a screen reader does not announce it as a window at all. A main window is a frame
// (QAccessible::Window): announced with its title when it gains the focus, and listed among the
// desktop's windows.

class QWidget;

namespace kestrow {

// From now on `window`, while it is a top-level window, is a frame to assistive technology. Call
// it before anything asks for the window's accessible interface (in its constructor): Qt keeps
// the interface it made first.
void AnnounceAsFrame(QWidget* window);

}  // namespace kestrow
