#include "nts/certificate_dates.h"

#include <algorithm>

#include "ntp/ntp_anchor.h"

namespace pendrake {

namespace {

// The whole seconds since 1970 of `ft` (floored); a file time fits easily.
std::int64_t UnixSeconds(FILETIME ft) {
  return static_cast<std::int64_t>(FileTimeValue(ft) / kTicksPerSecond) - kSecondsFrom1601To1970;
}

}  // namespace

CertificateWindow NarrowCertificateWindow(const CertificateWindow& window, std::int64_t not_before,
                                          std::int64_t not_after) {
  return {std::max(window.not_before, not_before), std::min(window.not_after, not_after)};
}

CertificateDateVerdict JudgeCertificateDates(const CertificateWindow& window, FILETIME at) {
  const std::int64_t seconds = UnixSeconds(at);
  if (seconds < window.not_before)
    return CertificateDateVerdict::kNotYetValid;
  if (seconds > window.not_after)
    return CertificateDateVerdict::kExpired;
  return CertificateDateVerdict::kWithin;
}

bool ClockMayJudgeCertificateDates(FILETIME now) {
  return FileTimeValue(now) >= NtpAnchor::kFileTime;
}

}  // namespace pendrake
