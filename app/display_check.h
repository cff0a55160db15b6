#pragma once
// Whether a window can be opened at all. Without a display Qt aborts inside QApplication's
// constructor, so the program asks first and says why not in one line.

#include <string>

namespace kestrow {

struct DisplayEnvironment {
  std::string platform;        // QT_QPA_PLATFORM, possibly "name:options" or "a;b" (fallbacks)
  std::string display;         // DISPLAY
  std::string waylandDisplay;  // WAYLAND_DISPLAY

  static DisplayEnvironment FromProcess();
};

// Empty when a window can be opened; otherwise one line (without a newline) saying why not.
std::string NoDisplayReason(const DisplayEnvironment& env);

}  // namespace kestrow
