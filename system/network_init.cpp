#include "system/network_init.h"

namespace pendrake {

namespace {
// Null: the real start-up, which on POSIX has nothing to do.
const BOOL* g_forced_result = nullptr;
}  // namespace

BOOL AfxSocketInit() {
  return g_forced_result != nullptr ? *g_forced_result : TRUE;
}

const BOOL*& ScopedSocketInitResult::Slot() {
  return g_forced_result;
}

}  // namespace pendrake
