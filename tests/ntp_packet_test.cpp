/*
 * Pins the byte layout of an NTP request and the reading of a reply. Requests are built under a
 * fake clock set to a chosen FILETIME, and their bytes are compared as hex text. Replies are read
 * from buffers with known contents plus a receive count, so the two timestamps that come back show
 * which offsets they were read from. The fake clock must exist before a request is built, because
 * nothing hands it to the builder.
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

namespace {

constexpr std::uint64_t kAnchorFt = NtpAnchor::kFileTime;
constexpr std::uint64_t kTicksPerSecond = 10'000'000;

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
  std::uint64_t clock;       // FILETIME the fake clock reads
  const char* transmit_hex;  // expected bytes 40..47
};

class NtpRequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(NtpRequestTest, CarriesOnlyTheFirstByteAndTheTransmitTimestamp) {
  FakeClock clock(GetParam().clock);
  const NtpRequest request = BuildNtpRequest();

  // 0x0B is binary 00 001 011: leap indicator 0, version 1, mode 3 (client).
  EXPECT_EQ(request.bytes[0], 0x0B);
  EXPECT_EQ(Hex(std::span(request.bytes).subspan(1, 39)), Hex(std::vector<std::uint8_t>(39, 0)));
  EXPECT_EQ(Hex(std::span(request.bytes).subspan(40, 8)), GetParam().transmit_hex);
  // The timestamp kept beside the bytes must equal the one written into them.
  EXPECT_EQ(FormatNtpHex(request.transmit), GetParam().transmit_hex);
  // Building a request may read the clock but must not set it.
  EXPECT_TRUE(clock.set_requests.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, NtpRequestTest,
    testing::Values(RequestCase{"AnchorPlusOneAndAHalfSeconds",
                                kAnchorFt + 15 * kTicksPerSecond / 10, "ed cb 9c 60 80 00 00 00"},
                    RequestCase{"AtTheAnchor", kAnchorFt, "ed cb 9c 5f 00 00 00 00"},
                    RequestCase{"BeforeTheAnchorReadsAsTheAnchor",
                                kAnchorFt - 3600 * kTicksPerSecond, "ed cb 9c 5f 00 00 00 00"},
                    RequestCase{"AQuarterSecondPast", kAnchorFt + kTicksPerSecond / 4,
                                "ed cb 9c 5f 40 00 00 00"}),
    [](const testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

TEST(NtpRequestTest, ReadsTheClockAfreshForEachRequest) {
  FakeClock clock(kAnchorFt);
  const NtpRequest first = BuildNtpRequest();
  clock.Advance(2 * kTicksPerSecond);
  const NtpRequest second = BuildNtpRequest();
  EXPECT_EQ(second.transmit.Seconds(), first.transmit.Seconds() + 2);
  EXPECT_EQ(second.bytes[0], 0x0B);
}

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
  // The cast keeps the low eight bits, so values repeat from index 256 on; within the 48-byte
  // header each is unique.
  for (std::size_t i = 0; i < buffer.size(); ++i)
    buffer[i] = static_cast<std::uint8_t>(i);
  return buffer;
}

struct ReplyCase {
  const char* name;
  int received;
  bool read;
  // GoogleTest finds this overload by argument lookup and prints the case's name instead of its
  // raw bytes.
  friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

class NtpReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(NtpReplyTest, ReadsOriginateAndReceiveFromTheirOffsets) {
  const auto buffer = IndexedBuffer();
  const auto reply = ReadNtpReply(buffer, GetParam().received);
  ASSERT_EQ(reply.has_value(), GetParam().read);
  if (!reply)
    return;
  // Bytes 24 to 31 hold 0x18 to 0x1f, and bytes 32 to 39 hold 0x20 to 0x27.
  EXPECT_EQ(FormatNtpHex(reply->originate), "18 19 1a 1b 1c 1d 1e 1f");
  EXPECT_EQ(FormatNtpHex(reply->receive), "20 21 22 23 24 25 26 27");
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, NtpReplyTest,
    testing::Values(ReplyCase{"Header48", 48, true}, ReplyCase{"WithAuthenticator68", 68, true},
                    ReplyCase{"FullBuffer", 8192, true}, ReplyCase{"Short47", 47, false},
                    ReplyCase{"Empty", 0, false}, ReplyCase{"FailedReceive", -1, false}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

// The count claims 48 bytes but the buffer has 47, so the reader must check the buffer's size as
// well as the count.
TEST(NtpReplyTest, ABufferShorterThanTheHeaderIsNotRead) {
  const std::array<std::uint8_t, 47> buffer{};
  EXPECT_FALSE(ReadNtpReply(buffer, 48).has_value());
}

TEST(NtpReplyTest, NoOtherFieldMatters) {
  // A reply in mode 5 from stratum 0 with leap indicator 3 is read like any other.
  std::array<std::uint8_t, 48> buffer{};
  // 0xE5 is binary 11 100 101: leap indicator 3, version 4, mode 5.
  buffer[0] = 0xE5;
  buffer[1] = 0;
  buffer[31] = 0x99;  // the fraction's last byte of Originate
  buffer[32] = 0xED;
  const auto reply = ReadNtpReply(buffer, 48);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(FormatNtpHex(reply->originate), "00 00 00 00 00 00 00 99");
  EXPECT_EQ(FormatNtpHex(reply->receive), "ed 00 00 00 00 00 00 00");
}

}  // namespace
