#include "nts/certificate_dates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ntp/ntp_anchor.h"

namespace pendrake {

namespace {

// 2026-06-04 06:40:31 UTC, the anchor, in seconds since 1970.
constexpr std::int64_t kAnchorUnix = 1'780'555'231;

FILETIME AtUnix(std::int64_t seconds) {
  return MakeFileTime(
      static_cast<std::uint64_t>((seconds + kSecondsFrom1601To1970) * kTicksPerSecond));
}

struct JudgeCase {
  const char* name;
  std::int64_t at;  // seconds from the window's start
  CertificateDateVerdict verdict;
};

class CertificateDateJudgeTest : public testing::TestWithParam<JudgeCase> {};

TEST_P(CertificateDateJudgeTest, JudgesAnInstantAgainstTheWindowEndsIncluded) {
  const CertificateWindow window{kAnchorUnix, kAnchorUnix + 86'400};
  EXPECT_EQ(JudgeCertificateDates(window, AtUnix(kAnchorUnix + GetParam().at)), GetParam().verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CertificateDateJudgeTest,
    testing::Values(JudgeCase{"SecondBefore", -1, CertificateDateVerdict::kNotYetValid},
                    JudgeCase{"FirstSecond", 0, CertificateDateVerdict::kWithin},
                    JudgeCase{"Inside", 40'000, CertificateDateVerdict::kWithin},
                    JudgeCase{"LastSecond", 86'400, CertificateDateVerdict::kWithin},
                    JudgeCase{"SecondAfter", 86'401, CertificateDateVerdict::kExpired},
                    JudgeCase{"In1970", -kAnchorUnix, CertificateDateVerdict::kNotYetValid}),
    [](const testing::TestParamInfo<JudgeCase>& info) { return std::string(info.param.name); });

TEST(CertificateDatesTest, AChainIsValidWhereAllItsCertificatesAre) {
  CertificateWindow window{INT64_MIN, INT64_MAX};
  window = NarrowCertificateWindow(window, 100, 1'000);  // the server's
  window = NarrowCertificateWindow(window, 50, 900);     // an intermediate's
  window = NarrowCertificateWindow(window, 200, 5'000);  // the root's
  EXPECT_EQ(window, (CertificateWindow{200, 900}));
}

TEST(CertificateDatesTest, OnlyAClockFromTheAnchorOnMayJudgeDates) {
  EXPECT_TRUE(ClockMayJudgeCertificateDates(AtUnix(kAnchorUnix)));
  EXPECT_TRUE(ClockMayJudgeCertificateDates(AtUnix(kAnchorUnix + 365 * 86'400)));
  EXPECT_FALSE(ClockMayJudgeCertificateDates(MakeFileTime(NtpAnchor::kFileTime - 1)));
  EXPECT_FALSE(ClockMayJudgeCertificateDates(AtUnix(kAnchorUnix - 1)));
  EXPECT_FALSE(ClockMayJudgeCertificateDates(AtUnix(0)));  // a board without a battery
}

}  // namespace

}  // namespace pendrake
