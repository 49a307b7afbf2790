// What the terminal mode is asked to do; read from the program's command line
// (app/command_line.h). Ranges are the dialog's: 1..10 requests, 2..10 s.
#pragma once

#include <cstdint>
#include <string>

namespace pendrake {

struct QueryOptions {
  std::string server;  // a host name or an address of either family
  int requests = 4;
  int period = 2;  // seconds
  std::uint16_t port = 123;
  bool json = false;
};

}  // namespace pendrake
