#include "app/display_check.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

struct DisplayCase {
  const char* name;
  DisplayEnvironment env;
  bool canOpen;
};

class DisplayCheck : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayCheck, SaysWhetherAWindowCanOpen) {
  const std::string reason = NoDisplayReason(GetParam().env);
  EXPECT_EQ(reason.empty(), GetParam().canOpen) << reason;
  if (!reason.empty()) {
    EXPECT_EQ(reason.find('\n'), std::string::npos);  // one line
    EXPECT_NE(reason.find("display"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayCheck,
    ::testing::Values(DisplayCase{"nothing_set", {"", "", ""}, false},
                      DisplayCase{"x11", {"", ":0", ""}, true},
                      DisplayCase{"wayland", {"", "", "wayland-0"}, true},
                      DisplayCase{"offscreen", {"offscreen", "", ""}, true},
                      DisplayCase{"offscreen_with_options", {"offscreen:fontengine=freetype", "", ""}, true},
                      DisplayCase{"minimal", {" minimal ", "", ""}, true},
                      DisplayCase{"xcb_without_display", {"xcb", "", "wayland-0"}, false},
                      DisplayCase{"xcb_with_display", {"xcb", ":1", ""}, true},
                      DisplayCase{"wayland_without_socket", {"wayland", ":0", ""}, false},
                      DisplayCase{"fallback_list", {"wayland;xcb", ":0", ""}, true},
                      DisplayCase{"fallback_list_none", {"wayland;xcb", "", ""}, false},
                      DisplayCase{"unknown_platform_left_to_qt", {"someplugin", "", ""}, true}),
    [](const ::testing::TestParamInfo<DisplayCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kestrow
