/*
 * Turns a session's plain header into a protected request, and the association's finding on a
 * reply into the session's own verdict. Each call replaces the failure reason kept from the one
 * before.
 */
#include "nts/nts_authenticator.h"

#include "nts/nts_request.h"

namespace pendrake {

std::optional<std::vector<std::uint8_t>> NtsAuthenticator::Protect(
    const std::array<std::uint8_t, kNtpPacketLength>& header) {
  protect_failure_.reset();
  NtsUniqueId unique_id;
  NtsNonce nonce;
  // An empty RandomFill would throw when called, so it is tested first.
  if (!random_ || !random_(unique_id) || !random_(nonce)) {
    protect_failure_ = ProtectFailure::kNoRandomBytes;
    return std::nullopt;
  }
  // BuildRequest returns none both for an empty jar and for a failed cipher; testing the jar here
  // leaves only the cipher to blame below.
  if (association_->cookies() == 0) {
    protect_failure_ = ProtectFailure::kNoCookie;
    return std::nullopt;
  }
  std::array<std::uint8_t, kNtpPacketLength> versioned = header;
  versioned[0] = kNtsRequestFirstByte;
  std::optional<std::vector<std::uint8_t>> request =
      association_->BuildRequest(versioned, unique_id, nonce);
  if (!request)
    protect_failure_ = ProtectFailure::kCipherFailed;
  return request;
}

ReplyAuthenticity NtsAuthenticator::Check(std::span<const std::uint8_t> datagram) {
  const NtsReplyCheck check = association_->CheckReply(datagram);
  last_failure_ = check.failure;
  if (check.passed())
    return ReplyAuthenticity::kAuthentic;
  return check.failure == NtsReplyFailure::kNtsNak ? ReplyAuthenticity::kNak
                                                   : ReplyAuthenticity::kNotAuthentic;
}

}  // namespace pendrake
