// The client's trace of every datagram the endpoint hands over: a dropped one
// with its size, its sender and the reason, a taken one with its sender and
// where its arrival time came from. Written only while the trace is switched
// on (platform/sntp_log.h).
#pragma once

#include <optional>

#include "sntp/reply_evaluation.h"
#include "sntp/udp_socket.h"

namespace pendrake {

// `dropped` is the session's reason for dropping `received`; none when it was taken.
void TraceDatagram(const ReceivedDatagram& received, const std::optional<DropReason>& dropped);

}  // namespace pendrake
