// The NTS fields of an NTP request and the check of a reply, with the real
// AES-SIV (tls/gnutls_aead.h) on both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nts/certificate_dates.h"
#include "nts/cookie_jar.h"
#include "nts/extension_fields.h"
#include "nts/nts_association.h"
#include "nts/nts_authenticator.h"
#include "nts/nts_ke_records.h"
#include "nts/nts_reply_check.h"
#include "nts/nts_request.h"
#include "tests/support/nts_reply_maker.h"
#include "tls/gnutls_aead.h"

namespace pendrake {

namespace {

using Bytes = std::vector<std::uint8_t>;

// One repeated byte makes a key that is easy to tell from another, which is enough here because
// the tests check which key was used, not its strength.
NtsKey KeyOf(std::uint8_t fill) {
  NtsKey key;
  key.fill(fill);
  return key;
}

NtsUniqueId IdOf(std::uint8_t fill) {
  NtsUniqueId id;
  id.fill(fill);
  return id;
}

NtsNonce NonceOf(std::uint8_t fill) {
  NtsNonce nonce;
  nonce.fill(fill);
  return nonce;
}

// The two directions have different keys, so a tag made or checked with the wrong one fails.
const NtsKeys kKeys{kAeadAesSivCmac256, KeyOf(0xC2), KeyOf(0x2C)};

// The real cipher, counting what is asked of it: a check must refuse a
// malformed authenticator before it calls the cipher at all.
class CountingAead final : public Aead {
 public:
  std::optional<Bytes> Encrypt(std::span<const std::uint8_t> key,
                               std::span<const std::uint8_t> nonce,
                               std::span<const std::uint8_t> ad,
                               std::span<const std::uint8_t> plaintext) const override {
    // Not counted: the tests build their replies with this same object, and only the decryptions
    // made by the check matter.
    return real_.Encrypt(key, nonce, ad, plaintext);
  }
  std::optional<Bytes> Decrypt(std::span<const std::uint8_t> key,
                               std::span<const std::uint8_t> nonce,
                               std::span<const std::uint8_t> ad,
                               std::span<const std::uint8_t> ciphertext) const override {
    // Counted before the call, so an attempt that fails to authenticate counts too.
    ++decryptions;
    return real_.Decrypt(key, nonce, ad, ciphertext);
  }
  // Mutable because Decrypt is const in the Aead interface.
  mutable int decryptions = 0;

