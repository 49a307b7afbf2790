// Whether a reply to an NTS request is the server's, and the cookies it
// brings (RFC 8915 section 5.7): the Unique Identifier echoes the request's,
// the NTS Authenticator is there and is the last field, its lengths fit and
// its nonce is not empty (checked before any cipher call: SIV
// implementations abort the process on an empty nonce, on decryption too),
// its tag verifies over everything before it with the server-to-client key,
// and its ciphertext opens into fields with at least one cookie. Pure: the
// cipher is handed in.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "nts/aead.h"
#include "nts/nts_keys.h"
#include "nts/nts_request.h"
#include "sntp/ntp_packet.h"

namespace pendrake {

enum class NtsReplyFailure {
  kShorterThanHeader,     // under 48 bytes
  kBadExtensionField,     // a field runs past the end, or its length is below 16 or not whole words
  kMissingUniqueId,       // no Unique Identifier
  kWrongUniqueId,         // a Unique Identifier that is not the request's
  kNtsNak,                // the Kiss-o'-Death NTSN: the server could not use the cookie
  kMissingAuthenticator,  // no NTS Authenticator
  kAuthenticatorNotLast,  // a field follows the NTS Authenticator
  kBadAuthenticatorLengths,  // its nonce and ciphertext lengths run past the field
  kZeroLengthNonce,          // its nonce is empty
  kShortCiphertext,          // its ciphertext is shorter than a tag
  kNotAuthentic,             // the tag does not verify
  kBadEncryptedFields,       // the ciphertext opens into something that is no extension fields
  kNoCookie,                 // no cookie this client can carry among them
};

// The failure in one English line without a full stop, for the datagram trace.
std::string_view NtsReplyFailureText(NtsReplyFailure failure);

struct NtsReplyCheck {
  std::optional<NtsReplyFailure> failure;  // none: the reply is the server's
  std::vector<NtsCookie> cookies;          // when it is: 1 to 8 new cookies

  bool passed() const { return !failure.has_value(); }
};

// The Kiss-o'-Death NTSN: stratum 0 and the reference id "NTSN". The caller
// answers it with one new key exchange.
bool IsNtsNak(const NtpHeader& header);

// Checks `reply` against the request that carried `unique_id`. kNtsNak only
// when the reply echoes that identifier and carries no authenticator: an
// off-path sender cannot make a client drop its keys.
NtsReplyCheck CheckNtsReply(std::span<const std::uint8_t> reply, const NtsUniqueId& unique_id,
                            const NtsKey& server_to_client, const Aead& aead);

}  // namespace pendrake
