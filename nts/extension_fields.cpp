/*
 * Writes and reads typed, length-prefixed fields. The reader checks each length before stepping by
 * it and rejects the whole input at the first bad field; the bodies it returns are views into the
 * caller's bytes, which must outlive them.
 */
#include "nts/extension_fields.h"

#include <algorithm>

#include "nts/big_endian.h"

namespace pendrake {

void AppendExtensionField(std::vector<std::uint8_t>& out, std::uint16_t type,
                          std::span<const std::uint8_t> body, std::size_t min_length) {
  const std::size_t unpadded = kExtensionFieldHeaderLength + body.size();
  // A 5-byte body makes 9 bytes unpadded and 12 rounded up; a minimum of 16 then wins, leaving 7
  // zero bytes.
  const std::size_t length = std::max((unpadded + 3) / 4 * 4, min_length);
  AppendBigEndian16(out, type);
  AppendBigEndian16(out, static_cast<std::uint16_t>(length));
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), length - unpadded, 0);
}

std::optional<std::vector<ExtensionField>> ReadExtensionFields(std::span<const std::uint8_t> bytes,
                                                               std::size_t start,
                                                               std::size_t min_length) {
  std::vector<ExtensionField> fields;
  for (std::size_t at = start; at < bytes.size();) {
    if (bytes.size() - at < kExtensionFieldHeaderLength)
      return std::nullopt;
    const std::size_t length = ReadBigEndian16(bytes, at + 2);
    // The header length is a floor even under a smaller min_length: 0 is a multiple of 4, yet it
    // would wrap the body size below and never advance the loop.
    if (length < std::max(min_length, kExtensionFieldHeaderLength) || length % 4 != 0 ||
        length > bytes.size() - at)
      return std::nullopt;
    fields.push_back(
        {ReadBigEndian16(bytes, at), at, length,
         bytes.subspan(at + kExtensionFieldHeaderLength, length - kExtensionFieldHeaderLength)});
    at += length;
  }
  return fields;
}

}  // namespace pendrake
