// A server's side of an NTS-protected NTP exchange, for the tests and the
// fuzzer: a reply as RFC 8915 has the server make it (the header, the
// request's Unique Identifier, then the NTS Authenticator whose ciphertext
// holds the new cookies as NTS Cookie fields), sealed with the real AEAD and
// the server-to-client key. Parts can be left out or changed to make the
// replies a client must refuse.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "nts/aead.h"
#include "nts/nts_keys.h"
#include "nts/nts_request.h"

namespace pendrake {

struct NtsReplyParts {
  // Version 4, server mode, stratum 2, reference "LOCL", timestamps set.
  std::array<std::uint8_t, 48> header = DefaultHeader();
  std::optional<NtsUniqueId> unique_id;  // none: no Unique Identifier field
  std::vector<NtsCookie> cookies;        // each an NTS Cookie field inside the ciphertext
  // When set, the ciphertext's plaintext instead of the cookie fields.
  std::optional<std::vector<std::uint8_t>> plaintext;
  bool authenticator = true;  // false: no NTS Authenticator field
  NtsNonce nonce{};

  static std::array<std::uint8_t, 48> DefaultHeader();
};

// Where the parts of a reply made here lie, for tests that damage one.
inline constexpr std::size_t kReplyUniqueIdBody = 48 + 4;    // with a Unique Identifier
inline constexpr std::size_t kReplyAuthenticator = 48 + 36;  // its field, after that identifier
inline constexpr std::size_t kReplyNonceLength = kReplyAuthenticator + 4;
inline constexpr std::size_t kReplyCiphertextLength = kReplyAuthenticator + 6;
inline constexpr std::size_t kReplyNonce = kReplyAuthenticator + 8;
inline constexpr std::size_t kReplyTag = kReplyNonce + 16;

std::vector<std::uint8_t> MakeNtsReply(const NtsReplyParts& parts, const NtsKey& server_to_client,
                                       const Aead& aead);

// A cookie of `length` bytes, each `fill`.
NtsCookie TestCookie(std::uint8_t fill, std::size_t length = 100);

// The Unique Identifier a request made by nts/ carries.
NtsUniqueId UniqueIdOfRequest(std::span<const std::uint8_t> request);

}  // namespace pendrake
