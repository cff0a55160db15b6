/*
 * Checks the decision, made from environment variables and command-line arguments, whether a
 * window can be opened. WithToolkitOptions first lays Qt's own options over the environment;
 * NoDisplayReason then judges the result and returns an empty string when a window can open, or a
 * one-line refusal otherwise. A table of cases drives both functions together, and a last test
 * checks the same reading from a real argument vector.
 */
#include "app/display_check.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace kestrow {
namespace {

struct DisplayCase {
  const char* name;
  DisplayEnvironment env;                  // QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY
  // The views point at string literals, which live as long as the program, so copying a case is
  // harmless.
  std::vector<std::string_view> arguments;  // the command line after the program's name
  bool canOpen;
  // Left empty, it matches any refusal, since finding an empty string always succeeds; such a case
  // checks only the general wording.
  const char* mention = "";  // what the refusal names
};

class DisplayCheck : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayCheck, SaysWhetherAWindowCanOpen) {
  const DisplayCase& c = GetParam();
  const std::string reason = NoDisplayReason(WithToolkitOptions(c.env, c.arguments));
  // The reason doubles as the verdict: empty means yes. Streaming it shows an unexpected refusal
  // in the failure message.
  EXPECT_EQ(reason.empty(), c.canOpen) << reason;
  if (!reason.empty()) {
    EXPECT_EQ(reason.find('\n'), std::string::npos);  // one line
    EXPECT_NE(reason.find("display"), std::string::npos);
    EXPECT_NE(reason.find(c.mention), std::string::npos) << reason;
  }
}

// Stands for a command line without arguments, leaving the environment alone to decide.
const std::vector<std::string_view> kNone;