 private:
  GnutlsAesSivAead real_;
};

std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t at) {
  // Network byte order: 0x01 0x04 reads as 0x0104. The bytes are promoted to int before the shift,
  // so the high byte is not lost.
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// --- the request ---

TEST(NtsRequestTest, CarriesIdentifierCookiePlaceholdersAndAnAuthenticatorLast) {
  GnutlsAesSivAead aead;
  const NtsCookie cookie = TestCookie(0xAB, 100);
  // Eight different bytes in the timestamp show both its place at 40 to 47 and its byte order.
  NtsRequestParts parts{.header = NtsRequestHeader(NtpTimestamp::FromValue(0x0102030405060708)),
                        .unique_id = IdOf(0x11),
                        .cookie = cookie,
                        .placeholders = 3,
                        .nonce = NonceOf(0x22),
                        .client_to_server = kKeys.client_to_server};
  const Bytes request = BuildNtsRequest(parts, aead).value();

  // 0x23 is binary 00 100 011: leap indicator 0, version 4, mode 3.
  EXPECT_EQ(request[0], 0x23);  // version 4, client
  EXPECT_EQ(Bytes(request.begin() + 40, request.begin() + 48), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  const auto fields = ReadExtensionFields(request, 48).value();
  // One identifier, one cookie, three placeholders and one authenticator.
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[0].type, kNtsUniqueIdentifierField);
  EXPECT_TRUE(std::ranges::equal(fields[0].body, IdOf(0x11)));
  EXPECT_EQ(fields[1].type, kNtsCookieField);
  EXPECT_TRUE(std::ranges::equal(fields[1].body, cookie));
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(fields[i].type, kNtsCookiePlaceholderField);
    EXPECT_EQ(fields[i].body.size(), cookie.size());  // the server returns cookies of this size
  }
  const ExtensionField& authenticator = fields[5];
  EXPECT_EQ(authenticator.type, kNtsAuthenticatorField);
  // The authenticator must end exactly where the request ends, since bytes after it would not be
  // covered by its tag.
  EXPECT_EQ(authenticator.offset + authenticator.length, request.size());
  EXPECT_EQ(Word(authenticator.body, 0), 16);  // nonce
  EXPECT_EQ(Word(authenticator.body, 2), 16);  // ciphertext: the tag of an empty plaintext

  // The tag covers every byte before the authenticator, under the
  // client-to-server key, as the server will check it.
  const auto ad = std::span(request).first(authenticator.offset);
  // The body starts with two 16-bit lengths, so the nonce is at 4 and the ciphertext at 4 + 16 =
  // 20.
  const auto nonce = authenticator.body.subspan(4, 16);
  const auto tag = authenticator.body.subspan(20, 16);
  // Success with an empty plaintext is an empty vector, which differs from the empty optional that
  // a failed check returns.
  EXPECT_EQ(aead.Decrypt(kKeys.client_to_server, nonce, ad, tag), Bytes{});
  EXPECT_FALSE(aead.Decrypt(kKeys.server_to_client, nonce, ad, tag));
  // A copy, because ad is a view into the request and changing it in place would alter the
  // original. Byte 40 is the first of the Transmit Timestamp.
  Bytes changed(ad.begin(), ad.end());
  changed[40] ^= 1;
  EXPECT_FALSE(aead.Decrypt(kKeys.client_to_server, nonce, changed, tag));
}

TEST(NtsRequestTest, RefusesACookieItCannotCarry) {
  GnutlsAesSivAead aead;
  // With the 4-byte field header, lengths 0 and 8 stay below the 16-byte minimum of an extension
  // field. Lengths 13 and 102 are not whole 4-byte words. 260 is whole words and long enough, yet
  // is still refused.
  for (const std::size_t length : {0, 8, 13, 102, 260}) {
    const NtsCookie cookie = TestCookie(1, length);
    const NtsRequestParts parts{.cookie = cookie, .client_to_server = kKeys.client_to_server};
    EXPECT_FALSE(BuildNtsRequest(parts, aead)) << length;
  }
}

struct PlaceholderCase {
  const char* name;
  // Counted after this request has taken its own cookie from the jar.
  std::size_t cookies_left;
  std::size_t cookie_length;
  std::size_t placeholders;
};

class NtsPlaceholderTest : public testing::TestWithParam<PlaceholderCase> {};

TEST_P(NtsPlaceholderTest, AsksForWhatRefillsTheJarWithinTheBound) {
  EXPECT_EQ(NtsPlaceholdersFor(GetParam().cookies_left, GetParam().cookie_length),
            GetParam().placeholders);
}

// The cookie a request spends brings one back by itself, so the placeholders are 8 - left - 1:
// none left gives 7, three left gives 4, seven left gives 0. A full jar must give 0 too and not
// wrap below zero. With 256-byte cookies the size bound takes over and allows 2 instead of 7.
INSTANTIATE_TEST_SUITE_P(Table, NtsPlaceholderTest,
                         testing::Values(PlaceholderCase{"EmptyJar", 0, 100, 7},
                                         PlaceholderCase{"ThreeLeft", 3, 100, 4},
                                         PlaceholderCase{"SevenLeft", 7, 100, 0},
                                         PlaceholderCase{"FullJarStillAsksForOne", 8, 100, 0},
                                         PlaceholderCase{"BigCookiesAskForFewer", 0, 256, 2},
                                         PlaceholderCase{"SmallCookies", 0, 12, 7}),
                         [](const testing::TestParamInfo<PlaceholderCase>& info) {
                           return std::string(info.param.name);
                         });

// --- the reply ---

struct ReplyCase {
  const char* name;
  // Runs before the reply is sealed, so the tag covers what it changes. The damage step works on
  // the finished bytes, where a change to anything covered no longer matches the tag. A null
  // function skips its step.
  std::function<void(NtsReplyParts&)> shape;  // how the server makes it
  std::function<void(Bytes&)> damage;         // what happens to it on the way
  std::optional<NtsReplyFailure> failure;     // none: it passes
  // When false, the test demands that no decryption took place. When true, the count is not
  // checked.
  bool reaches_cipher;                        // whether the check may decrypt
};

class NtsReplyCheckTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(NtsReplyCheckTest, PassesTheServersReplyAndNamesWhatIsWrongWithAnyOther) {
  CountingAead aead;
  NtsReplyParts parts;
  parts.unique_id = IdOf(0x11);
  parts.cookies = {TestCookie(1), TestCookie(2)};
  parts.nonce = NonceOf(0x33);
  if (GetParam().shape)
    GetParam().shape(parts);
  Bytes reply = MakeNtsReply(parts, kKeys.server_to_client, aead);
  if (GetParam().damage)
    GetParam().damage(reply);

