// One client's NTS state with one server between key exchanges: the keys,
// the cookie jar and the requests still waiting for their replies. What a
// session calls to protect each request and to check each reply; the random
// bytes come from the caller (system/random_bytes.h), so this stays pure.
// A session uses it through NtsAuthenticator (nts/nts_authenticator.h):
//
//   NtsAssociation nts(aead, outcome.keys, outcome.cookies);
//   if (outcome.dates == CertificateDateCheck::kLeftForServerTime)
//     nts.JudgeCertificateDatesAtFirstReply(outcome.verified_path);
//   auto request = nts.BuildRequest(NtsRequestHeader(origin), unique_id, nonce);
//   ... send it; for a reply whose Originate Timestamp matches:
//   NtsReplyCheck check = nts.CheckReply(datagram);
//   if (!check.passed()) trace NtsReplyFailureText(*check.failure);
//   before the next request: if (nts.NeedsKeyExchange()) run one new key exchange.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "nts/aead.h"
#include "nts/certificate_dates.h"
#include "nts/cookie_jar.h"
#include "nts/nts_keys.h"
#include "nts/nts_reply_check.h"
#include "nts/nts_request.h"

namespace pendrake {

class NtsAssociation {
 public:
  // The requests remembered at once; older ones are forgotten, and so are
  // their replies (a session sends at most 10 requests, seconds apart).
  static constexpr std::size_t kMaxWaiting = 16;

  // `aead` must outlive this object.
  NtsAssociation(const Aead& aead, const NtsKeys& keys, std::vector<NtsCookie> cookies);

  // A request with `header` (NtsRequestHeader) and the caller's fresh random
  // `unique_id` and `nonce`, using the oldest cookie; its identifier is
  // remembered until its reply. None when no cookie is left or the AEAD failed.
  std::optional<std::vector<std::uint8_t>> BuildRequest(
      const std::array<std::uint8_t, kNtpPacketLength>& header, const NtsUniqueId& unique_id,
      const NtsNonce& nonce);

  // Checks `reply` against the requests still waiting (kWrongUniqueId when
  // it names none of them). One that passes puts its cookies in the jar and
  // ends its request's wait, so a second copy of it fails. A NAK ends no
  // wait (RFC 8915 section 5.7: anyone who saw the request can forge one),
  // nor does any other failure.
  NtsReplyCheck CheckReply(std::span<const std::uint8_t> reply);

  // The key exchange could not judge its certificates' dates by the local
  // clock: the first reply that passes has them judged by its Transmit
  // Timestamp, the server's authenticated time, before it is passed.
  void JudgeCertificateDatesAtFirstReply(std::vector<CertificateDates> path);
  // Whether certificate dates still wait for the first reply to pass.
  bool certificate_dates_pending() const { return dates_pending_; }
  // The certificate whose dates did not hold the server's time, and that
  // time; none while they did or were not judged here.
  const std::optional<CertificateDateFailure>& certificate_date_failure() const {
    return date_failure_;
  }
  FILETIME certificate_dates_judged_at() const { return dates_judged_at_; }

  std::size_t cookies() const { return jar_.size(); }
  // No cookie is left, or the server answered the last request with a NAK
  // and not with an authentic reply: its keys are of no more use, and one
  // new key exchange is due before the next request. Until one succeeds the
  // cookies left are used.
  bool NeedsKeyExchange() const { return jar_.empty() || nak_; }

 private:
  const Aead& aead_;
  NtsKeys keys_;
  NtsCookieJar jar_;
  std::deque<NtsUniqueId> waiting_;
  bool nak_ = false;
  std::vector<CertificateDates> pending_path_;
  bool dates_pending_ = false;
  std::optional<CertificateDateFailure> date_failure_;
  FILETIME dates_judged_at_{};
};

}  // namespace pendrake
