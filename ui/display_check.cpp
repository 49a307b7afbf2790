#include "ui/display_check.h"

#include <cstdlib>
#include <string_view>

namespace pendrake {

namespace {

bool IsSet(const char* value) {
  return value != nullptr && *value != '\0';
}

constexpr char kAdvice[] =
    "Run Pendrake from a desktop session, or set QT_QPA_PLATFORM=offscreen to run it "
    "without a screen.";

}  // namespace

DisplayEnvironment CurrentDisplayEnvironment() {
  return {std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")};
}

std::optional<std::string> MissingDisplayMessage(const DisplayEnvironment& env) {
  // QT_QPA_PLATFORM may list fall-backs ("wayland;xcb"); the first decides here.
  std::string_view platform = IsSet(env.qt_qpa_platform) ? env.qt_qpa_platform : "";
  platform = platform.substr(0, platform.find(';'));
  platform = platform.substr(0, platform.find(':'));  // "xcb:option" carries options
  const bool has_x = IsSet(env.display);
  // A Wayland client finds its compositor without WAYLAND_DISPLAY too, so
  // only an X11 start can be judged from the environment.
  const bool has_wayland = IsSet(env.wayland_display);
  if (platform.empty()) {
    if (has_x || has_wayland) {
      return std::nullopt;
    }
    return std::string(
               "Pendrake cannot open its window: no display was found (neither DISPLAY "
               "nor WAYLAND_DISPLAY is set).\n") +
           kAdvice;
  }
  if (platform == "xcb" && !has_x) {
    return std::string(
               "Pendrake cannot open its window: QT_QPA_PLATFORM is xcb but DISPLAY is "
               "not set.\n") +
           kAdvice;
  }
  return std::nullopt;
}

}  // namespace pendrake
