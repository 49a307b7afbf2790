// AEAD_AES_SIV_CMAC_256 over GnuTLS (its GNUTLS_CIPHER_AES_128_SIV: two
// AES-128 keys, one for S2V and one for CTR, so 32 bytes of key). This is
// RFC 5297's AEAD form (section 6): S2V over the associated data, the nonce
// and the plaintext, the synthetic IV first in the output, as NTS uses it.
#pragma once

#include "nts/aead.h"

namespace pendrake {

class GnutlsAesSivAead final : public Aead {
 public:
  std::optional<std::vector<std::uint8_t>> Encrypt(
      std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
      std::span<const std::uint8_t> associated_data,
      std::span<const std::uint8_t> plaintext) const override;
  std::optional<std::vector<std::uint8_t>> Decrypt(
      std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
      std::span<const std::uint8_t> associated_data,
      std::span<const std::uint8_t> ciphertext) const override;
};

}  // namespace pendrake
