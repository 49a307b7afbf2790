/*
 * Writes one log line per datagram while the trace is on, in the dropped or the taken form
 * depending on whether a drop reason is given.
 */
#include "sntp/datagram_trace.h"

#include <string>

#include "ntp/text_forms.h"
#include "platform/sntp_log.h"

namespace pendrake {

namespace {

const char* StampSourceText(StampSource source) {
  return source == StampSource::kKernel ? "kernel stamp" : "clock read at the read";
}

}  // namespace

void TraceDatagram(const ReceivedDatagram& received, const std::optional<DropReason>& dropped) {
  // Leaves before the address and message strings are built, so a trace that is off costs little
  // more than this test.
  if (!SntpLogEnabled())
    return;
  const std::string from =
      FormatServerAddress(received.sender_address) + ":" + std::to_string(received.sender_port);
  if (dropped) {
    LogSntp("dropped " + std::to_string(received.bytes.size()) + " bytes from " + from + ": " +
            std::string(DropReasonText(*dropped)));
  } else {
    LogSntp("reply from " + from + ", arrival time from the " +
            StampSourceText(received.arrival.source));
  }
}

}  // namespace pendrake
