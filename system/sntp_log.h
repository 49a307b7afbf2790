// The SNTP client's trace: every datagram it drops and why, and where each
// arrival time came from. Silent unless switched on, for example with
// QT_LOGGING_RULES="pendrake.sntp.debug=true".
#pragma once

#include <string_view>

namespace pendrake {

// Whether the trace is switched on; ask before building a message.
bool SntpLogEnabled();

// One line of the trace.
void LogSntp(std::string_view message);

}  // namespace pendrake
