/*
 * Builds the bytes of an NTS request and works out how many placeholders it should carry.
 * BuildNtsRequest appends field after field to one buffer, seals what is there, and adds the
 * authenticator last.
 */
#include "nts/nts_request.h"

#include <algorithm>

#include "nts/big_endian.h"
#include "nts/extension_fields.h"
#include "nts/nts_ke_records.h"

namespace pendrake {

std::array<std::uint8_t, kNtpPacketLength> NtsRequestHeader(NtpTimestamp origin) {
  std::array<std::uint8_t, kNtpPacketLength> header = BuildNtpRequest(origin).bytes;
  header[0] = kNtsRequestFirstByte;
  return header;
}

std::size_t NtsPlaceholdersFor(std::size_t cookies_left, std::size_t cookie_length) {
  // Capping cookies_left keeps the subtraction from wrapping and `wanted` at 1 or more. The cookie
  // being spent counts as one: with none left and 256-byte cookies, 8 are wanted but 864 / 260 = 3
  // fit, giving 2 placeholders.
  const std::size_t wanted = kNtsMaxCookies - std::min(cookies_left, kNtsMaxCookies - 1);
  const std::size_t fitting =
      kNtsMaxCookieBytesPerRequest / (kExtensionFieldHeaderLength + cookie_length);
  return std::max<std::size_t>(std::min(wanted, fitting), 1) - 1;
}

std::optional<std::vector<std::uint8_t>> BuildNtsRequest(const NtsRequestParts& parts,
                                                         const Aead& aead) {
  if (parts.cookie.size() < kNtsMinCookieLength || parts.cookie.size() > kNtsMaxCookieLength ||
      parts.cookie.size() % 4 != 0)
    return std::nullopt;
  std::vector<std::uint8_t> request(parts.header.begin(), parts.header.end());
  AppendExtensionField(request, kNtsUniqueIdentifierField, parts.unique_id);
  AppendExtensionField(request, kNtsCookieField, parts.cookie);
  // As long as the cookie, so each placeholder takes the same room as a cookie field.
  const std::vector<std::uint8_t> placeholder(parts.cookie.size(), 0);
  for (std::size_t i = 0; i < parts.placeholders; ++i)
    AppendExtensionField(request, kNtsCookiePlaceholderField, placeholder);

  // Everything so far is the associated data; the plaintext is empty, so the
  // ciphertext is the tag alone.
  const std::optional<std::vector<std::uint8_t>> ciphertext =
      aead.Encrypt(parts.client_to_server, parts.nonce, request, {});
  if (!ciphertext)
    return std::nullopt;
  std::vector<std::uint8_t> body;
  AppendBigEndian16(body, static_cast<std::uint16_t>(parts.nonce.size()));
  AppendBigEndian16(body, static_cast<std::uint16_t>(ciphertext->size()));
  body.insert(body.end(), parts.nonce.begin(), parts.nonce.end());
  body.insert(body.end(), ciphertext->begin(), ciphertext->end());
  // Nothing may be added or changed before this field once Encrypt has run, or the tag no longer
  // matches.
  AppendExtensionField(request, kNtsAuthenticatorField, body);
  return request;
}

}  // namespace pendrake
