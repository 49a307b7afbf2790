#include "nts/nts_association.h"

#include <algorithm>
#include <utility>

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
  // Only the server's own answer ends a wait: a forged datagram that copies
  // the identifier must not shut out the real reply.
  if (waiting == waiting_.end() || !(check.passed() || check.failure == NtsReplyFailure::kNtsNak))
    return check;
  waiting_.erase(waiting);
  nak_ = nak_ || check.failure == NtsReplyFailure::kNtsNak;
  for (NtsCookie& cookie : check.cookies)
    jar_.Put(std::move(cookie));
  return check;
}

}  // namespace pendrake
