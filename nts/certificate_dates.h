// The dates of a key-exchange server's certificate chain, and when they can
// be judged. A clock that reads before Pendrake's anchor (2026-06-04
// 06:40:31 UTC) is certainly wrong (a board without a battery boots in
// 1970), and is exactly the clock NTS is asked to set: judged by it, every
// certificate would be "not yet valid". So the key exchange checks the chain
// and the name without dates, always records the chain's window, and judges
// the dates by the local clock only when that clock is plausible; otherwise
// the caller judges them later by the server's authenticated time.
#pragma once

#include <cstdint>

#include "base/file_time.h"

namespace pendrake {

// Where every certificate of a chain is valid: the latest notBefore and the
// earliest notAfter, in seconds since 1970-01-01 00:00:00 UTC as
// certificates hold them.
struct CertificateWindow {
  std::int64_t not_before = 0;
  std::int64_t not_after = 0;

  friend bool operator==(const CertificateWindow&, const CertificateWindow&) = default;
};

// `window` narrowed by one more certificate's dates.
CertificateWindow NarrowCertificateWindow(const CertificateWindow& window, std::int64_t not_before,
                                          std::int64_t not_after);

enum class CertificateDateVerdict { kWithin, kNotYetValid, kExpired };

// Whether the instant `at` lies in `window`, both ends included. For the
// later check, `at` is the server's authenticated time (its Transmit
// Timestamp through NtpToFileTime).
CertificateDateVerdict JudgeCertificateDates(const CertificateWindow& window, FILETIME at);

// Whether a local clock that reads `now` may judge certificate dates: not
// before the anchor.
bool ClockMayJudgeCertificateDates(FILETIME now);

}  // namespace pendrake
