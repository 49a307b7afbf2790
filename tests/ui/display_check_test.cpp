// The check that a display can be reached before any widget is made.
#include "ui/display_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace pendrake {

namespace {

struct DisplayCase {
  // Doubles as the suffix of the test's name, so it must be unique and hold only letters, digits
  // or underscores.
  const char* name;
  DisplayEnvironment env;
  bool refused;
};

// GoogleTest finds this by argument-dependent lookup and prints the name when a case fails,
// instead of the struct's bytes.
void PrintTo(const DisplayCase& c, std::ostream* out) {
  *out << c.name;
}

class DisplayCheckTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayCheckTest, RefusesOnlyWhereNoDisplayCanBeReached) {
  const std::optional<std::string> message = MissingDisplayMessage(GetParam().env);
  EXPECT_EQ(message.has_value(), GetParam().refused);
  // Accepted cases have no message to look into; a refusal must name the setting that runs without
  // a display.
  if (message) {
    EXPECT_THAT(*message, ::testing::HasSubstr("QT_QPA_PLATFORM=offscreen"));
  }
}

// An empty display counts as none. A platform named first outweighs the displays: xcb is refused
// though wayland-0 is there, while wayland;xcb passes with neither display set.
INSTANTIATE_TEST_SUITE_P(
    Environments, DisplayCheckTest,
    ::testing::Values(DisplayCase{"Nothing", {nullptr, nullptr, nullptr}, true},
                      DisplayCase{"EmptyDisplay", {nullptr, "", nullptr}, true},
                      DisplayCase{"X11", {nullptr, ":0", nullptr}, false},
                      DisplayCase{"Wayland", {nullptr, nullptr, "wayland-0"}, false},
                      DisplayCase{"Offscreen", {"offscreen", nullptr, nullptr}, false},
                      DisplayCase{"XcbWithoutDisplay", {"xcb", nullptr, "wayland-0"}, true},
                      DisplayCase{"XcbWithOptions", {"xcb:nograb", ":1", nullptr}, false},
                      DisplayCase{"WaylandFirst", {"wayland;xcb", nullptr, nullptr}, false}),
    [](const ::testing::TestParamInfo<DisplayCase>& info) { return info.param.name; });

}  // namespace

}  // namespace pendrake
