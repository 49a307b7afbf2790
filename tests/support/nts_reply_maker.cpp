/*
 * Builds the bytes of an NTS-protected NTP reply: header, unique identifier, then an authenticator
 * field that seals the cookies. A test can leave out the identifier or the authenticator, or
 * replace the plaintext, to get a deviating reply.
 */
#include "tests/support/nts_reply_maker.h"

#include <algorithm>

#include "nts/extension_fields.h"

namespace pendrake {

std::array<std::uint8_t, 48> NtsReplyParts::DefaultHeader() {
  std::array<std::uint8_t, 48> header{};
  header[0] = 0x24;  // leap 0, version 4, server
  header[1] = 2;
  std::copy_n("LOCL", 4, header.begin() + 12);
  // The cast wraps past 0xFF, so the three timestamps differ: F8 to FF, 00 to 07, 08 to 0F.
  for (std::size_t i = 24; i < 48; ++i)  // originate, receive, transmit
    header[i] = static_cast<std::uint8_t>(0xE0 + i);
  return header;
}

std::vector<std::uint8_t> MakeNtsReply(const NtsReplyParts& parts, const NtsKey& server_to_client,
                                       const Aead& aead) {
  std::vector<std::uint8_t> reply(parts.header.begin(), parts.header.end());
  if (parts.unique_id)
    AppendExtensionField(reply, kNtsUniqueIdentifierField, *parts.unique_id);
  if (!parts.authenticator)
    return reply;

  std::vector<std::uint8_t> plaintext;
  if (parts.plaintext)
    plaintext = *parts.plaintext;
  else
    for (const NtsCookie& cookie : parts.cookies)
      AppendExtensionField(plaintext, kNtsCookieField, cookie);
  // Everything in reply so far is the associated data, so the header and identifier must be final
  // before this call.
  const std::vector<std::uint8_t> ciphertext =
      aead.Encrypt(server_to_client, parts.nonce, reply, plaintext).value();
  // Both lengths are 16-bit, high byte first: a 16-byte nonce and 300 bytes of ciphertext give 0,
  // 16, 1, 44.
  std::vector<std::uint8_t> body = {0, static_cast<std::uint8_t>(parts.nonce.size()),
                                    static_cast<std::uint8_t>(ciphertext.size() >> 8),
                                    static_cast<std::uint8_t>(ciphertext.size())};
  body.insert(body.end(), parts.nonce.begin(), parts.nonce.end());
  body.insert(body.end(), ciphertext.begin(), ciphertext.end());
  AppendExtensionField(reply, kNtsAuthenticatorField, body);
  return reply;
}

NtsCookie TestCookie(std::uint8_t fill, std::size_t length) {
  return NtsCookie(length, fill);
}

// The request must reach at least id.size() bytes past kReplyUniqueIdBody; the length is not
// checked here.
NtsUniqueId UniqueIdOfRequest(std::span<const std::uint8_t> request) {
  NtsUniqueId id{};
  std::copy_n(request.begin() + kReplyUniqueIdBody, id.size(), id.begin());
  return id;
}

}  // namespace pendrake
