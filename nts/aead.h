// The authenticated encryption NTS protects its NTP packets with, behind a
// small interface: nts/ stays free of any cryptographic library, and the
// tests and fuzzers hand it the real one (tls/gnutls_aead.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pendrake {

// AEAD_AES_SIV_CMAC_256 (RFC 5297), the one algorithm every NTS
// implementation must support and the only one this client offers; its
// number in IANA's AEAD registry, as the key exchange names it.
inline constexpr std::uint16_t kAeadAesSivCmac256 = 15;
inline constexpr std::size_t kAesSivCmac256KeyLength = 32;
// The synthetic IV that leads every output, and that authenticates it.
inline constexpr std::size_t kAesSivTagLength = 16;

class Aead {
 public:
  virtual ~Aead() = default;

  // The tag followed by the ciphertext of `plaintext` (so 16 bytes longer),
  // with `associated_data` authenticated alongside. None when the key is not
  // 32 bytes, the nonce is empty (SIV implementations abort on one), or the
  // library fails.
  virtual std::optional<std::vector<std::uint8_t>> Encrypt(
      std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
      std::span<const std::uint8_t> associated_data,
      std::span<const std::uint8_t> plaintext) const = 0;

  // The plaintext of what Encrypt made, or none when it does not verify
  // (any changed byte of key, nonce, associated data or ciphertext), is
  // shorter than the tag, or the key or nonce is refused as above.
  virtual std::optional<std::vector<std::uint8_t>> Decrypt(
      std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
      std::span<const std::uint8_t> associated_data,
      std::span<const std::uint8_t> ciphertext) const = 0;
};

}  // namespace pendrake
