/*
 * Turns the session's verdict on one datagram into a single log line: the reason for a drop, or
 * the server's header fields and the source of the arrival time.
 */
#include "endpoint/datagram_trace.h"

#include <string>

#include "ntp/text_forms.h"
#include "system/sntp_log.h"

namespace pendrake {

namespace {

const char* StampSourceText(StampSource source) {
  return source == StampSource::kKernel ? "kernel stamp" : "clock read at the read";
}

// The header fields are in seconds and the formatter is given milliseconds, so 0.015 goes in as
// 15.
std::string Milliseconds(double seconds) {
  return FormatResultMilliseconds(seconds * 1000) + " ms";
}

}  // namespace

void TraceDatagram(const ReceivedDatagram& received,
                   const MeasurementSession::ReplyOutcome& outcome) {
  // Tested first so that no text is built while the trace is off.
  if (!SntpLogEnabled())
    return;
  const std::string from = received.sender.ToText();
  // Returning here keeps a dropped datagram, which may have no header, from reaching the
  // dereference below.
  if (outcome.dropped) {
    LogSntp("dropped " + std::to_string(received.bytes.size()) + " bytes from " + from + ": " +
            std::string(DropReasonText(*outcome.dropped)));
    return;
  }
  // A reply is taken only when it held a whole header.
  const NtpHeader& header = *outcome.header;
  LogSntp("reply from " + from + ", stratum " + std::to_string(header.stratum) + ", reference id " +
          ReferenceIdText(header) + ", root delay " + Milliseconds(header.root_delay) +
          ", root dispersion " + Milliseconds(header.root_dispersion) + ", arrival time from the " +
          StampSourceText(received.arrival.source));
}

}  // namespace pendrake
