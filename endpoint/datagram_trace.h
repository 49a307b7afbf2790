// The client's trace of every datagram the endpoint hands over: a dropped one
// with its size, its sender and the reason; a taken one with its sender, what
// its header says of the server (stratum, reference id, root delay and
// dispersion) and where its arrival time came from. Written only while the
// trace is switched on (system/sntp_log.h).
#pragma once

#include "sntp/measurement_session.h"
#include "sntp/received_datagram.h"

namespace pendrake {

// `outcome` is what the session made of `received`.
void TraceDatagram(const ReceivedDatagram& received,
                   const MeasurementSession::ReplyOutcome& outcome);

}  // namespace pendrake
