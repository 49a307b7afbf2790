#include "nts/nts_association.h"

#include <algorithm>
#include <utility>

#include "ntp/ntp_time.h"

namespace pendrake {

NtsAssociation::NtsAssociation(const Aead& aead, const NtsKeys& keys,
                               std::vector<NtsCookie> cookies)
    : aead_(aead), keys_(keys) {
  for (NtsCookie& cookie : cookies)
    jar_.Put(std::move(cookie));
}

std::optional<std::vector<std::uint8_t>> NtsAssociation::BuildRequest(
    const std::array<std::uint8_t, kNtpPacketLength>& header, const NtsUniqueId& unique_id,
    const NtsNonce& nonce) {
  const std::optional<NtsCookie> cookie = jar_.Take();
  if (!cookie)
    return std::nullopt;
  // A NAK answered an earlier request; this one tries the cookies again.
  nak_ = false;
  const NtsRequestParts parts{
      .header = header,
      .unique_id = unique_id,
      .cookie = *cookie,
      .placeholders = NtsPlaceholdersFor(jar_.size(), cookie->size()),
      .nonce = nonce,
      .client_to_server = keys_.client_to_server,
  };
  std::optional<std::vector<std::uint8_t>> request = BuildNtsRequest(parts, aead_);
  if (request) {
    if (waiting_.size() == kMaxWaiting)
      waiting_.pop_front();
    waiting_.push_back(unique_id);
  }
  return request;
}

NtsReplyCheck NtsAssociation::CheckReply(std::span<const std::uint8_t> reply) {
  NtsReplyCheck check{NtsReplyFailure::kWrongUniqueId, {}};
  auto waiting = waiting_.begin();
  for (; waiting != waiting_.end(); ++waiting) {
    check = CheckNtsReply(reply, *waiting, keys_.server_to_client, aead_);
    if (check.failure != NtsReplyFailure::kWrongUniqueId)
      break;
  }
  if (waiting == waiting_.end())
    return check;
  // A NAK is unprotected: it may say the keys are of no more use, but only
  // the server's own answer ends a wait, so a forged datagram that copies
  // the identifier cannot shut out the real reply.
  if (check.failure == NtsReplyFailure::kNtsNak)
    nak_ = true;
  if (!check.passed())
    return check;
  waiting_.erase(waiting);
  nak_ = false;
  for (NtsCookie& cookie : check.cookies)
    jar_.Put(std::move(cookie));
  if (dates_pending_) {
    dates_pending_ = false;
    NtpToFileTime(ReadNtpHeader(reply)->transmit, dates_judged_at_);
    date_failure_ = JudgePathDates(pending_path_, dates_judged_at_);
  }
  return check;
}

void NtsAssociation::JudgeCertificateDatesAtFirstReply(std::vector<CertificateDates> path) {
  pending_path_ = std::move(path);
  dates_pending_ = true;
  date_failure_.reset();
}

}  // namespace pendrake
