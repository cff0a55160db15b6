#include "app/display_check.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

namespace kestrow {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Platforms that draw without a display server.
constexpr std::array<std::string_view, 7> kNoDisplayPlatforms{"offscreen", "minimal",  "minimalegl",  "eglfs",
                                                              "linuxfb",   "vnc",      "vkkhrdisplay"};

bool CanOpen(std::string_view platform, const DisplayEnvironment& env) {
  if (std::find(kNoDisplayPlatforms.begin(), kNoDisplayPlatforms.end(), platform) != kNoDisplayPlatforms.end()) {
    return true;
  }
  if (platform == "xcb") return !env.display.empty();
  if (platform.starts_with("wayland")) return !env.waylandDisplay.empty();
  // A platform this check does not know: Qt decides.
  return true;
}

// Qt reads its options in two rounds. First the start-up, which takes each of these with the next
// argument as its value...
constexpr std::array<std::string_view, 6> kStartUpOptions{"-platformpluginpath", "-platform",     "-platformtheme",
                                                          "-qwindowgeometry",    "-qwindowtitle", "-qwindowicon"};
// ...and these too while the platform named so far is xcb;
constexpr std::array<std::string_view, 3> kStartUpXcbOptions{"-geometry", "-title", "-icon"};
// then the xcb platform, from the arguments left over, these.
constexpr std::array<std::string_view, 3> kXcbOptions{"-display", "-name", "-visual"};

// The platform Qt starts when nothing names one.
constexpr std::string_view kDefaultPlatform = "xcb";

template <std::size_t N>
bool OneOf(const std::array<std::string_view, N>& options, std::string_view arg) {
  return std::find(options.begin(), options.end(), arg) != options.end();
}

// Qt takes "--platform" for "-platform", and so for every option.
std::string_view SingleDash(std::string_view arg) {
  if (arg.starts_with("--")) arg.remove_prefix(1);
  return arg;
}

// Qt's start-up round: takes out its options with their values (a platform named becomes the
// environment's) and gives back the other arguments in order. An option without a value is
// dropped.
std::vector<std::string_view> TakeStartUpOptions(DisplayEnvironment& env, const std::vector<std::string_view>& arguments) {
  std::string platformSoFar = env.platform.empty() ? std::string(kDefaultPlatform) : env.platform;
  std::vector<std::string_view> left;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view arg = SingleDash(arguments[i]);
    const bool takesValue =
        arg.starts_with('-') && (OneOf(kStartUpOptions, arg) ||
                                 (platformSoFar.starts_with("xcb") && OneOf(kStartUpXcbOptions, arg)));
    if (!takesValue) {
      left.push_back(arguments[i]);
      continue;
    }
    if (++i >= arguments.size()) break;
    if (arg == "-platform") {
      platformSoFar = std::string(arguments[i]);
      env.platform = platformSoFar;
      env.platformFromCommandLine = true;
    }
  }
  return left;
}

// The xcb platform's round over what the start-up left. An option at the very end, without a
// value, stays an argument; an empty display name leaves DISPLAY in force.
void TakeXcbOptions(DisplayEnvironment& env, const std::vector<std::string_view>& left) {
  std::string_view display;
  for (std::size_t i = 0; i + 1 < left.size(); ++i) {
    const std::string_view arg = SingleDash(left[i]);
    if (!arg.starts_with('-') || !OneOf(kXcbOptions, arg)) continue;
    ++i;
    if (arg == "-display") display = left[i];
  }
  if (!display.empty()) env.display = std::string(display);
}

}  // namespace

DisplayEnvironment DisplayEnvironment::FromProcess(int argc, const char* const* argv) {
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr) arguments.emplace_back(argv[i]);
  }
  return WithToolkitOptions(DisplayEnvironment{Env("QT_QPA_PLATFORM"), Env("DISPLAY"), Env("WAYLAND_DISPLAY")},
                            arguments);
}

DisplayEnvironment WithToolkitOptions(DisplayEnvironment env, const std::vector<std::string_view>& arguments) {
  TakeXcbOptions(env, TakeStartUpOptions(env, arguments));
  return env;
}

std::string NoDisplayReason(const DisplayEnvironment& env) {
  const std::string_view platforms = Trimmed(env.platform);
  // "-platform ''" names no plugin at all: Qt says so itself.
  if (platforms.empty() && env.platformFromCommandLine) return {};
  if (platforms.empty()) {
    if (!env.display.empty() || !env.waylandDisplay.empty()) return {};
    return "kestrow: cannot open a window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  }
  // "wayland;xcb" tries each in turn; "xcb:option=value" carries options after the name.
  std::string_view rest = platforms;
  while (true) {
    const std::size_t end = rest.find(';');
    std::string_view entry = Trimmed(rest.substr(0, end));
    entry = Trimmed(entry.substr(0, entry.find(':')));
    if (!entry.empty() && CanOpen(entry, env)) return {};
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  const std::string named = env.platformFromCommandLine ? "-platform " : "QT_QPA_PLATFORM=";
  return "kestrow: cannot open a window: no display for " + named + std::string(platforms) +
         " (set DISPLAY or WAYLAND_DISPLAY as that platform needs)";
}

}  // namespace kestrow
