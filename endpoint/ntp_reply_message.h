// The window message by which the UDP endpoint tells the main window that a
// datagram has been read. WPARAM is 0; LPARAM points to the ReceivedDatagram
// (endpoint/udp_socket.h), valid only while the message is handled. The
// handler returns 0.
#pragma once

#include "system/window_message.h"

namespace pendrake {

inline constexpr UINT WM_NTP_REPLY = WM_USER + 0x1001;
static_assert(WM_NTP_REPLY == 0x1401);

}  // namespace pendrake
