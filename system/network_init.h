// The socket library's start-up. POSIX sockets need no start-up, so the real
// step always succeeds; tests make it fail to follow the program's failure path.
#pragma once

#include "system/scoped_replacement.h"
#include "system/window_message.h"

namespace pendrake {

// Nonzero when the process may use sockets.
BOOL AfxSocketInit();

// Makes AfxSocketInit return `result` for the lifetime of this object.
class ScopedSocketInitResult {
 public:
  explicit ScopedSocketInitResult(BOOL result) : result_(result), install_(result_) {}

 private:
  static const BOOL*& Slot();

  const BOOL result_;
  ScopedReplacement<const BOOL, Slot> install_;
};

}  // namespace pendrake
