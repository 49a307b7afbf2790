// AEAD_AES_SIV_CMAC_256 over GnuTLS against RFC 5297's known answers.
//
// GnuTLS's AEAD call is RFC 5297's AEAD form (section 6): S2V over exactly
// three strings, the associated data, the nonce and the plaintext. Neither
// appendix vector has that shape (A.1 has no nonce, A.2 two associated-data
// strings before its nonce), so neither can go through the call as it is.
// The appendix vectors therefore check a reference SIV built here from
// GnuTLS's AES-CMAC and single AES blocks, any number of strings; and the
// AEAD is checked against that reference with the strings it takes.
#include "tls/gnutls_aead.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pendrake {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Block = std::array<std::uint8_t, 16>;

Bytes Hex(const std::string& text) {
  Bytes bytes;
  std::string digits;
  for (char c : text)
    if (c != ' ')
      digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

Block Cmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Block out{};
  EXPECT_EQ(gnutls_hmac_fast(GNUTLS_MAC_AES_CMAC_128, key.data(), key.size(), data.data(),
                             data.size(), out.data()),
            0);
  return out;
}

// One AES-128 block: CBC over a single block with a zero IV.
Block AesBlock(std::span<const std::uint8_t> key, Block block) {
  gnutls_datum_t k{const_cast<std::uint8_t*>(key.data()), 16};
  Block iv{};
  gnutls_datum_t v{iv.data(), 16};
  gnutls_cipher_hd_t cipher = nullptr;
  EXPECT_EQ(gnutls_cipher_init(&cipher, GNUTLS_CIPHER_AES_128_CBC, &k, &v), 0);
  EXPECT_EQ(gnutls_cipher_encrypt(cipher, block.data(), block.size()), 0);
  gnutls_cipher_deinit(cipher);
  return block;
}

// Doubling in GF(2^128), RFC 5297 section 2.3.
Block Double(Block d) {
  const bool carry = d[0] & 0x80;
  for (std::size_t i = 0; i < 15; ++i)
    d[i] = static_cast<std::uint8_t>(d[i] << 1 | d[i + 1] >> 7);
  d[15] = static_cast<std::uint8_t>(d[15] << 1);
  if (carry)
    d[15] ^= 0x87;
  return d;
}

void XorInto(Block& d, std::span<const std::uint8_t> s) {
  for (std::size_t i = 0; i < 16; ++i)
    d[i] ^= s[i];
}

// SIV-ENCRYPT of RFC 5297 section 2.6: V followed by the CTR ciphertext.
Bytes ReferenceSiv(const Bytes& key, const std::vector<Bytes>& associated, const Bytes& plaintext) {
  const auto k1 = std::span(key).first(16);
  const auto k2 = std::span(key).subspan(16, 16);
  Block d = Cmac(k1, Block{});  // S2V, section 2.4
  for (const Bytes& s : associated) {
    d = Double(d);
    XorInto(d, Cmac(k1, s));
  }
  Bytes t = plaintext;
  if (plaintext.size() >= 16) {
    for (std::size_t i = 0; i < 16; ++i)
      t[plaintext.size() - 16 + i] ^= d[i];
  } else {
    d = Double(d);
    t.push_back(0x80);
    t.resize(16, 0);
    XorInto(d, t);
    t.assign(d.begin(), d.end());
  }
  const Block v = Cmac(k1, t);

  Block counter = v;
  counter[8] &= 0x7F;
  counter[12] &= 0x7F;
  Bytes out(v.begin(), v.end());
  for (std::size_t at = 0; at < plaintext.size(); at += 16) {
    const Block stream = AesBlock(k2, counter);
    for (std::size_t i = at; i < plaintext.size() && i < at + 16; ++i)
      out.push_back(plaintext[i] ^ stream[i - at]);
    for (int i = 15; i >= 0 && ++counter[static_cast<std::size_t>(i)] == 0; --i) {
    }
  }
  return out;
}

// RFC 5297 appendix A.1, deterministic: one associated-data string, no nonce.
const Bytes kA1Key = Hex("fffefdfc fbfaf9f8 f7f6f5f4 f3f2f1f0 f0f1f2f3 f4f5f6f7 f8f9fafb fcfdfeff");
const Bytes kA1Ad = Hex("10111213 14151617 18191a1b 1c1d1e1f 20212223 24252627");
const Bytes kA1Plaintext = Hex("11223344 55667788 99aabbcc ddee");
const Bytes kA1Output = Hex("85632d07 c6e8f37f 950acd32 0a2ecc93 40c02b96 90c4dc04 daef7f6a fe5c");

// Appendix A.2, nonce-based: two associated-data strings, then the nonce.
const Bytes kA2Key = Hex("7f7e7d7c 7b7a7978 77767574 73727170 40414243 44454647 48494a4b 4c4d4e4f");
const Bytes kA2Ad1 = Hex(
    "00112233 44556677 8899aabb ccddeeff deaddada deaddada ffeeddcc bbaa9988 77665544 33221100");
