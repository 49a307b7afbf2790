#include "tls/gnutls_aead.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <memory>

namespace pendrake {

namespace {

struct CipherDeleter {
  void operator()(gnutls_aead_cipher_hd_t cipher) const { gnutls_aead_cipher_deinit(cipher); }
};

// gnutls_aead_cipher_encrypt and _decrypt, which take the same arguments.
using CipherCall = int (*)(gnutls_aead_cipher_hd_t, const void* nonce, size_t nonce_length,
                           const void* auth, size_t auth_length, size_t tag_size, const void* input,
                           size_t input_length, void* output, size_t* output_length);

// `call` on `input` with a cipher for `key`, into an output of
// `output_length` bytes at most. None for a key of the wrong size, an empty
// nonce (nettle's SIV asserts on one and ends the process) or a failed call.
std::optional<std::vector<std::uint8_t>> Run(CipherCall call, std::span<const std::uint8_t> key,
                                             std::span<const std::uint8_t> nonce,
                                             std::span<const std::uint8_t> associated_data,
                                             std::span<const std::uint8_t> input,
                                             std::size_t output_length) {
  if (key.size() != kAesSivCmac256KeyLength || nonce.empty())
    return std::nullopt;
  gnutls_datum_t datum{const_cast<unsigned char*>(key.data()),
                       static_cast<unsigned int>(key.size())};
  gnutls_aead_cipher_hd_t handle = nullptr;
  if (gnutls_aead_cipher_init(&handle, GNUTLS_CIPHER_AES_128_SIV, &datum) < 0)
    return std::nullopt;
  const std::unique_ptr<std::remove_pointer_t<gnutls_aead_cipher_hd_t>, CipherDeleter> cipher(
      handle);
  // One spare byte, so that an empty output still has a buffer to point at.
  std::vector<std::uint8_t> output(output_length + 1);
  std::size_t length = output.size();
  if (call(cipher.get(), nonce.data(), nonce.size(), associated_data.data(), associated_data.size(),
           kAesSivTagLength, input.data(), input.size(), output.data(), &length) < 0)
    return std::nullopt;
  output.resize(length);
  return output;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> GnutlsAesSivAead::Encrypt(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> plaintext) const {
  return Run(&gnutls_aead_cipher_encrypt, key, nonce, associated_data, plaintext,
             plaintext.size() + kAesSivTagLength);
}

std::optional<std::vector<std::uint8_t>> GnutlsAesSivAead::Decrypt(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
    std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> ciphertext) const {
  if (ciphertext.size() < kAesSivTagLength)
    return std::nullopt;
  return Run(&gnutls_aead_cipher_decrypt, key, nonce, associated_data, ciphertext,
             ciphertext.size() - kAesSivTagLength);
}

}  // namespace pendrake
