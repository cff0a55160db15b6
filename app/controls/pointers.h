#pragma once
// Mouse pointers by the runtime's codes: the pointer of one window, and the screen-wide pointer
// that stands above every window of the program (Qt's override cursor).

class QWidget;

namespace kestrow {

namespace pointer {
inline constexpr int Default = 0;
inline constexpr int Hourglass = 11;
}  // namespace pointer

// The window's pointer. Default gives the window back its ordinary cursor. A code other than
// Default or Hourglass raises InvalidPropertyValue and changes nothing.
void SetMousePointer(QWidget* window, int code);
int MousePointer(const QWidget* window);

// The screen-wide pointer. Hourglass shows over the whole program whatever the window's own
// pointer; Default removes every override cursor, also ones that others pushed.
void SetScreenMousePointer(int code);
int ScreenMousePointer();

}  // namespace kestrow
