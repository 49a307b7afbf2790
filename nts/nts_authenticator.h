// Network Time Security as a session's request authenticator: each request
// carries a fresh Unique Identifier, nonce and cookie of the association,
// and a reply passes only when the association finds it the server's. The
// random bytes come from the caller, so this stays pure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "nts/nts_association.h"
#include "nts/nts_reply_check.h"
#include "sntp/request_authenticator.h"

namespace pendrake {

// Fills its argument with unpredictable bytes; false when it cannot.
using RandomFill = std::function<bool(std::span<std::uint8_t>)>;

class NtsAuthenticator final : public RequestAuthenticator {
 public:
  // `association` must outlive this object, or be replaced first.
  NtsAuthenticator(NtsAssociation& association, RandomFill random)
      : association_(&association), random_(std::move(random)) {}

  // After a new key exchange: the requests from now on use `association`.
  void Use(NtsAssociation& association) { association_ = &association; }
  NtsAssociation& association() const { return *association_; }

  // Version 4, a fresh Unique Identifier and nonce, the oldest cookie; none
  // without random bytes or a cookie.
  std::optional<std::vector<std::uint8_t>> Protect(
      const std::array<std::uint8_t, kNtpPacketLength>& header) override;
  ReplyAuthenticity Check(std::span<const std::uint8_t> datagram) override;

  // Why the last datagram checked was not passed; none when it was.
  const std::optional<NtsReplyFailure>& last_failure() const { return last_failure_; }
  // Why the last request could not be protected; none when it was.
  enum class ProtectFailure { kNoRandomBytes, kNoCookie, kCipherFailed };
  const std::optional<ProtectFailure>& protect_failure() const { return protect_failure_; }

 private:
  NtsAssociation* association_;
  RandomFill random_;
  std::optional<NtsReplyFailure> last_failure_;
  std::optional<ProtectFailure> protect_failure_;
};

}  // namespace pendrake