  // The identifier expected is always 0x11, so a case that gives the reply another one plays a
  // reply to a different request.
  const NtsReplyCheck check = CheckNtsReply(reply, IdOf(0x11), kKeys.server_to_client, aead);
  EXPECT_EQ(check.failure, GetParam().failure)
      << (check.failure ? NtsReplyFailureText(*check.failure) : "passed");
  if (!GetParam().reaches_cipher) {
    EXPECT_EQ(aead.decryptions, 0);
  }
  // A reply that fails must hand over no cookies, even when it carried some.
  if (check.passed())
    EXPECT_EQ(check.cookies, parts.cookies);
  else
    EXPECT_TRUE(check.cookies.empty());
}

void Flip(Bytes& bytes, std::size_t at) {
  // at() throws when the offset lies outside the reply, so a wrong layout constant fails the test
  // instead of writing past the buffer.
  bytes.at(at) ^= 0x01;
}

// Writes big-endian, the reverse of Word; the casts drop the bits that belong to the other byte.
void SetWord(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes.at(at) = static_cast<std::uint8_t>(value >> 8);
  bytes.at(at + 1) = static_cast<std::uint8_t>(value);
}

using R = NtsReplyFailure;

// The rows also fix the order of the checks. Field structure, identifier and authenticator lengths
// are settled before the cipher runs, so those rows expect no decryption; flipped timestamps,
// tags, nonces and ciphertext can be found only by decrypting. Resizing to 50 leaves two of a
// field header's four bytes. A field length of 34 is no multiple of four, and a ciphertext of 12
// bytes cannot hold the 16-byte tag. In the last row the tag is good, but the decrypted field
// claims 0x40 = 64 bytes and brings only six.
INSTANTIATE_TEST_SUITE_P(
    Table, NtsReplyCheckTest,
    testing::Values(
        ReplyCase{"Good", nullptr, nullptr, std::nullopt, true},
        ReplyCase{"EightCookies", [](NtsReplyParts& p) { p.cookies.assign(8, TestCookie(7)); },
                  nullptr, std::nullopt, true},
        ReplyCase{"WrongUniqueId", [](NtsReplyParts& p) { p.unique_id = IdOf(0x12); }, nullptr,
                  R::kWrongUniqueId, false},
        ReplyCase{"FlippedUniqueId", nullptr, [](Bytes& b) { Flip(b, kReplyUniqueIdBody + 31); },
                  R::kWrongUniqueId, false},
        ReplyCase{"FlippedTimestamp", nullptr, [](Bytes& b) { Flip(b, 40); }, R::kNotAuthentic,
                  true},
        ReplyCase{"FlippedTag", nullptr, [](Bytes& b) { Flip(b, kReplyTag); }, R::kNotAuthentic,
                  true},
        ReplyCase{"FlippedNonce", nullptr, [](Bytes& b) { Flip(b, kReplyNonce); }, R::kNotAuthentic,
                  true},
        ReplyCase{"FlippedCookieCiphertext", nullptr, [](Bytes& b) { Flip(b, b.size() - 1); },
                  R::kNotAuthentic, true},
        ReplyCase{"OtherKey", nullptr,
                  [](Bytes& b) {
                    // Replaces the reply with one sealed under another key. The identifier stays
                    // the expected one, so the check gets as far as the cipher and fails there.
                    NtsReplyParts p;
                    p.unique_id = IdOf(0x11);
                    p.cookies = {TestCookie(1)};
                    b = MakeNtsReply(p, KeyOf(0x99), GnutlsAesSivAead());
                  },
                  R::kNotAuthentic, true},
        ReplyCase{"HeaderOnly", nullptr, [](Bytes& b) { b.resize(48); }, R::kMissingUniqueId,
                  false},
        ReplyCase{"ShorterThanHeader", nullptr, [](Bytes& b) { b.resize(47); },
                  R::kShorterThanHeader, false},
        ReplyCase{"NoUniqueId", [](NtsReplyParts& p) { p.unique_id.reset(); }, nullptr,
                  R::kMissingUniqueId, false},
        ReplyCase{"NoAuthenticator", [](NtsReplyParts& p) { p.authenticator = false; }, nullptr,
                  R::kMissingAuthenticator, false},
        ReplyCase{"AuthenticatorNotLast", nullptr,
                  [](Bytes& b) { AppendExtensionField(b, 0x7777, Bytes(12, 0)); },
                  R::kAuthenticatorNotLast, false},
        ReplyCase{"ZeroLengthNonce", nullptr, [](Bytes& b) { SetWord(b, kReplyNonceLength, 0); },
                  R::kZeroLengthNonce, false},
        ReplyCase{"ZeroLengthNonceAndNoRoom", nullptr,
                  [](Bytes& b) {
                    // Both lengths are wrong here, and the zero-length nonce must be the one
                    // reported.
                    SetWord(b, kReplyNonceLength, 0);
                    SetWord(b, kReplyCiphertextLength, 0xFFFF);
                  },
                  R::kZeroLengthNonce, false},
        ReplyCase{"OversizedNonceLength", nullptr,
                  [](Bytes& b) { SetWord(b, kReplyNonceLength, 0xFFFF); },
                  R::kBadAuthenticatorLengths, false},
        ReplyCase{"OversizedCiphertextLength", nullptr,
                  [](Bytes& b) { SetWord(b, kReplyCiphertextLength, 0xFFF0); },
                  R::kBadAuthenticatorLengths, false},
        ReplyCase{"CiphertextShorterThanATag", nullptr,
                  [](Bytes& b) { SetWord(b, kReplyCiphertextLength, 12); }, R::kShortCiphertext,
                  false},
        ReplyCase{"AuthenticatorBodyTooShortForItsLengths", nullptr,
                  [](Bytes& b) {
                    // Cuts the authenticator off and appends one whose body holds just the two
                    // length words. They claim 16 + 16 bytes that the body does not supply.
                    b.resize(kReplyAuthenticator);
                    AppendExtensionField(b, kNtsAuthenticatorField, Bytes{0, 16, 0, 16});
                  },
                  R::kBadAuthenticatorLengths, false},
        ReplyCase{"TruncatedByAWord", nullptr, [](Bytes& b) { b.resize(b.size() - 4); },
                  R::kBadExtensionField, false},
        ReplyCase{"TruncatedToHalfAFieldHeader", nullptr, [](Bytes& b) { b.resize(50); },
                  R::kBadExtensionField, false},
        ReplyCase{"FieldLengthNotWholeWords", nullptr, [](Bytes& b) { SetWord(b, 48 + 2, 34); },
                  R::kBadExtensionField, false},
        ReplyCase{"FieldLengthBelowSixteen", nullptr,
                  [](Bytes& b) {
                    // The field claims 8 bytes, and they are there and form whole words. Only the
                    // 16-byte minimum rules it out.
                    b.resize(48);
                    b.insert(b.end(), {0x01, 0x04, 0x00, 0x08, 0, 0, 0, 0});
                  },
                  R::kBadExtensionField, false},
        ReplyCase{"NakWithTheRequestsIdentifier",
                  [](NtsReplyParts& p) {
                    p.authenticator = false;
                    // Byte 1 is the stratum. Stratum 0 marks a Kiss-o'-Death, and its code stands
                    // in the Reference ID at bytes 12 to 15.
                    p.header[1] = 0;
                    std::copy_n("NTSN", 4, p.header.begin() + 12);
                  },
                  nullptr, R::kNtsNak, false},
        ReplyCase{"NakWithAnotherIdentifier",
                  [](NtsReplyParts& p) {
                    p.authenticator = false;
                    // The identifier is compared before the kiss code counts, so a NAK that does
                    // not repeat the request's identifier is reported as a wrong identifier and
                    // not as a NAK.
                    p.unique_id = IdOf(0x12);
                    p.header[1] = 0;
                    std::copy_n("NTSN", 4, p.header.begin() + 12);
                  },
                  nullptr, R::kWrongUniqueId, false},
        ReplyCase{"NoCookieInside", [](NtsReplyParts& p) { p.cookies.clear(); }, nullptr,
                  R::kNoCookie, true},
        ReplyCase{"UnencryptedCookieOnly",
                  [](NtsReplyParts& p) {
                    // The cookie is appended in the clear and nothing authenticates the reply, so
                    // the cookie must not be taken.
                    p.cookies.clear();
                    p.authenticator = false;
                  },
                  [](Bytes& b) { AppendExtensionField(b, kNtsCookieField, TestCookie(5)); },
                  R::kMissingAuthenticator, false},
        ReplyCase{"EncryptedFieldsNotWhole",
                  [](NtsReplyParts& p) { p.plaintext = Bytes{0x02, 0x04, 0x00, 0x40, 1, 2}; },
                  nullptr, R::kBadEncryptedFields, true}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// --- the association: jar, requests, replies ---

class NtsAssociationTest : public testing::Test {
 protected:
  // A request from the association, with an identifier of `fill`.
  Bytes Request(std::uint8_t fill) {
    // Each call spends a cookie from the jar. With none left there is no request and value()
    // throws, so tests that expect a refusal call BuildRequest themselves.
    return nts_
        .BuildRequest(NtsRequestHeader(NtpTimestamp::FromValue(fill)), IdOf(fill), NonceOf(fill))
        .value();
  }
  // The server's reply to `request`, with `cookies` new cookies.
  Bytes Reply(const Bytes& request, std::size_t cookies = 1, std::uint8_t fill = 0x5A) {
    NtsReplyParts parts;
    // Read back from the request's bytes, so the reply matches whichever request is passed in, in
    // any order.
    parts.unique_id = UniqueIdOfRequest(request);
    parts.cookies.assign(cookies, TestCookie(fill));
    return MakeNtsReply(parts, kKeys.server_to_client, aead_);
  }
  // The server's NAK to `request`: a Kiss-o'-Death "NTSN", unprotected.
  Bytes Nak(const Bytes& request) {
    NtsReplyParts nak;
    nak.unique_id = UniqueIdOfRequest(request);
    nak.authenticator = false;
    nak.header[1] = 0;
    std::copy_n("NTSN", 4, nak.header.begin() + 12);
    return MakeNtsReply(nak, kKeys.server_to_client, aead_);
  }
  static NtsCookie CookieOf(const Bytes& request) {
    // The request puts its identifier first and its cookie second, hence index 1.
    const auto fields = ReadExtensionFields(request, 48).value();
    return NtsCookie(fields[1].body.begin(), fields[1].body.end());
  }

  // Declared before nts_, which is built from it: members are initialized in declaration order, so
  // the two must not be swapped.
  GnutlsAesSivAead aead_;
  // Three cookies with different fills. The tests count on this number and on the order 1, 2, 3.
  NtsAssociation nts_{aead_, kKeys, {TestCookie(1), TestCookie(2), TestCookie(3)}};
};

TEST_F(NtsAssociationTest, UsesEachCookieOnceOldestFirst) {
  EXPECT_EQ(CookieOf(Request(1)), TestCookie(1));
  EXPECT_EQ(CookieOf(Request(2)), TestCookie(2));
  EXPECT_EQ(CookieOf(Request(3)), TestCookie(3));
  EXPECT_TRUE(nts_.NeedsKeyExchange());
  // With the jar empty the request is refused; a spent cookie is not used again.
  EXPECT_FALSE(nts_.BuildRequest(NtsRequestHeader({}), IdOf(4), NonceOf(4)));
}

TEST_F(NtsAssociationTest, AReplysCookiesAreUsedAfterTheOlderOnes) {
  const Bytes first = Request(1);
  const NtsReplyCheck check = nts_.CheckReply(Reply(first, 1, 0x77));
  ASSERT_TRUE(check.passed());
  // Three at the start, minus one spent, plus one from the reply.
  EXPECT_EQ(nts_.cookies(), 3u);
  EXPECT_EQ(CookieOf(Request(2)), TestCookie(2));
  EXPECT_EQ(CookieOf(Request(3)), TestCookie(3));
  EXPECT_EQ(CookieOf(Request(4)), TestCookie(0x77));
}

TEST_F(NtsAssociationTest, AsksForCookiesUpToEightAndKeepsNoMore) {
  const Bytes request = Request(1);  // two cookies stay: it asks for six, five placeholders
  // Identifier, cookie, five placeholders and authenticator. Five comes from 8 - 2 - 1, with two
  // cookies left after this request took its own.
  EXPECT_EQ(ReadExtensionFields(request, 48)->size(), 1u + 1u + 5u + 1u);
  // The server sends eight although six were asked for. Two in the jar plus eight would be ten;
  // the surplus is dropped and the reply still passes.
  ASSERT_TRUE(nts_.CheckReply(Reply(request, 8)).passed());
  EXPECT_EQ(nts_.cookies(), kNtsMaxCookies);
}

TEST_F(NtsAssociationTest, TakesEachReplyOnce) {
  const Bytes reply = Reply(Request(1));
  EXPECT_TRUE(nts_.CheckReply(reply).passed());
  // The reply that passed closed its request, so the same bytes now match no waiting identifier.
  // Its cookie is not added a second time either, which keeps the count at three.
  EXPECT_EQ(nts_.CheckReply(reply).failure, NtsReplyFailure::kWrongUniqueId);
  EXPECT_EQ(nts_.cookies(), 3u);
}

TEST_F(NtsAssociationTest, MatchesRepliesToAnyRequestStillWaiting) {
  // Two requests are open at once and answered in reverse order. Taking the second reply must not
  // close the first request.
  const Bytes first = Request(1);
  const Bytes second = Request(2);
  EXPECT_TRUE(nts_.CheckReply(Reply(second)).passed());
  EXPECT_TRUE(nts_.CheckReply(Reply(first)).passed());
}

TEST_F(NtsAssociationTest, AForgeryWithTheIdentifierDoesNotShutOutTheRealReply) {
  const Bytes request = Request(1);
  Bytes forged = Reply(request);
  // Byte 40 is in the Transmit Timestamp, which the tag covers. The identifier still matches, so
  // the reply fails at the cipher; that failure must leave the request open for the real reply.
  forged[40] ^= 0xFF;
  EXPECT_EQ(nts_.CheckReply(forged).failure, NtsReplyFailure::kNotAuthentic);
  EXPECT_TRUE(nts_.CheckReply(Reply(request)).passed());
}

TEST_F(NtsAssociationTest, ANakCallsForANewKeyExchange) {
  const Bytes request = Request(1);
  // Two cookies are still in the jar here, so the call for new keys below comes from the NAK and
  // not from an empty jar.
  EXPECT_FALSE(nts_.NeedsKeyExchange());
  EXPECT_EQ(nts_.CheckReply(Nak(request)).failure, NtsReplyFailure::kNtsNak);
  EXPECT_TRUE(nts_.NeedsKeyExchange());
}

// RFC 8915 section 5.7: a NAK is unprotected, so the request stays open for
// the server's own reply, which is taken and clears the call for new keys;
// until new keys come, the cookies left are used.
TEST_F(NtsAssociationTest, AForgedNakDoesNotWinOverTheRealReply) {
  const Bytes request = Request(1);
  ASSERT_EQ(nts_.CheckReply(Nak(request)).failure, NtsReplyFailure::kNtsNak);
  // This reply's cookie goes behind cookies 2 and 3, so the next two requests still use those.
  EXPECT_TRUE(nts_.CheckReply(Reply(request)).passed());
  EXPECT_FALSE(nts_.NeedsKeyExchange());
  // A NAK that no real reply followed calls for new keys only until the next
  // request, which still goes out with a cookie of this association.
  ASSERT_EQ(nts_.CheckReply(Nak(Request(2))).failure, NtsReplyFailure::kNtsNak);
  EXPECT_TRUE(nts_.NeedsKeyExchange());
  // Building this request clears the call for new keys, which the next line checks.
  EXPECT_EQ(CookieOf(Request(3)), TestCookie(3));
  EXPECT_FALSE(nts_.NeedsKeyExchange());
}

// A clock that could not judge the certificate's dates leaves them to the
// first reply that passes, judged by its Transmit Timestamp.
struct DatesAtFirstReplyCase {
  const char* name;
  // Added to the server's time to give the end of the first certificate's validity: 0 ends it at
  // that very second, -1 one second before.
  std::int64_t not_after_from_server_time;  // seconds
  std::optional<CertificateDateVerdict> failure;
};

// The base fixture is not parameterized, so WithParamInterface adds GetParam() beside its jar and
// helpers.
class NtsDatesAtFirstReplyTest : public NtsAssociationTest,
                                 public testing::WithParamInterface<DatesAtFirstReplyCase> {};

TEST_P(NtsDatesAtFirstReplyTest, AreJudgedByTheServersAuthenticatedTime) {
  // The server's Transmit Timestamp: 2026-12-17 00:00:00 UTC.
  constexpr std::int64_t kServerUnix = 1'797'465'600;
  // NTP counts seconds from 1900, 2,208,988,800 before the Unix epoch. The sum is 4,006,454,400,
  // which still fits in 32 bits.
  const std::uint32_t ntp_seconds = static_cast<std::uint32_t>(kServerUnix + 2'208'988'800);
  const std::vector<CertificateDates> path = {
      {"CN=ntske.test", kServerUnix - 86'400, kServerUnix + GetParam().not_after_from_server_time},
      {"CN=Pendrake test CA", kServerUnix - 10 * 86'400, kServerUnix + 100 * 86'400}};
  nts_.JudgeCertificateDatesAtFirstReply(path);
  EXPECT_TRUE(nts_.certificate_dates_pending());

  const Bytes request = Request(1);
  NtsReplyParts parts;
  parts.unique_id = UniqueIdOfRequest(request);
  parts.cookies = {TestCookie(9)};
  // Writes the seconds big-endian into bytes 40 to 43: the shifts are 24, 16, 8 and 0.
  for (int i = 0; i < 4; ++i)
    parts.header[40 + i] = static_cast<std::uint8_t>(ntp_seconds >> (24 - 8 * i));
  Bytes forged = MakeNtsReply(parts, kKeys.server_to_client, aead_);
  // One changed bit at the end breaks the authentication while the timestamp still reads as
  // before. The dates must wait for a reply that passes.
  forged.back() ^= 1;
  ASSERT_FALSE(nts_.CheckReply(forged).passed());
  EXPECT_TRUE(nts_.certificate_dates_pending()) << "a forgery judged nothing";

  // The reply passes in both cases, even with an expired certificate. The verdict on the dates is
  // kept apart and read through certificate_date_failure().
  ASSERT_TRUE(nts_.CheckReply(MakeNtsReply(parts, kKeys.server_to_client, aead_)).passed());
  EXPECT_FALSE(nts_.certificate_dates_pending());
  const auto& failure = nts_.certificate_date_failure();
  // Fatal on a mismatch, so the expected verdict below is dereferenced only when the case has one.
  ASSERT_EQ(failure.has_value(), GetParam().failure.has_value());
  if (failure) {
    EXPECT_EQ(failure->verdict, *GetParam().failure);
    EXPECT_EQ(failure->certificate.subject, "CN=ntske.test");
    EXPECT_EQ(CertificateDateFailureText(*failure, nts_.certificate_dates_judged_at()),
              "the certificate CN=ntske.test expired at 2026-12-16T23:59:59Z, before "
              "2026-12-17T00:00:00Z");
  }
}

// The end of the window is included: a certificate that ends at the server's very second is still
// within its dates, and one second earlier it has expired.
INSTANTIATE_TEST_SUITE_P(Table, NtsDatesAtFirstReplyTest,
                         testing::Values(DatesAtFirstReplyCase{"Within", 0, std::nullopt},
                                         DatesAtFirstReplyCase{"ExpiredASecondBefore", -1,
                                                               CertificateDateVerdict::kExpired}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the session's authenticator over the association ---

TEST_F(NtsAssociationTest, TheAuthenticatorSendsVersion4WithFreshRandomBytesEachTime) {
  std::uint8_t next = 0x40;
  NtsAuthenticator authenticator(nts_, [&](std::span<std::uint8_t> bytes) {
    // Each call fills with the next value, so two requests get different identifiers and the test
    // can still predict its random bytes.
    std::ranges::fill(bytes, next++);
    return true;
  });
  const std::array<std::uint8_t, 48> plain = BuildNtpRequest(NtpTimestamp::FromValue(7)).bytes;
  const Bytes first = authenticator.Protect(plain).value();
  const Bytes second = authenticator.Protect(plain).value();
  EXPECT_EQ(first[0], 0x23);
  // Protect replaces the first byte, which turns version 1 into version 4, and leaves the other 47
  // header bytes as they were.
  EXPECT_TRUE(std::equal(plain.begin() + 1, plain.end(), first.begin() + 1));
  EXPECT_NE(UniqueIdOfRequest(first), UniqueIdOfRequest(second));
  EXPECT_NE(CookieOf(first), CookieOf(second));

  EXPECT_EQ(authenticator.Check(Reply(second)), ReplyAuthenticity::kAuthentic);
  Bytes damaged = Reply(first);
  // Byte 45 lies in the fraction of the Transmit Timestamp.
  damaged[45] ^= 1;  // a timestamp
  EXPECT_EQ(authenticator.Check(damaged), ReplyAuthenticity::kNotAuthentic);
  EXPECT_EQ(authenticator.last_failure(), NtsReplyFailure::kNotAuthentic);
  Bytes unprotected = Reply(first);
  // Cut to the bare header, the reply has neither identifier nor authenticator. It must count as
  // not authentic, not as an ordinary NTP reply.
  unprotected.resize(48);
  EXPECT_EQ(authenticator.Check(unprotected), ReplyAuthenticity::kNotAuthentic);
  EXPECT_EQ(authenticator.Check(Nak(first)), ReplyAuthenticity::kNak);
  // The damaged reply, the bare header and the NAK all left the first request open, so its real
  // reply is still accepted.
  EXPECT_EQ(authenticator.Check(Reply(first)), ReplyAuthenticity::kAuthentic);
}

TEST_F(NtsAssociationTest, TheAuthenticatorSendsNothingWithoutRandomBytesOrACookie) {
  // A random source that fails must stop the request before a cookie leaves the jar, since a
  // cookie taken for a request that is not sent would be lost.
  NtsAuthenticator without_random(nts_, [](std::span<std::uint8_t>) { return false; });
  const std::array<std::uint8_t, 48> plain = BuildNtpRequest(NtpTimestamp::FromValue(7)).bytes;
  EXPECT_FALSE(without_random.Protect(plain));
  EXPECT_EQ(nts_.cookies(), 3u) << "no cookie was spent";

  NtsAuthenticator authenticator(nts_, [](std::span<std::uint8_t> bytes) {
    std::ranges::fill(bytes, 1);
    return true;
  });
  // Spends the three cookies of the fixture; the fourth attempt finds none and reports kNoCookie.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(authenticator.Protect(plain));
  EXPECT_FALSE(authenticator.Protect(plain));
  EXPECT_EQ(authenticator.protect_failure(), NtsAuthenticator::ProtectFailure::kNoCookie);
}

TEST(NtsCookieJarTest, HoldsEightOldestFirst) {
  NtsCookieJar jar;
  for (std::uint8_t i = 0; i < 8; ++i)
    EXPECT_TRUE(jar.Put(TestCookie(i)));
  // A full jar refuses the ninth cookie and does not push out the oldest.
  EXPECT_FALSE(jar.Put(TestCookie(8)));
  EXPECT_EQ(jar.size(), 8u);
  for (std::uint8_t i = 0; i < 8; ++i)
    EXPECT_EQ(jar.Take(), TestCookie(i));
  EXPECT_TRUE(jar.empty());
  // Taking from an empty jar gives an empty optional, so callers must test the result before using
  // it.
  EXPECT_FALSE(jar.Take());
}

}  // namespace

}  // namespace pendrake
