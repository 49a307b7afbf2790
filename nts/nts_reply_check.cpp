/*
 * Decides whether a datagram answers an NTS request and takes the new cookies out of it.
 * CheckNtsReply walks the plain extension fields, holds each identifier to the request's and
 * remembers the authenticator, which OpenAuthenticator then measures, verifies and decrypts. The
 * first check to fail ends the work with its reason and no cookies. A NAK is reported without any
 * tag having been verified.
 */
#include "nts/nts_reply_check.h"

#include <algorithm>

#include "nts/big_endian.h"
#include "nts/extension_fields.h"
#include "nts/nts_ke_records.h"

namespace pendrake {

namespace {

constexpr std::size_t kAuthenticatorHeaderLength = 4;  // nonce length, ciphertext length

// Rounds up to whole 4-byte words: 5 gives 8, 16 stays 16 and 0 stays 0.
std::size_t PaddedToWords(std::size_t length) {
  return (length + 3) / 4 * 4;
}

NtsReplyCheck Failed(NtsReplyFailure failure) {
  return NtsReplyCheck{failure, {}};
}

// Opens the NTS Authenticator `field` of `reply` and takes the cookies out of
// its plaintext.
NtsReplyCheck OpenAuthenticator(std::span<const std::uint8_t> reply, const ExtensionField& field,
                                const NtsKey& key, const Aead& aead) {
  const std::span<const std::uint8_t> body = field.body;
  if (body.size() < kAuthenticatorHeaderLength)
    return Failed(NtsReplyFailure::kBadAuthenticatorLengths);
  const std::size_t nonce_length = ReadBigEndian16(body, 0);
  const std::size_t ciphertext_length = ReadBigEndian16(body, 2);
  if (nonce_length == 0)
    return Failed(NtsReplyFailure::kZeroLengthNonce);
  // The padded sizes count here, not the bare ones: a 16-byte nonce and a 16-byte ciphertext need
  // 4 + 16 + 16 = 36 bytes of body. A longer body passes. Both subspan calls below rely on this
  // check to stay in range.
  if (kAuthenticatorHeaderLength + PaddedToWords(nonce_length) + PaddedToWords(ciphertext_length) >
      body.size())
    return Failed(NtsReplyFailure::kBadAuthenticatorLengths);
  if (ciphertext_length < kAesSivTagLength)
    return Failed(NtsReplyFailure::kShortCiphertext);

  const auto nonce = body.subspan(kAuthenticatorHeaderLength, nonce_length);
  // The ciphertext starts after the nonce's padding, but neither span includes padding bytes.
  const auto ciphertext =
      body.subspan(kAuthenticatorHeaderLength + PaddedToWords(nonce_length), ciphertext_length);
  // The associated data ends where the authenticator field starts, so that field's own header and
  // lengths are outside it.
  const std::optional<std::vector<std::uint8_t>> plaintext =
      aead.Decrypt(key, nonce, reply.first(field.offset), ciphertext);
  if (!plaintext)
    return Failed(NtsReplyFailure::kNotAuthentic);

  const std::optional<std::vector<ExtensionField>> inner =
      ReadExtensionFields(*plaintext, 0, kExtensionFieldHeaderLength);
  if (!inner)
    return Failed(NtsReplyFailure::kBadEncryptedFields);
  NtsReplyCheck check;
  // A field of another type, a cookie of unusable length or one beyond kNtsMaxCookies is skipped,
  // not treated as a failure. Each kept cookie is copied, so it outlives the plaintext.
  for (const ExtensionField& cookie : *inner)
    if (cookie.type == kNtsCookieField && cookie.body.size() >= kNtsMinCookieLength &&
        cookie.body.size() <= kNtsMaxCookieLength && check.cookies.size() < kNtsMaxCookies)
      check.cookies.emplace_back(cookie.body.begin(), cookie.body.end());
  if (check.cookies.empty())
    check.failure = NtsReplyFailure::kNoCookie;
  return check;
}

}  // namespace

// The views point at string literals and stay valid for the whole run. With no default label, a
// compiler can warn when a new enumerator lacks a case.
std::string_view NtsReplyFailureText(NtsReplyFailure failure) {
  switch (failure) {
    case NtsReplyFailure::kShorterThanHeader:
      return "shorter than an NTP header";
    case NtsReplyFailure::kBadExtensionField:
      return "its extension fields are not whole";
    case NtsReplyFailure::kMissingUniqueId:
      return "no NTS Unique Identifier";
    case NtsReplyFailure::kWrongUniqueId:
      return "an NTS Unique Identifier that is not the request's";
    case NtsReplyFailure::kNtsNak:
      return "a Kiss-o'-Death NTSN: the server could not use the cookie";
    case NtsReplyFailure::kMissingAuthenticator:
      return "no NTS Authenticator";
    case NtsReplyFailure::kAuthenticatorNotLast:
      return "an extension field after the NTS Authenticator";
    case NtsReplyFailure::kBadAuthenticatorLengths:
      return "NTS Authenticator lengths that run past the field";
    case NtsReplyFailure::kZeroLengthNonce:
      return "an NTS Authenticator with an empty nonce";
    case NtsReplyFailure::kShortCiphertext:
      return "an NTS Authenticator whose ciphertext is shorter than its tag";
    case NtsReplyFailure::kNotAuthentic:
      return "an NTS Authenticator that does not verify";
    case NtsReplyFailure::kBadEncryptedFields:
      return "encrypted extension fields that are not whole";
    case NtsReplyFailure::kNoCookie:
      return "no new NTS cookie";
  }
  return "not an NTS reply";
}

bool IsNtsNak(const NtpHeader& header) {
  constexpr std::array<std::uint8_t, 4> kNtsn = {'N', 'T', 'S', 'N'};
  return header.stratum == 0 && header.reference_id == kNtsn;
}

NtsReplyCheck CheckNtsReply(std::span<const std::uint8_t> reply, const NtsUniqueId& unique_id,
                            const NtsKey& server_to_client, const Aead& aead) {
  const std::optional<NtpHeader> header = ReadNtpHeader(reply);
  if (!header)
    return Failed(NtsReplyFailure::kShorterThanHeader);
  const std::optional<std::vector<ExtensionField>> fields =
      ReadExtensionFields(reply, kNtpPacketLength);
  if (!fields)
    return Failed(NtsReplyFailure::kBadExtensionField);

  bool unique_id_seen = false;
  const ExtensionField* authenticator = nullptr;
  for (const ExtensionField& field : *fields) {
    if (field.type == kNtsUniqueIdentifierField) {
      // The comparison covers the length too, so an identifier with extra bytes fails. A repeated
      // identifier must match each time.
      if (!std::ranges::equal(field.body, unique_id))
        return Failed(NtsReplyFailure::kWrongUniqueId);
      unique_id_seen = true;
    } else if (field.type == kNtsAuthenticatorField) {
      // Only a field that ends exactly at the end of the reply passes, so there can be no second
      // authenticator, and an accepted identifier lies before it, under the tag.
      if (field.offset + field.length != reply.size())
        return Failed(NtsReplyFailure::kAuthenticatorNotLast);
      // Points into `fields`, which must stay alive and unchanged until OpenAuthenticator returns.
      authenticator = &field;
    }
  }
  if (!unique_id_seen)
    return Failed(NtsReplyFailure::kMissingUniqueId);
  // Reached only once the identifier has matched, so a NAK without it is reported as
  // kMissingUniqueId.
  if (authenticator == nullptr)
    return Failed(IsNtsNak(*header) ? NtsReplyFailure::kNtsNak
                                    : NtsReplyFailure::kMissingAuthenticator);
  return OpenAuthenticator(reply, *authenticator, server_to_client, aead);
}

}  // namespace pendrake
