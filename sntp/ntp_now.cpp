/*
 * Reads the clock once, so both returned forms name the same instant.
 */
#include "sntp/ntp_now.h"

#include "ntp/ntp_time.h"
#include "platform/clock.h"

namespace pendrake {

NtpNow NowAsNtp() {
  const FILETIME read = GetSystemTimeAsFileTime();
  return NtpNow{FileTimeToNtp(read), read};
}

}  // namespace pendrake
