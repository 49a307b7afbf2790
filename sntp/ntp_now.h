// The clock read as an NTP timestamp: where ntp/'s pure arithmetic meets the
// installed clock source.
#pragma once

#include "ntp/ntp_timestamp.h"
#include "platform/file_time.h"

namespace pendrake {

// What NowAsNtp read and made of it.
struct NtpNow {
  NtpTimestamp ntp;
  FILETIME read;  // the clock reading the timestamp was made from
};

// Reads the clock once (GetSystemTimeAsFileTime) and returns the reading with
// its NTP form, as FileTimeToNtp gives it.
NtpNow NowAsNtp();

}  // namespace pendrake
