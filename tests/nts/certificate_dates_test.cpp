#include "nts/certificate_dates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ntp/ntp_anchor.h"

namespace pendrake {

namespace {

// 2026-06-04 06:40:31 UTC, the anchor, in seconds since 1970.
constexpr std::int64_t kAnchorUnix = 1'780'555'231;
static_assert((kAnchorUnix + kSecondsFrom1601To1970) * kTicksPerSecond == NtpAnchor::kFileTime);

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

// A clock may judge dates from the anchor on, and only where it does not
// read before the chain's window: there it cannot tell a certificate not yet
// valid from its own slowness. Past the window's end it judges (expired).
struct MayJudgeCase {
  const char* name;
  std::int64_t now;  // seconds since 1970
  CertificateWindow window;
  bool may;
};

class ClockMayJudgeTest : public testing::TestWithParam<MayJudgeCase> {};

TEST_P(ClockMayJudgeTest, FromTheAnchorOnAndNotBeforeTheWindow) {
  EXPECT_EQ(ClockMayJudgeCertificateDates(AtUnix(GetParam().now), GetParam().window),
            GetParam().may);
}

constexpr std::int64_t kDay = 86'400;
// Valid since 1970: only the anchor decides.
constexpr CertificateWindow kLongValid{0, kAnchorUnix + 1000 * kDay};
// Issued 100 days after the anchor, for 100 days.
constexpr CertificateWindow kIssuedLater{kAnchorUnix + 100 * kDay, kAnchorUnix + 200 * kDay};

INSTANTIATE_TEST_SUITE_P(
    Table, ClockMayJudgeTest,
    testing::Values(
        MayJudgeCase{"AtTheAnchor", kAnchorUnix, kLongValid, true},
        MayJudgeCase{"AYearOn", kAnchorUnix + 365 * kDay, kLongValid, true},
        MayJudgeCase{"SecondBeforeTheAnchor", kAnchorUnix - 1, kLongValid, false},
        MayJudgeCase{"BoardWithoutBattery", 0, kLongValid, false},
        MayJudgeCase{"DaysBeforeTheCertificate", kAnchorUnix + 90 * kDay, kIssuedLater, false},
        MayJudgeCase{"SecondBeforeTheCertificate", kAnchorUnix + 100 * kDay - 1, kIssuedLater,
                     false},
        MayJudgeCase{"AtTheCertificatesStart", kAnchorUnix + 100 * kDay, kIssuedLater, true},
        MayJudgeCase{"PastTheCertificatesEnd", kAnchorUnix + 300 * kDay, kIssuedLater, true}),
    [](const testing::TestParamInfo<MayJudgeCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace pendrake
