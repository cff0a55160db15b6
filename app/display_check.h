#pragma once
// Whether a window can be opened at all. Without a display Qt aborts inside QApplication's
// constructor, so the program asks first and says why not in one line.

#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

struct DisplayEnvironment {
  std::string platform;        // QT_QPA_PLATFORM or -platform, possibly "name:options" or "a;b" (fallbacks)
  std::string display;         // DISPLAY, or -display for the xcb platform
  std::string waylandDisplay;  // WAYLAND_DISPLAY
  bool platformFromCommandLine = false;  // the platform came from -platform, not QT_QPA_PLATFORM

  // The environment, then the toolkit's own options among the arguments (argv[0] is skipped).
  static DisplayEnvironment FromProcess(int argc, const char* const* argv);
};

// The environment as Qt sees it once it has read its own options from the command line
// (`arguments` without the program's name): "-platform NAME" and "--platform NAME" replace
// QT_QPA_PLATFORM, "-display NAME" and "--display NAME" replace DISPLAY; the last of each wins.
// An option's value is the next argument, whatever it looks like. The options Qt reads with a
// value of their own ("-qwindowtitle TEXT", ...) take theirs, so "-qwindowtitle -platform" is a
// title. Any other argument, "-platform=NAME" among them, is not Qt's and changes nothing.
DisplayEnvironment WithToolkitOptions(DisplayEnvironment env, const std::vector<std::string_view>& arguments);

// Empty when a window can be opened; otherwise one line (without a newline) saying why not.
std::string NoDisplayReason(const DisplayEnvironment& env);

}  // namespace kestrow
