// An X server of the benchmark's own, so that the shipped program can be run
// as a user runs it, on a real X server: Xvfb, on a display number it picks
// itself, reachable only through its local socket (no TCP).
#pragma once

#include <string>

namespace pendrake {

class XvfbDisplay {
 public:
  XvfbDisplay() = default;
  // Stops the server by its pid.
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // Starts Xvfb and waits (up to 10 s) until it takes clients. Empty on
  // success, otherwise why it did not start.
  std::string Start();
  // The display's name for DISPLAY, such as ":1".
  const std::string& name() const { return name_; }

 private:
  int pid_ = -1;
  std::string name_;
};

}  // namespace pendrake
