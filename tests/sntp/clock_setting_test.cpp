// The one decision whether a session may set the clock: the order of the
// refusals, the amount and their texts.
#include "sntp/clock_setting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ntp/ntp_anchor.h"

namespace pendrake {

namespace {

// FILETIME counts ticks of 100 ns, ten million to the second. The constant is 64 bits wide because
// a day, 86,400 seconds, is 864,000,000,000 ticks, far beyond a 32-bit int.
constexpr std::int64_t kSecond = kTicksPerSecond;
// A working clock a day after the anchor, and one of a board without a
// battery, which reads 1970-01-01.
constexpr FILETIME kDayAfterAnchor = MakeFileTime(NtpAnchor::kFileTime + 86'400 * kSecond);
// FILETIME starts in 1601, so the Unix epoch is a large tick count here, not zero.
constexpr FILETIME k1970 = MakeFileTime(kSecondsFrom1601To1970 * kTicksPerSecond);
// From 1970 to a little after the anchor.
constexpr double kYears56 = 56.6 * 365.25 * 86'400;

// Shared by the table and the text test, so both see the same refusal from the server.
const ReplyDistrust kRate{DistrustReason::kKissOfDeath, "RATE"};

// One row of the table: what the session found, what the local clock reads, and the decision both
// must lead to.
struct DecisionCase {
  const char* name;
  // Filled by position: offset in seconds (positive when the local clock is ahead), distrust,
  // stepped flag, contradicting rows. Cases that stop after three values have no contradicting
  // rows.
  SessionEvidence evidence;
  // The anchor check depends on this as well as on the offset, since the clock would be set to the
  // reading minus the offset.
  FILETIME reading;
  SettingRefusal refusal;
  // Minus the offset, in nanoseconds: 0.25 s ahead gives -250,000,000. The comparison is exact.
  // The 56.6 years of the 1970 case come to about 1.79e18 ns, which still fits in 64 bits.
  std::int64_t correction_ns;
};

class DecideClockSettingTest : public testing::TestWithParam<DecisionCase> {};

TEST_P(DecideClockSettingTest, RefusesInOrderOrSetsByMinusTheOffset) {
  const DecisionCase& c = GetParam();
  const ClockSettingDecision decision = DecideClockSetting(c.evidence, c.reading);
  EXPECT_EQ(decision.refusal, c.refusal);
  EXPECT_EQ(decision.may_set(), c.refusal == SettingRefusal::kNone);
  // Checked both ways: a refusal must carry a text, and a permitted setting must carry none.
  EXPECT_EQ(decision.reason.empty(), decision.may_set());
  // Refused cases are compared too. The amount stays filled in after a refusal, so a caller must
  // ask may_set() and not take a nonzero correction as permission.
  EXPECT_EQ(decision.correction.correction_ns, c.correction_ns);
}

// Cases with several faults at once pin the order of the checks, because only the first refusal is
// reported. ServerAYearBehind has the anchor fault alone: a day after the anchor minus 365 days is
// 364 days before it.
INSTANTIATE_TEST_SUITE_P(
    Table, DecideClockSettingTest,
    testing::Values(DecisionCase{"Ahead",
                                 {0.25, std::nullopt, false},
                                 kDayAfterAnchor,
                                 SettingRefusal::kNone,
                                 -250'000'000},
                    DecisionCase{"Behind",
                                 {-1.5, std::nullopt, false},
                                 kDayAfterAnchor,
                                 SettingRefusal::kNone,
                                 1'500'000'000},
                    // A board that starts in 1970 is set forward by decades.
                    DecisionCase{"From1970",
                                 {-kYears56, std::nullopt, false},
                                 k1970,
                                 SettingRefusal::kNone,
                                 static_cast<std::int64_t>(kYears56 * 1e9)},
                    DecisionCase{"ServerAYearBehind",
                                 {365.0 * 86'400, std::nullopt, false},
                                 kDayAfterAnchor,
                                 SettingRefusal::kTargetBeforeAnchor,
                                 -365LL * 86'400 * 1'000'000'000},
                    DecisionCase{"Stepped",
                                 {0.25, std::nullopt, true},
                                 kDayAfterAnchor,
                                 SettingRefusal::kClockStepped,
                                 -250'000'000},
                    // The server's own word comes first, then the step, then the anchor.
                    DecisionCase{"DistrustBeforeStepAndAnchor",
                                 {365.0 * 86'400, kRate, true},
                                 kDayAfterAnchor,
                                 SettingRefusal::kServerDistrusted,
                                 -365LL * 86'400 * 1'000'000'000},
                    DecisionCase{"StepBeforeAnchor",
                                 {365.0 * 86'400, std::nullopt, true},
                                 kDayAfterAnchor,
                                 SettingRefusal::kClockStepped,
                                 -365LL * 86'400 * 1'000'000'000},
                    DecisionCase{"RowsContradict",
                                 {0.25, std::nullopt, false, {2, 4}},
                                 kDayAfterAnchor,
                                 SettingRefusal::kRowsContradict,
                                 -250'000'000},
                    // A step the kernel saw says more than the rows it bent.
                    DecisionCase{"StepBeforeContradiction",
                                 {0.25, std::nullopt, true, {2, 4}},
                                 kDayAfterAnchor,
                                 SettingRefusal::kClockStepped,
                                 -250'000'000},
                    DecisionCase{"ContradictionBeforeAnchor",
                                 {365.0 * 86'400, std::nullopt, false, {1, 2, 3}},
                                 kDayAfterAnchor,
                                 SettingRefusal::kRowsContradict,
                                 -365LL * 86'400 * 1'000'000'000}),
    [](const testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

TEST(DecideClockSettingTest, ARefusalNamesTheReason) {
  EXPECT_EQ(DecideClockSetting({0.25, kRate, false}, kDayAfterAnchor).reason, DistrustText(kRate));
  EXPECT_EQ(DecideClockSetting({0.25, std::nullopt, true}, kDayAfterAnchor).reason,
            ClockSteppedText());
  // Two days ahead with a reading one day past the anchor puts the target one day before it.
  EXPECT_EQ(DecideClockSetting({86'400.0 * 2, std::nullopt, false}, kDayAfterAnchor).reason,
            TargetBeforeAnchorText());
  // Spelled out in full, so a change of wording in the two-row message fails here.
  EXPECT_EQ(DecideClockSetting({0.25, std::nullopt, false, {2, 4}}, kDayAfterAnchor).reason,
            "Rows 2 and 4 contradict each other: no single offset fits them (a reply was wrong, "
            "or a clock jumped); measure again.");
  // Three rows take a comma before the final "and". Comparing the first 20 characters checks the
  // joining of the numbers without repeating the sentence.
  EXPECT_EQ(RowsContradictText({1, 3, 7}).substr(0, 20), "Rows 1, 3 and 7 cont");
}

}  // namespace

}  // namespace pendrake
