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

}  // namespace

DisplayEnvironment DisplayEnvironment::FromProcess() {
  return DisplayEnvironment{Env("QT_QPA_PLATFORM"), Env("DISPLAY"), Env("WAYLAND_DISPLAY")};
}

std::string NoDisplayReason(const DisplayEnvironment& env) {
  const std::string_view platforms = Trimmed(env.platform);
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
  return "kestrow: cannot open a window: no display for QT_QPA_PLATFORM=" + std::string(platforms) +
         " (set DISPLAY or WAYLAND_DISPLAY as that platform needs)";
}

}  // namespace kestrow