const Bytes kA2Ad2 = Hex("10203040 50607080 90a0");
const Bytes kA2Nonce = Hex("09f91102 9d74e35b d84156c5 635688c0");
const Bytes kA2Plaintext =
    Hex("74686973 20697320 736f6d65 20706c61 696e7465 78742074 6f20656e 63727970 74207573 696e6720 "
        "5349562d 414553");
const Bytes kA2Output =
    Hex("7bdb6e3b 432667eb 06f4d14b ff2fbd0f cb900f2f ddbe4043 26601965 c889bf17 dba77ceb 094fa663 "
        "b7a3f748 ba8af829 ea64ad54 4a272e9c 485b62a3 fd5c0d");

TEST(ReferenceSivTest, ReproducesBothAppendixVectors) {
  EXPECT_EQ(ReferenceSiv(kA1Key, {kA1Ad}, kA1Plaintext), kA1Output);
  EXPECT_EQ(ReferenceSiv(kA2Key, {kA2Ad1, kA2Ad2, kA2Nonce}, kA2Plaintext), kA2Output);
}

TEST(GnutlsAesSivAeadTest, IsS2vOverAssociatedDataNonceAndPlaintext) {
  const GnutlsAesSivAead aead;
  // A.2's key, first string, nonce and plaintext; the answer is also the one
  // GnuTLS's and nettle's own self-tests hold for these inputs.
  const Bytes expected = Hex(
      "85825e22 e90cf2dd da2c548d c7c1b631 0dcdaca0 cebf9dc6 cb90583f 5bf1506e 02cd4883 2b00e4e5 "
      "98b2b22a 53e6199d 4df0c166 6a35a043 3b250dc1 34d776");
  EXPECT_EQ(ReferenceSiv(kA2Key, {kA2Ad1, kA2Nonce}, kA2Plaintext), expected);
  EXPECT_EQ(aead.Encrypt(kA2Key, kA2Nonce, kA2Ad1, kA2Plaintext), expected);
  EXPECT_EQ(aead.Decrypt(kA2Key, kA2Nonce, kA2Ad1, expected), kA2Plaintext);
  // Not the appendix's answer: its second string is not in the call.
  EXPECT_NE(aead.Encrypt(kA2Key, kA2Nonce, kA2Ad1, kA2Plaintext), kA2Output);
}

// What NTS asks of it: a request's authenticator seals an empty plaintext
// over the packet so far with a 16-byte nonce; the tag alone is the output.
TEST(GnutlsAesSivAeadTest, SealsAnEmptyPlaintextIntoATagThatChecksEveryInput) {
  const GnutlsAesSivAead aead;
  const Bytes key = kA2Key;
  const Bytes nonce = kA2Nonce;
  const Bytes packet(120, 0x23);
  const Bytes tag = aead.Encrypt(key, nonce, packet, {}).value();
  EXPECT_EQ(tag, ReferenceSiv(key, {packet, nonce}, {}));
  ASSERT_EQ(tag.size(), kAesSivTagLength);
  EXPECT_EQ(aead.Decrypt(key, nonce, packet, tag), Bytes{});

  const auto flipped = [](Bytes bytes, std::size_t at) {
    bytes[at] ^= 1;
    return bytes;
  };
  EXPECT_FALSE(aead.Decrypt(key, nonce, flipped(packet, 47), tag));
  EXPECT_FALSE(aead.Decrypt(key, flipped(nonce, 0), packet, tag));
  EXPECT_FALSE(aead.Decrypt(key, nonce, packet, flipped(tag, 15)));
  EXPECT_FALSE(aead.Decrypt(flipped(key, 0), nonce, packet, tag));
  // The second half of the key is CTR's: with nothing to encrypt, the tag
  // does not depend on it.
  EXPECT_EQ(aead.Encrypt(flipped(key, 31), nonce, packet, {}), tag);
}

// nettle's SIV asserts on an empty nonce, decrypting too, which would end
// the process: the AEAD refuses one before it reaches the library.
TEST(GnutlsAesSivAeadTest, RefusesWhatTheLibraryWouldAbortOnOrCannotUse) {
  const GnutlsAesSivAead aead;
  const Bytes tag = aead.Encrypt(kA2Key, kA2Nonce, kA2Ad1, {}).value();
  EXPECT_FALSE(aead.Encrypt(kA2Key, {}, kA2Ad1, {}));
  EXPECT_FALSE(aead.Decrypt(kA2Key, {}, kA2Ad1, tag));
  EXPECT_FALSE(aead.Encrypt(Bytes(16, 1), kA2Nonce, kA2Ad1, {}));  // an AES-128 key alone
  EXPECT_FALSE(aead.Decrypt(kA2Key, kA2Nonce, kA2Ad1, Bytes(tag.begin(), tag.begin() + 15)));
}

}  // namespace

}  // namespace pendrake
