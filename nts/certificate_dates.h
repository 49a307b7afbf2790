// The dates of a key-exchange server's certificate chain, and when they can
// be judged. A clock that reads before Pendrake's anchor (2026-06-04
// 06:40:31 UTC) is certainly wrong (a board without a battery boots in
// 1970), and is exactly the clock NTS is asked to set: judged by it, every
// certificate would be "not yet valid". Nor can a clock that reads before
// the chain's window tell a certificate not yet valid from its own
// slowness (a clock 200 days slow meets a certificate renewed last month).
// So the key exchange checks the chain and the name without dates, always
// records the chain's window, and judges the dates by the local clock only
// when that clock may judge them; otherwise the caller judges them later by
// the server's authenticated time. A clock past the window's end is judged:
// the expired certificate is refused at once, as any client refuses it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// Whether a local clock that reads `now` may judge the dates of a chain
// valid over `window`: not before the anchor, and not before the window.
bool ClockMayJudgeCertificateDates(FILETIME now, const CertificateWindow& window);

// One certificate of the path the TLS library verified, from the server's
// own to the trusted root, with the name a user can look it up by.
struct CertificateDates {
  std::string subject;  // its distinguished name, "CN=ntp.example.org"
  std::int64_t not_before = 0;
  std::int64_t not_after = 0;

  friend bool operator==(const CertificateDates&, const CertificateDates&) = default;
};

// The window where every certificate of `path` is valid; none for an empty
// path or one whose dates cannot hold any instant (a notBefore after a
// notAfter, here or between two of them).
std::optional<CertificateWindow> PathWindow(std::span<const CertificateDates> path);

struct CertificateDateFailure {
  CertificateDateVerdict verdict = CertificateDateVerdict::kWithin;  // never kWithin
  CertificateDates certificate;                                      // the first that fails
};

// The first certificate of `path` whose dates do not hold `at`; none when
// every one does.
std::optional<CertificateDateFailure> JudgePathDates(std::span<const CertificateDates> path,
                                                     FILETIME at);

// "the certificate CN=ntske.test expired at 2026-06-01T00:00:00Z, before
// 2026-12-17T04:00:06Z", with `at` as the time it was judged by.
std::string CertificateDateFailureText(const CertificateDateFailure& failure, FILETIME at);

}  // namespace pendrake
