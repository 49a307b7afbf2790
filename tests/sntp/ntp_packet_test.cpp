/*
 * Pins down the byte layout of an NTP request and how a reply's header is read back. The request
 * tests build a packet from a given origin value and account for its bytes. The reply tests feed
 * hand-made buffers to the header reader, so a wrong offset, width or sign changes an expected
 * value. The last table checks how the Reference ID is turned into text. Cases share no state, and
 * their expected values are written out by hand.
 */
#include "sntp/ntp_packet.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ntp/ntp_anchor.h"
#include "ntp/text_forms.h"
#include "tests/support/fake_clock.h"

namespace pendrake {

namespace {

constexpr std::uint64_t kAnchorFt = NtpAnchor::kFileTime;

// Two lower-case digits per byte, high half first, with a space before each byte but the first:
// 0x8f, 0x3a gives "8f 3a", and an empty span gives "".
std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  static const char* digits = "0123456789abcdef";
  for (std::uint8_t b : bytes) {
    if (!text.empty())
      text += ' ';
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return text;
}

struct RequestCase {
  const char* name;
  std::uint64_t origin;
  const char* transmit_hex;  // expected bytes 40..47
};

class NtpRequestTest : public testing::TestWithParam<RequestCase> {};

// The request carries the origin bits it is given and nothing of the clock.
TEST_P(NtpRequestTest, CarriesOnlyTheFirstByteAndTheCookie) {
  FakeClock clock(kAnchorFt);
  const NtpRequest request = BuildNtpRequest(NtpTimestamp::FromValue(GetParam().origin));

  EXPECT_EQ(request.bytes[0], 0x0B);
  // Bytes 1 to 39 end right before the Transmit Timestamp at 40, so with byte 0 and the eight
  // bytes below, all 48 are accounted for.
  EXPECT_EQ(Hex(std::span(request.bytes).subspan(1, 39)), Hex(std::vector<std::uint8_t>(39, 0)));
  // The value is laid out most significant byte first, whatever the byte order of the machine.
  EXPECT_EQ(Hex(std::span(request.bytes).subspan(40, 8)), GetParam().transmit_hex);
  EXPECT_EQ(request.origin.Value(), GetParam().origin);
  EXPECT_TRUE(clock.changes.empty());
}

// Zero is a case of its own to show that it is carried like any other value.
INSTANTIATE_TEST_SUITE_P(
    Cookies, NtpRequestTest,
    testing::Values(RequestCase{"Random", 0x8f3a'01c2'7d55'e609, "8f 3a 01 c2 7d 55 e6 09"},
                    RequestCase{"AllOnes", ~std::uint64_t{0}, "ff ff ff ff ff ff ff ff"},
                    RequestCase{"Zero", 0, "00 00 00 00 00 00 00 00"}),
    [](const testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

TEST(NtpPacketTest, ConstantsAreThoseOfTheWire) {
  EXPECT_EQ(kNtpPacketLength, 48u);
  EXPECT_EQ(kNtpRequestFirstByte, 0x0B);
  EXPECT_EQ(kNtpServerPort, 123);
  EXPECT_EQ(kOriginateOffset, 24u);
  EXPECT_EQ(kReceiveOffset, 32u);
  EXPECT_EQ(kTransmitOffset, 40u);
}

// A reply buffer like the endpoint's: each byte its own index, so every field
// read shows where it was read from.
std::array<std::uint8_t, 8192> IndexedBuffer() {
  std::array<std::uint8_t, 8192> buffer{};
  // The cast wraps at 256, so byte 256 holds 0 again; within the 48-byte header each value is
  // still unique.
  for (std::size_t i = 0; i < buffer.size(); ++i)
    buffer[i] = static_cast<std::uint8_t>(i);
  return buffer;
}

struct ReplyCase {
  const char* name;
  std::size_t length;
  bool read;
  // GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
  // place of its raw bytes.
  friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

class NtpReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(NtpReplyTest, ReadsEveryFieldFromItsOffset) {
  const auto buffer = IndexedBuffer();
  // The length must not exceed the buffer's 8192 bytes, since first() has no defined result beyond
  // the span's end.
  const auto reply = ReadNtpHeader(std::span(buffer).first(GetParam().length));
  ASSERT_EQ(reply.has_value(), GetParam().read);
  // Cases that rightly expect no header end here, before the optional is dereferenced.
  if (!reply)
    return;
  EXPECT_EQ(reply->leap, 0);  // byte 0 is 0x00
  EXPECT_EQ(reply->version, 0);
  EXPECT_EQ(reply->mode, 0);
  EXPECT_EQ(reply->stratum, 1);
  EXPECT_EQ(reply->poll, 2);
  EXPECT_EQ(reply->precision, 3);
  // Bytes 4 to 7 form a big-endian 16.16 fixed-point number, about 1029.02 s. Dividing a 32-bit
  // integer by a power of two is exact in a double, so plain equality holds.
  EXPECT_EQ(reply->root_delay, 0x0405'0607 / 65536.0);
  EXPECT_EQ(reply->root_dispersion, 0x0809'0A0B / 65536.0);
  EXPECT_EQ(reply->reference_id, (std::array<std::uint8_t, 4>{12, 13, 14, 15}));
  EXPECT_EQ(FormatNtpHex(reply->originate), "18 19 1a 1b 1c 1d 1e 1f");
  EXPECT_EQ(FormatNtpHex(reply->receive), "20 21 22 23 24 25 26 27");
  EXPECT_EQ(FormatNtpHex(reply->transmit), "28 29 2a 2b 2c 2d 2e 2f");
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, NtpReplyTest,
    testing::Values(ReplyCase{"Header48", 48, true}, ReplyCase{"WithAuthenticator68", 68, true},
                    ReplyCase{"FullBuffer", 8192, true}, ReplyCase{"Short47", 47, false},
                    ReplyCase{"Empty", 0, false}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

TEST(NtpReplyTest, NoFieldIsChecked) {
  // A reply in mode 5 from stratum 0 with leap indicator 3 is read like any other.
  std::array<std::uint8_t, 48> buffer{};
  // 0xE5 is 11 100 101 in bits: leap 3, version 4, mode 5.
  buffer[0] = 0xE5;
  buffer[1] = 0;
  buffer[3] = 0xEC;   // precision -20, about a microsecond
  buffer[4] = 0x80;   // root delay 32768 s, the short format's upper half
  buffer[31] = 0x99;  // the fraction's last byte of Originate
  buffer[32] = 0xED;
  const auto reply = ReadNtpHeader(buffer);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->leap, 3);
  EXPECT_EQ(reply->version, 4);
  EXPECT_EQ(reply->mode, 5);
  EXPECT_EQ(reply->stratum, 0);
  // The byte is read as signed: 0xEC is 236, and 236 - 256 = -20.
  EXPECT_EQ(reply->precision, -20);
  // Root delay is read as unsigned; a signed reading of 0x80000000 would give -32768.
  EXPECT_EQ(reply->root_delay, 32768.0);
  // Bytes 31 and 32 are neighbours across the border of two fields, so a read shifted by one byte
  // would show in both.
  EXPECT_EQ(FormatNtpHex(reply->originate), "00 00 00 00 00 00 00 99");
  EXPECT_EQ(FormatNtpHex(reply->receive), "ed 00 00 00 00 00 00 00");
}

struct ReferenceIdCase {
  const char* name;
  std::uint8_t stratum;
  std::array<std::uint8_t, 4> id;
  const char* text;
};

class ReferenceIdTest : public testing::TestWithParam<ReferenceIdCase> {};

// Only the stratum and the four bytes are set, and the stratum picks the form: text in the cases
// of 0 and 1, a dotted address in those of 2 and 10.
TEST_P(ReferenceIdTest, ReadAsItsStratumMeansIt) {
  NtpHeader header;
  header.stratum = GetParam().stratum;
  header.reference_id = GetParam().id;
  EXPECT_EQ(ReferenceIdText(header), GetParam().text);
}

// A zero byte's place matters: the one after "GPS" is dropped as padding, while the one leading
// the sanitised code becomes '?'.
INSTANTIATE_TEST_SUITE_P(
    Table, ReferenceIdTest,
    testing::Values(ReferenceIdCase{"KissCode", 0, {'R', 'A', 'T', 'E'}, "RATE"},
                    ReferenceIdCase{"PrimarySourcePadded", 1, {'G', 'P', 'S', 0}, "GPS"},
                    // The bytes come from the network: only printable ASCII is shown.
                    ReferenceIdCase{"Sanitised", 0, {0x00, 'R', 0x7F, 0xE9}, "?R??"},
                    ReferenceIdCase{"UpstreamAddress", 2, {192, 168, 0, 1}, "192.168.0.1"},
                    ReferenceIdCase{"ChronydLocal", 10, {127, 127, 1, 1}, "127.127.1.1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace pendrake
