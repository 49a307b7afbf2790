// NTP extension fields (RFC 7822) as NTS uses them (RFC 8915 section 5): a
// 16-bit type, a 16-bit length of the whole field in bytes (a multiple of 4,
// at least 16 in the packet itself) and the body, zero-padded to that length.
// They follow the 48-byte header of a version 4 packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pendrake {

inline constexpr std::uint16_t kNtsUniqueIdentifierField = 0x0104;
inline constexpr std::uint16_t kNtsCookieField = 0x0204;
inline constexpr std::uint16_t kNtsCookiePlaceholderField = 0x0304;
inline constexpr std::uint16_t kNtsAuthenticatorField = 0x0404;

inline constexpr std::size_t kExtensionFieldHeaderLength = 4;
// The shortest field RFC 7822 allows in a packet; the fields inside the
// NTS Authenticator's ciphertext need only be whole words.
inline constexpr std::size_t kMinExtensionFieldLength = 16;

struct ExtensionField {
  std::uint16_t type = 0;
  std::size_t offset = 0;              // where the field starts in what was read
  std::size_t length = 0;              // the whole field, header and padding included
  std::span<const std::uint8_t> body;  // after the header, padding included
};

// Appends a field of `type` holding `body`, zero-padded to a multiple of 4
// and to at least `min_length` bytes.
void AppendExtensionField(std::vector<std::uint8_t>& out, std::uint16_t type,
                          std::span<const std::uint8_t> body,
                          std::size_t min_length = kMinExtensionFieldLength);

// Every field of `bytes` from `start` to its end, in order; none when a
// field's header or length runs past the end, or its length is below
// `min_length` or not a multiple of 4.
std::optional<std::vector<ExtensionField>> ReadExtensionFields(
    std::span<const std::uint8_t> bytes, std::size_t start,
    std::size_t min_length = kMinExtensionFieldLength);

}  // namespace pendrake
