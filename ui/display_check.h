// Whether a Qt program can open its windows here. Without a display Qt stops
// with a terse fatal error; the program tells the user what to do instead.
#pragma once

#include <optional>
#include <string>

namespace pendrake {

struct DisplayEnvironment {
  const char* qt_qpa_platform;  // QT_QPA_PLATFORM, or null when unset
  const char* display;          // DISPLAY
  const char* wayland_display;  // WAYLAND_DISPLAY
};

DisplayEnvironment CurrentDisplayEnvironment();

// A message for the user when the chosen (or default) platform needs a display
// server that the environment names none of; nothing when the program can start.
std::optional<std::string> MissingDisplayMessage(const DisplayEnvironment& env);

}  // namespace pendrake