// Each case's name becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores. In a list such as "wayland;xcb" one usable platform is enough: DISPLAY
// ":0" serves xcb although wayland has no socket. Options that take a value swallow the next
// argument: in "-qwindowtitle -platform offscreen" the title is "-platform", "offscreen" is left
// as a stray word, and no platform is chosen. "-geometry" takes a value only under xcb, so with
// the offscreen variable set the "-platform xcb" after it does count, and is refused for want of a
// display.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayCheck,
    ::testing::Values(
        DisplayCase{"nothing_set", {"", "", ""}, kNone, false, "neither DISPLAY nor WAYLAND_DISPLAY"},
        DisplayCase{"x11", {"", ":0", ""}, kNone, true},
        DisplayCase{"wayland", {"", "", "wayland-0"}, kNone, true},
        DisplayCase{"offscreen", {"offscreen", "", ""}, kNone, true},
        DisplayCase{"offscreen_with_options", {"offscreen:fontengine=freetype", "", ""}, kNone, true},
        DisplayCase{"minimal", {" minimal ", "", ""}, kNone, true},
        DisplayCase{"xcb_without_display", {"xcb", "", "wayland-0"}, kNone, false, "QT_QPA_PLATFORM=xcb"},
        DisplayCase{"xcb_with_display", {"xcb", ":1", ""}, kNone, true},
        DisplayCase{"wayland_without_socket", {"wayland", ":0", ""}, kNone, false},
        DisplayCase{"fallback_list", {"wayland;xcb", ":0", ""}, kNone, true},
        DisplayCase{"fallback_list_none", {"wayland;xcb", "", ""}, kNone, false},
        DisplayCase{"unknown_platform_left_to_qt", {"someplugin", "", ""}, kNone, true},
        // Qt's own options count as the variables do, and win over them.
        DisplayCase{"platform_option", {"", "", ""}, {"-platform", "offscreen"}, true},
        DisplayCase{"platform_option_two_dashes", {"", "", ""}, {"--platform", "offscreen"}, true},
        DisplayCase{"platform_option_with_options", {"", "", ""}, {"-platform", "offscreen:fontengine=freetype"}, true},
        DisplayCase{"platform_option_fallbacks", {"", "", ""}, {"-platform", "xcb;offscreen"}, true},
        DisplayCase{"platform_option_over_variable", {"offscreen", "", ""}, {"-platform", "xcb"}, false, "-platform xcb"},
        DisplayCase{"platform_option_over_xcb_variable", {"xcb", "", ""}, {"-platform", "minimal"}, true},
        DisplayCase{"last_platform_option_wins", {"", "", ""}, {"-platform", "offscreen", "-platform", "xcb"}, false,
                    "-platform xcb"},
        DisplayCase{"among_other_arguments", {"", "", ""}, {"file", "-platform", "offscreen", "--verbose"}, true},
        DisplayCase{"display_option", {"", "", ""}, {"-display", ":7"}, true},
        DisplayCase{"display_option_two_dashes", {"", "", ""}, {"--display", ":7"}, true},
        DisplayCase{"display_option_for_xcb", {"xcb", "", ""}, {"-display", ":7"}, true},
        DisplayCase{"display_option_after_platform", {"", "", ""}, {"-platform", "xcb", "-display", ":7"}, true},
        DisplayCase{"display_option_not_for_wayland", {"wayland", "", ""}, {"-display", ":7"}, false},
        DisplayCase{"empty_display_option_leaves_variable", {"", ":0", ""}, {"-display", ""}, true},
        DisplayCase{"empty_display_option_gives_none", {"xcb", "", ""}, {"-display", ""}, false},
        DisplayCase{"last_display_option_wins", {"xcb", "", ""}, {"-display", ":7", "-display", ""}, false},
        // What Qt does not take changes nothing.
        DisplayCase{"platform_with_equals_is_not_qts", {"", "", ""}, {"-platform=offscreen"}, false},
        DisplayCase{"display_with_equals_is_not_qts", {"xcb", "", ""}, {"--display=:7"}, false},
        DisplayCase{"unknown_arguments_ignored", {"", "", ""}, {"--help", "offscreen", "-x"}, false},
        DisplayCase{"unknown_arguments_keep_a_display", {"", ":0", ""}, {"--help", "bogus"}, true},
        DisplayCase{"platform_option_without_value", {"", "", ""}, {"-platform"}, false},
        DisplayCase{"display_option_without_value", {"xcb", "", ""}, {"-display"}, false},
        // An option's value is the next argument, also when that looks like an option.
        DisplayCase{"title_takes_the_platform_option", {"", "", ""}, {"-qwindowtitle", "-platform", "offscreen"},
                    false},
        DisplayCase{"theme_takes_the_platform_option", {"", "", ""}, {"-platformtheme", "-platform", "offscreen"},
                    false},
        DisplayCase{"xcb_geometry_takes_the_platform_option", {"", "", ""}, {"-geometry", "-platform", "offscreen"},
                    false},
        DisplayCase{"geometry_is_xcbs_only", {"offscreen", "", ""}, {"-geometry", "-platform", "xcb"}, false,
                    "-platform xcb"},
        DisplayCase{"title_takes_the_display_option", {"xcb", "", ""}, {"-qwindowtitle", "-display", ":7"}, false},
        DisplayCase{"name_takes_the_display_option", {"xcb", "", ""}, {"-name", "-display", ":7"}, false},
        DisplayCase{"empty_platform_option_left_to_qt", {"", "", ""}, {"-platform", ""}, true}),
    [](const ::testing::TestParamInfo<DisplayCase>& param) { return std::string(param.param.name); });

TEST(DisplayCheckFromProcess, ReadsTheToolkitOptionsAfterTheProgramsName) {
  // The program's name is itself spelled "-platform" to prove that it is skipped. Were it read as
  // an option, it would take the second "-platform" as its value, and "xcb" would be a stray word.
  const char* const argv[] = {"-platform", "-platform", "xcb", "-display", ":5", nullptr};
  // The count of 5 leaves out the closing null pointer, as the argc given to main does.
  const DisplayEnvironment env = DisplayEnvironment::FromProcess(5, argv);
  EXPECT_EQ(env.platform, "xcb");
  // Where the platform came from matters for the wording: a refusal names "-platform xcb" or
  // "QT_QPA_PLATFORM=xcb" accordingly.
  EXPECT_TRUE(env.platformFromCommandLine);
  // Options win over variables, so this holds whatever DISPLAY the tests run under.
  EXPECT_EQ(env.display, ":5");
}

}  // namespace
}  // namespace kestrow
