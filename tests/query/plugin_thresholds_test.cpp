// The Monitoring Plugins guidelines' ranges: what each alerts on, which texts
// are none, and how perfdata writes them; in the C locale and in one with a
// decimal comma.
#include "query/plugin_thresholds.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scoped_locale.h"

namespace pendrake {

namespace {

// Three tables drive one parameterized test each, and a plain test at the end covers
// PluginThresholds. A row names its locale, and the test body switches to it before it parses the
// row's range text. The first table then asks the parsed range about a value, the second expects
// no range at all, and the third writes the range out and parses that text again. The rows' names
// become the test names, so within a table they must be unique and hold only characters gtest
// accepts.
constexpr const char* kC = "C";
// Its decimal comma can go wrong both ways: a parser that followed the locale would stop at the
// point in "0.5" and would accept "0,5". The tables have rows for each.
constexpr const char* kGerman = "de_DE.UTF-8";

struct AlertCase {
  const char* name;
  const char* locale;
  // Has to be a text that parses, since the test stops at one that does not; texts that must be
  // refused belong in BadRangeCase.
  const char* range;
  double value;
  // True for a value outside a plain range, but inside one that starts with "@".
  bool alerts;
};

class PluginRangeTest : public testing::TestWithParam<AlertCase> {};

TEST_P(PluginRangeTest, AlertsAsTheGuidelinesSay) {
  const AlertCase& c = GetParam();
  PENDRAKE_SWITCH_LOCALE(c.locale);
  const std::optional<PluginRange> range = ParsePluginRange(c.range);
  // An ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(range) << c.range;
  EXPECT_EQ(range->Alerts(c.value), c.alerts) << c.range << " with " << c.value;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PluginRangeTest,
    testing::Values(
        // "10": outside 0..10, both ends included.
        AlertCase{"EndAloneInside", kC, "10", 5, false},
        AlertCase{"EndAloneOnTheEnd", kC, "10", 10, false},
        AlertCase{"EndAloneAbove", kC, "10", 10.5, true},
        AlertCase{"EndAloneBelowZero", kC, "10", -1, true},
        AlertCase{"EndAloneOnZero", kC, "10", 0, false},
        // "10:": below 10.
        AlertCase{"StartAloneBelow", kC, "10:", 9.99, true},
        AlertCase{"StartAloneOnTheStart", kC, "10:", 10, false},
        AlertCase{"StartAloneFarAbove", kC, "10:", 1e9, false},
        // "~:10": above 10.
        AlertCase{"NoStartFarBelow", kC, "~:10", -1e9, false},
        AlertCase{"NoStartAbove", kC, "~:10", 11, true},
        // "10:20": outside 10..20.
        AlertCase{"BothInside", kC, "10:20", 15, false},
        AlertCase{"BothBelow", kC, "10:20", 9, true}, AlertCase{"BothAbove", kC, "10:20", 21, true},
        // "@10:20": inside 10..20, both ends included.
        AlertCase{"InsideOnTheStart", kC, "@10:20", 10, true},
        AlertCase{"InsideOnTheEnd", kC, "@10:20", 20, true},
        AlertCase{"InsideOutside", kC, "@10:20", 20.5, false},
        AlertCase{"NeitherEndNeverAlerts", kC, "~:", 1e300, false},
        AlertCase{"NegativeStart", kC, "-5:5", -4, false},
        // Decimals with a point in a locale whose strtod would read "0.5" as 0.
        AlertCase{"DecimalEndGerman", kGerman, "0.5", 0.25, false},
        AlertCase{"DecimalEndAboveGerman", kGerman, "0.5", 0.75, true},
        AlertCase{"DecimalBothGerman", kGerman, "@0.001:0.002", 0.0015, true},
        AlertCase{"DecimalStartGerman", kGerman, "0.25:", 0.1, true},
        // The number forms check_ntp_time's strtod reads, so a command
        // definition carries over: a sign, an exponent, an empty start (0).
        AlertCase{"PlusSignEnd", kC, "+1", 1.5, true},
        AlertCase{"PlusSignEndInside", kC, "+1", 0.5, false},
        AlertCase{"ExponentEnd", kGerman, "1e3", 999, false},
        AlertCase{"ExponentEndAbove", kC, "1e3", 1001, true},
        AlertCase{"NegativeExponentStart", kC, "2.5E-1:+3", 0.2, true},
        AlertCase{"EmptyStartIsZero", kC, ":5", -0.5, true},
        AlertCase{"EmptyStartIsZeroInside", kC, ":5", 4, false},
        AlertCase{"ColonAloneIsZeroUp", kC, ":", 1e300, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Has no value to try, as a refused text leaves no range to ask.
struct BadRangeCase {
  const char* name;
  const char* locale;
  const char* range;
};

class PluginBadRangeTest : public testing::TestWithParam<BadRangeCase> {};

TEST_P(PluginBadRangeTest, IsNoRange) {
  PENDRAKE_SWITCH_LOCALE(GetParam().locale);
  // The whole text must be refused: reading "10s" as 10 and ignoring the rest would fail here.
  EXPECT_EQ(ParsePluginRange(GetParam().range), std::nullopt) << GetParam().range;
}

// Several rows are texts strtod itself takes, so a successful strtod is not enough: "0x10", "inf",
// " 10" with its leading blank, and "0,5" under the German locale. "20:10" has two good numbers
// and is refused for their order.
INSTANTIATE_TEST_SUITE_P(
    Table, PluginBadRangeTest,
    testing::Values(BadRangeCase{"Empty", kC, ""}, BadRangeCase{"AtAlone", kC, "@"},
                    BadRangeCase{"SignAlone", kC, "+"}, BadRangeCase{"ExponentAlone", kC, "1e"},
                    BadRangeCase{"NoMantissa", kC, "e3"},
                    BadRangeCase{"FractionalExponent", kC, "1e3.5"},
                    BadRangeCase{"Hexadecimal", kC, "0x10"}, BadRangeCase{"Infinity", kC, "inf"},
                    BadRangeCase{"TwoSigns", kC, "+-1"}, BadRangeCase{"StartAboveEnd", kC, "20:10"},
                    BadRangeCase{"Word", kC, "ten"}, BadRangeCase{"Unit", kC, "10s"},
                    BadRangeCase{"TwoColons", kC, "1:2:3"}, BadRangeCase{"TildeAsEnd", kC, "1:~"},
                    BadRangeCase{"Blank", kC, " 10"}, BadRangeCase{"CommaGerman", kGerman, "0,5"},
                    BadRangeCase{"CommaStartGerman", kGerman, "0,5:1"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PerfdataCase {
  const char* name;
  const char* locale;
  const char* range;
  // The exact text expected, with six decimals and a point in either locale.
  const char* perfdata;
};

class PluginPerfdataRangeTest : public testing::TestWithParam<PerfdataCase> {};

// check_ntp_time's "60.000000" where the end alone is the range, the range
// syntax where it is not; either reads back as the same range.
TEST_P(PluginPerfdataRangeTest, WritesTheWholeRange) {
  const PerfdataCase& c = GetParam();
  PENDRAKE_SWITCH_LOCALE(c.locale);
  const std::optional<PluginRange> range = ParsePluginRange(c.range);
  ASSERT_TRUE(range);
  EXPECT_EQ(PerfdataRangeText(*range), c.perfdata);
  // Compares two optionals, so written text that no longer parses fails too. It is read back under
  // the row's own locale, and the rows use numbers that six decimals hold exactly.
  EXPECT_EQ(ParsePluginRange(PerfdataRangeText(*range)), range);
}

// A start of 0 is dropped for a plain range, so "0:120" becomes "120.000000", but is written out
// after "@": "@10" becomes "@0.000000:10.000000".
INSTANTIATE_TEST_SUITE_P(
    Table, PluginPerfdataRangeTest,
    testing::Values(PerfdataCase{"EndAlone", kC, "60", "60.000000"},
                    PerfdataCase{"EndAloneGerman", kGerman, "0.5", "0.500000"},
                    PerfdataCase{"ZeroStartWritten", kC, "0:120", "120.000000"},
                    PerfdataCase{"StartAlone", kC, "10:", "10.000000:"},
                    PerfdataCase{"NoStart", kC, "~:10", "~:10.000000"},
                    PerfdataCase{"Both", kGerman, "0.25:0.5", "0.250000:0.500000"},
                    PerfdataCase{"Inside", kC, "@10:20", "@10.000000:20.000000"},
                    PerfdataCase{"InsideFromZero", kC, "@10", "@0.000000:10.000000"},
                    PerfdataCase{"Neither", kC, "~:", "~:"}),
    [](const auto& info) { return std::string(info.param.name); });

// check_ntp_time's defaults, and the critical range before the warning one.
TEST(PluginThresholdsTest, DefaultsAndOrder) {
  const PluginThresholds defaults;
  // The end belongs to the range, so exactly 60 is still OK and 60.001 is the first of these
  // values to warn.
  EXPECT_EQ(defaults.StateOf(60), PluginState::kOk);
  EXPECT_EQ(defaults.StateOf(60.001), PluginState::kWarning);
  EXPECT_EQ(defaults.StateOf(120.001), PluginState::kCritical);
  // A critical range that alerts where the warning one does not still wins.
  const PluginThresholds inverted{.warning = *ParsePluginRange("~:"),
                                  .critical = *ParsePluginRange("@0:1")};
  // 0.5 lies inside "@0:1", while "~:" never alerts; code that looked at the critical range only
  // after a warning would answer kOk.
  EXPECT_EQ(inverted.StateOf(0.5), PluginState::kCritical);
  // 2 is outside 0..1, so neither range alerts.
  EXPECT_EQ(inverted.StateOf(2), PluginState::kOk);
}

}  // namespace

}  // namespace pendrake
