// Numbers as text in the C locale's form, written and read the same under a
// locale with a decimal comma.
#include "base/decimal_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "tests/support/scoped_locale.h"

namespace pendrake {

namespace {

constexpr const char* kC = "C";
// This locale writes a decimal comma and groups thousands with points, so output that followed the
// locale would differ from the expected text.
constexpr const char* kGerman = "de_DE.UTF-8";

// Selects the function under test together with its precision: six decimals, ten significant
// digits, or as few digits as read back to the same double.
enum class Form { kFixed6, kSignificant10, kShortest };

struct FormatCase {
  const char* name;
  const char* locale;
  Form form;
  double value;
  const char* text;
};

class FormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, WritesAPoint) {
  const FormatCase& c = GetParam();
  // The switch has to come before the formatting call, or the German rows would only repeat the C
  // ones.
  PENDRAKE_SWITCH_LOCALE(c.locale);
  switch (c.form) {
    case Form::kFixed6:
      EXPECT_EQ(FormatFixedDecimal(c.value, 6), c.text);
      break;
    case Form::kSignificant10:
      EXPECT_EQ(FormatSignificant(c.value, 10), c.text);
      break;
    case Form::kShortest:
      EXPECT_EQ(FormatShortest(c.value), c.text);
      break;
  }
}

// The rows cover where each form changes shape. At six decimals -1.2e-9 rounds to zero yet keeps
// its minus sign, as printf does. With ten significant digits 0.001234 stays plain, since its
// exponent of -3 is not below -4, while -1.245737076e-05 takes an exponent. 61.123456789012 has
// two digits before the point, so eight remain after it and the last rounds up to 9.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatTest,
    testing::Values(FormatCase{"FixedHalf", kC, Form::kFixed6, 0.5, "0.500000"},
                    FormatCase{"FixedHalfGerman", kGerman, Form::kFixed6, 0.5, "0.500000"},
                    FormatCase{"FixedKeepsTheSignOfASmallNegative", kGerman, Form::kFixed6, -1.2e-9,
                               "-0.000000"},
                    FormatCase{"FixedThousandsHaveNoSeparator", kGerman, Form::kFixed6, 1234567.25,
                               "1234567.250000"},
                    FormatCase{"SignificantPlain", kC, Form::kSignificant10, 0.001234, "0.001234"},
                    FormatCase{"SignificantExponentGerman", kGerman, Form::kSignificant10,
                               -1.245737076e-05, "-1.245737076e-05"},
                    FormatCase{"SignificantRounds", kGerman, Form::kSignificant10, 61.123456789012,
                               "61.12345679"},
                    FormatCase{"ShortestHalfGerman", kGerman, Form::kShortest, 0.5, "0.5"},
                    FormatCase{"ShortestUnixTimeGerman", kGerman, Form::kShortest, 1781692800.25,
                               "1781692800.25"},
                    FormatCase{"ShortestTiny", kC, Form::kShortest, 1.2e-05, "1.2e-05"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ParseCase {
  const char* name;
  const char* locale;
  const char* text;
  // nullopt means that the text must be refused as a whole, with no value read from its valid
  // beginning.
  std::optional<double> value;
};

class ParseDecimalTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseDecimalTest, ReadsAPointOnly) {
  const ParseCase& c = GetParam();
  PENDRAKE_SWITCH_LOCALE(c.locale);
  // Values are compared exactly, which works because each expected number in the table has an
  // exact binary form.
  EXPECT_EQ(ParseDecimal(c.text), c.value);
}

// The accepted grammar is an optional minus and digits with at most one point, where digits may be
// missing on one side of the point but not on both. Forms that strtod would take, such as a plus
// sign, an exponent, "inf", hexadecimal or a leading blank, are refused. So is "0,5", even under
// the German locale that writes it that way.
INSTANTIATE_TEST_SUITE_P(Table, ParseDecimalTest,
                         testing::Values(ParseCase{"Integer", kC, "60", 60.0},
                                         ParseCase{"HalfGerman", kGerman, "0.5", 0.5},
                                         ParseCase{"NegativeGerman", kGerman, "-0.25", -0.25},
                                         ParseCase{"NoLeadingDigit", kC, ".25", 0.25},
                                         ParseCase{"NoDigitAfterThePoint", kC, "3.", 3.0},
                                         ParseCase{"CommaGerman", kGerman, "0,5", std::nullopt},
                                         ParseCase{"Empty", kC, "", std::nullopt},
                                         ParseCase{"PointAlone", kC, ".", std::nullopt},
                                         ParseCase{"MinusAlone", kC, "-", std::nullopt},
                                         ParseCase{"Plus", kC, "+1", std::nullopt},
                                         ParseCase{"Exponent", kC, "1e3", std::nullopt},
                                         ParseCase{"Infinity", kC, "inf", std::nullopt},
                                         ParseCase{"Hexadecimal", kC, "0x10", std::nullopt},
                                         ParseCase{"LeadingBlank", kC, " 1", std::nullopt},
                                         ParseCase{"TrailingText", kC, "1s", std::nullopt},
                                         ParseCase{"TwoPoints", kC, "1.2.3", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// printf in the C locale is the reference for "%f" and "%.10g", and every
// shortest text reads back as the same double.
TEST(DecimalTextTest, AgreesWithPrintfAndRoundTrips) {
  // The fixed seed gives the same engine output on each run, so a failure repeats without
  // recording anything.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> exponent(-12, 12);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  for (int i = 0; i < 20'000; ++i) {
    // Drawing the exponent separately spreads the values over many magnitudes, where one uniform
    // range would give mostly large ones. The size stays at or below 10 * 10^12, so "%f" needs at
    // most 14 digits before the point and the buffers have ample room.
    const double v = mantissa(rng) * std::pow(10.0, exponent(rng));
    char fixed[400], significant[64];
    // snprintf and stod follow the process locale, so this test does not switch it. Under a
    // decimal comma the reference texts themselves would change.
    std::snprintf(fixed, sizeof fixed, "%f", v);
    std::snprintf(significant, sizeof significant, "%.10g", v);
    ASSERT_EQ(FormatFixedDecimal(v, 6), fixed) << v;
    ASSERT_EQ(FormatSignificant(v, 10), significant) << v;
    const std::string shortest = FormatShortest(v);
    // ParseDecimal cannot do the reading here, because it refuses the exponents that
    // FormatShortest writes for small values such as 1.2e-05. The comparison has no tolerance, so
    // one digit too few fails.
    ASSERT_EQ(std::stod(shortest), v) << shortest;
  }
}

}  // namespace

}  // namespace pendrake
