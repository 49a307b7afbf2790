// Whether a reply's server knows the time, from the header as the session
// reads it: a table of the reasons and their order.
#include "sntp/reply_trust.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sntp/ntp_packet.h"
#include "tests/support/reply_bytes.h"

namespace pendrake {

namespace {

// A reply as a server that does not know the time may send it: the header's
// first byte, stratum and Reference ID as given, T2 and T3 zero or not.
std::array<std::uint8_t, 48> Header(std::uint8_t first_byte, std::uint8_t stratum,
                                    std::array<std::uint8_t, 4> reference_id, bool zero_t2 = false,
                                    bool zero_t3 = false) {
  const NtpTimestamp some_time = NtpTimestamp::FromValue(0xEDCB'9C5F'8000'0000);
  return ReplyBytes(NtpTimestamp::FromValue(1), zero_t2 ? NtpTimestamp{} : some_time,
                    zero_t3 ? NtpTimestamp{} : some_time, first_byte, stratum, reference_id);
}

constexpr std::array<std::uint8_t, 4> kLocl{'L', 'O', 'C', 'L'};
constexpr std::array<std::uint8_t, 4> kRate{'R', 'A', 'T', 'E'};

struct TrustCase {
  const char* name;
  std::array<std::uint8_t, 48> reply;  // read into its header first, as the session reads it
  std::optional<ReplyDistrust> distrust;
};

class ReplyTrustTest : public testing::TestWithParam<TrustCase> {};

TEST_P(ReplyTrustTest, FirstReasonTheServerDoesNotKnowTheTime) {
  const std::optional<NtpHeader> header = ReadNtpHeader(GetParam().reply);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(JudgeReplyTrust(*header), GetParam().distrust);
}

const ReplyDistrust kNotSynchronised{DistrustReason::kNotSynchronised, ""};
const ReplyDistrust kNoTime{DistrustReason::kNoTime, ""};

INSTANTIATE_TEST_SUITE_P(
    Table, ReplyTrustTest,
    testing::Values(
        TrustCase{"Synchronised", Header(0x24, 2, kLocl), std::nullopt},
        TrustCase{"Stratum1AndLeapSecondAhead", Header(0x64, 1, kLocl), std::nullopt},
        TrustCase{"Stratum15", Header(0xA4, 15, kLocl), std::nullopt},
        TrustCase{"LeapIndicator3", Header(0xE4, 2, kLocl), kNotSynchronised},
        TrustCase{"Stratum16", Header(0x24, 16, kLocl), kNotSynchronised},
        TrustCase{"Stratum255", Header(0x24, 255, kLocl), kNotSynchronised},
        TrustCase{"KissOfDeath", Header(0x24, 0, kRate),
                  ReplyDistrust{DistrustReason::kKissOfDeath, "RATE"}},
        // Servers send a Kiss-o'-Death with leap indicator 3; its code says more.
        TrustCase{"KissOfDeathUnsynchronised", Header(0xE4, 0, {'D', 'E', 'N', 'Y'}, true, true),
                  ReplyDistrust{DistrustReason::kKissOfDeath, "DENY"}},
        // The code comes from the network: only printable ASCII reaches a message.
        TrustCase{"KissCodeSanitised", Header(0x24, 0, {0x00, 'R', 0x7F, 0xE9}),
                  ReplyDistrust{DistrustReason::kKissOfDeath, "?R??"}},
        TrustCase{"ZeroReceive", Header(0x24, 2, kLocl, true), kNoTime},
        TrustCase{"ZeroTransmit", Header(0x24, 2, kLocl, false, true), kNoTime},
        TrustCase{"UnsynchronisedBeforeNoTime", Header(0xE4, 2, kLocl, true), kNotSynchronised}),
    [](const auto& info) { return std::string(info.param.name); });

// Anything shorter than a header has none to judge: it is never evaluated.
TEST(ReplyTrustShortTest, ShorterThanAHeaderGivesNoReason) {
  const auto bytes = Header(0xE4, 0, kRate);
  EXPECT_EQ(ReadNtpHeader(std::span(bytes).first(47)), std::nullopt);
}

}  // namespace

}  // namespace pendrake
