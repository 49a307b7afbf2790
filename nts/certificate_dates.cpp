/*
 * Compares certificate dates with clock readings in whole Unix seconds, both ends included.
 * PathWindow folds a chain into one window through NarrowCertificateWindow, and
 * ClockMayJudgeCertificateDates decides from such a window whether the local clock counts.
 * JudgePathDates tests the certificates one at a time instead, so that a failure names its
 * certificate, and CertificateDateFailureText puts that failure into words.
 */
#include "nts/certificate_dates.h"

#include <algorithm>

#include "ntp/ntp_anchor.h"
#include "ntp/ntp_time.h"
#include "ntp/text_forms.h"

namespace pendrake {

namespace {

// The whole seconds since 1970 of `ft` (floored); a file time fits easily.
std::int64_t UnixSeconds(FILETIME ft) {
  // Dividing before subtracting floors times before 1970 too: half a second before 1970 gives -1,
  // not 0.
  return static_cast<std::int64_t>(FileTimeValue(ft) / kTicksPerSecond) - kSecondsFrom1601To1970;
}

FILETIME FileTimeOfUnix(std::int64_t seconds) {
  // A date before 1601 is held at file time 0; a negative count would wrap when made unsigned.
  return MakeFileTime(
      static_cast<std::uint64_t>(std::max<std::int64_t>(seconds + kSecondsFrom1601To1970, 0)) *
      kTicksPerSecond);
}

// RFC 3339 UTC to the second, as certificates give their dates.
std::string SecondsText(FILETIME at) {
  // `at` serves as its own era reference, so dates beyond the 2036 wrap keep their year.
  std::string text = FormatRfc3339(FileTimeToNtp(at), at);
  if (const std::size_t dot = text.find('.'); dot != std::string::npos)
    text = text.substr(0, dot) + "Z";
  return text;
}

std::string UnixText(std::int64_t seconds) {
  return SecondsText(FileTimeOfUnix(seconds));
}

}  // namespace

CertificateWindow NarrowCertificateWindow(const CertificateWindow& window, std::int64_t not_before,
                                          std::int64_t not_after) {
  return {std::max(window.not_before, not_before), std::min(window.not_after, not_after)};
}

CertificateDateVerdict JudgeCertificateDates(const CertificateWindow& window, FILETIME at) {
  const std::int64_t seconds = UnixSeconds(at);
  // The reading is floored: with not_after = 100, a clock at 100.9 s is still within.
  if (seconds < window.not_before)
    return CertificateDateVerdict::kNotYetValid;
  if (seconds > window.not_after)
    return CertificateDateVerdict::kExpired;
  return CertificateDateVerdict::kWithin;
}

bool ClockMayJudgeCertificateDates(FILETIME now, const CertificateWindow& window) {
  return FileTimeValue(now) >= NtpAnchor::kFileTime &&
         JudgeCertificateDates(window, now) != CertificateDateVerdict::kNotYetValid;
}

std::optional<CertificateWindow> PathWindow(std::span<const CertificateDates> path) {
  if (path.empty())
    return std::nullopt;
  // Starts at the widest window, so the first certificate sets both ends; an empty path would keep
  // it, hence the check above.
  CertificateWindow window{INT64_MIN, INT64_MAX};
  for (const CertificateDates& certificate : path)
    window = NarrowCertificateWindow(window, certificate.not_before, certificate.not_after);
  if (window.not_before > window.not_after)
    return std::nullopt;
  return window;
}

std::optional<CertificateDateFailure> JudgePathDates(std::span<const CertificateDates> path,
                                                     FILETIME at) {
  for (const CertificateDates& certificate : path) {
    const CertificateDateVerdict verdict =
        JudgeCertificateDates({certificate.not_before, certificate.not_after}, at);
    if (verdict != CertificateDateVerdict::kWithin)
      return CertificateDateFailure{verdict, certificate};
  }
  return std::nullopt;
}

std::string CertificateDateFailureText(const CertificateDateFailure& failure, FILETIME at) {
  const std::string at_text = SecondsText(at);
  const CertificateDates& certificate = failure.certificate;
  // Any verdict but kExpired is worded as not yet valid, so kWithin must not come in.
  return "the certificate " + certificate.subject +
         (failure.verdict == CertificateDateVerdict::kExpired
              ? " expired at " + UnixText(certificate.not_after) + ", before " + at_text
              : " is valid only from " + UnixText(certificate.not_before) + ", after " + at_text);
}

}  // namespace pendrake
