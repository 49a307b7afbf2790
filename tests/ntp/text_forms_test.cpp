/*
 * Pins the texts the program shows or reads: the hex form of a timestamp, the calendar lines, the
 * result numbers and the RFC 3339 form. Expected strings are compared whole, so a changed blank or
 * digit fails. Where the C library defines the right answer, random inputs run through both it and
 * the program's function: swscanf for parsing, snprintf for rounding. The last test repeats a
 * selection under a German locale, which it sets for the whole process and must put back.
 */
#include "ntp/text_forms.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cwchar>
#include <random>
#include <string>

#include "base/socket_address.h"
#include "ntp/ntp_anchor.h"
#include "ntp/ntp_time.h"

namespace pendrake {

namespace {

// The third number is the weekday, 4 for Thursday. The calendar texts do not show it, so some rows
// below simply put 0 there.
constexpr SYSTEMTIME kAnchorTime{2026, 6, 4, 4, 6, 40, 31, 0};

// Folds both outcomes of the parser into one string, so that a table row needs a single expected
// column. The two failure texts cannot be mistaken for a formatted timestamp.
std::string Hex(const std::variant<NtpTimestamp, HexParseError>& r) {
  if (const auto* t = std::get_if<NtpTimestamp>(&r))
    return FormatNtpHex(*t);
  return std::get<HexParseError>(r) == HexParseError::kTooShort ? "too short" : "not parsed";
}

// Copies char by char without decoding, so it is right for ASCII only; the output of FormatNtpHex
// is.
std::u16string U16(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

TEST(FormatNtpHexTest, WritesSmallLettersWithSingleBlanks) {
  EXPECT_EQ(FormatNtpHex(NtpAnchor::kTimestamp), "ed cb 9c 5f 00 00 00 00");
  EXPECT_EQ(FormatNtpHex(NtpTimestamp::FromValue(~0ull)), "ff ff ff ff ff ff ff ff");
  EXPECT_EQ(FormatNtpHex(NtpTimestamp{}), "00 00 00 00 00 00 00 00");
  // Eight different bytes show the order: the highest byte of the value is written first.
  EXPECT_EQ(FormatNtpHex(NtpTimestamp::FromValue(0x0123456789ABCDEF)), "01 23 45 67 89 ab cd ef");
}

struct ParseCase {
  const char* name;
  std::u16string text;
  const char* expected;  // the bytes as FormatNtpHex writes them, or the failure
};

class ParseNtpHexTest : public testing::TestWithParam<ParseCase> {};

// The length is checked before the content: fewer than 23 characters, the size of eight digit
// pairs with seven blanks between them, is too short whatever they say. Sixteen digits alone
// therefore fail, and the same digits with seven blanks behind them pass.
TEST_P(ParseNtpHexTest, AcceptsWhatTheCScanAccepts) {
  EXPECT_EQ(Hex(ParseNtpHex(GetParam().text)), GetParam().expected);
}

// Tokens are cut as scanf's %2hx cuts them: skip blanks, then take at most two characters, a sign
// included. So "edc b9" reads as ed, 0c, b9, and whatever follows the eighth token is not looked
// at. A bad character after a digit ends the token ("0g" is 0), but as the first character it
// fails the scan. A minus negates and the low byte is kept: -f is -15, hence f1. Blanks are the
// six ASCII ones; the no-break space U+00A0 is not among them.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseNtpHexTest,
    testing::Values(
        ParseCase{"Normal", u"ed cb 9c 5f 00 00 00 00", "ed cb 9c 5f 00 00 00 00"},
        ParseCase{"Capitals", u"ED CB 9C 5F 00 00 00 00", "ed cb 9c 5f 00 00 00 00"},
        ParseCase{"SixteenDigitsTooShort", u"edcb9c5f00000000", "too short"},
        ParseCase{"EmptyTooShort", u"", "too short"},
        ParseCase{"TwentyTwoTooShort", u"ed cb 9c 5f 00 00 00 0", "too short"},
        ParseCase{"SixteenDigitsPlusSevenBlanks", u"edcb9c5f00000000       ",
                  "ed cb 9c 5f 00 00 00 00"},
        ParseCase{"SingleDigitsAreWholeBytes", u"e d c b 9 c 5 f 0 0 0 0",
                  "0e 0d 0c 0b 09 0c 05 0f"},
        ParseCase{"WidthNotBlanksCutsTokens", u"edc b9 c5 f0 00 00 00 00",
                  "ed 0c b9 c5 f0 00 00 00"},
        ParseCase{"TrailingBadDigitEndsLastToken", u"ed cb 9c 5f 00 00 00 0g",
                  "ed cb 9c 5f 00 00 00 00"},
        ParseCase{"BadFirstCharacterOfLastToken", u"ed cb 9c 5f 00 00 00 g0", "not parsed"},
        ParseCase{"BadLastToken", u"ed cb 9c 5f 00 00 00 zz", "not parsed"},
        ParseCase{"TailIgnored", u"ed cb 9c 5f 00 00 00 00 and more", "ed cb 9c 5f 00 00 00 00"},
        ParseCase{"SevenTokens", u"ed cb 9c 5f 00 00 00   ", "not parsed"},
        ParseCase{"OnlyBlanks", std::u16string(23, u' '), "not parsed"},
        ParseCase{"MinusOneIsFF", u"-1 cb 9c 5f 00 00 00 00", "ff cb 9c 5f 00 00 00 00"},
        ParseCase{"MinusFIsF1", u"-f cb 9c 5f 00 00 00 00", "f1 cb 9c 5f 00 00 00 00"},
        ParseCase{"PlusSign", u"+e cb 9c 5f 00 00 00 00", "0e cb 9c 5f 00 00 00 00"},
        ParseCase{"LoneSign", u"- 1 cb 9c 5f 00 00 00 00", "not parsed"},
        ParseCase{"HexPrefixReadsZero", u"0x cb 9c 5f 00 00 00 00", "00 cb 9c 5f 00 00 00 00"},
        ParseCase{"TabsAndNewlines", u"ed\tcb\n9c\r5f\v00\f00 00 00", "ed cb 9c 5f 00 00 00 00"},
        ParseCase{"NonAsciiBlankIsNoBlank", u"ed\u00a0cb 9c 5f 00 00 00 00 ", "not parsed"},
        ParseCase{"FullWidthDigitIsNoDigit", u"\uff11d cb 9c 5f 00 00 00 00", "not parsed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The C library's own wide scan is the reference: on random texts made of the
// characters that matter, ParseNtpHex accepts exactly what swscanf accepts and
// reads the same bytes. Runs in the C locale, as the program's scan does.
TEST(ParseNtpHexTest, AgreesWithTheCLibraryScan) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // Repeated characters are weights: extra zeros, f's and blanks make eight readable tokens likely
  // enough, while signs, x and the non-hex characters bring in the odd cases.
  const std::u16string alphabet = u"0123456789abcdefABCDEF0000fff      \t+-xXg.z\u00e9";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  // Starts at 23 because swscanf knows no minimum length; a shorter text would be refused by
  // ParseNtpHex alone and the two would disagree.
  std::uniform_int_distribution<std::size_t> length(23, 40);
  int accepted = 0;
  for (int i = 0; i < 200'000; ++i) {
    std::u16string text(length(rng), u' ');
    for (auto& c : text)
      c = alphabet[pick(rng)];
    const std::wstring wide(text.begin(), text.end());
    // The h in %02hx stores into an unsigned short, so the type of this array has to match the
    // format. A token such as -1 arrives as 0xFFFF, which is why the comparison below masks with
    // 0xFF.
    unsigned short n[8] = {};
    const int scanned =
        std::swscanf(wide.c_str(), L"%02hx %02hx %02hx %02hx %02hx %02hx %02hx %02hx", &n[0], &n[1],
                     &n[2], &n[3], &n[4], &n[5], &n[6], &n[7]);
    const auto ours = ParseNtpHex(text);
    const std::string shown(text.begin(), text.end());
    // swscanf returns the number of tokens converted, or EOF for a text of blanks alone. Only a
    // full 8 counts as accepted; after anything less there are no bytes to compare.
    ASSERT_EQ(scanned == 8, std::holds_alternative<NtpTimestamp>(ours)) << "'" << shown << "'";
    if (scanned != 8)
      continue;
    ++accepted;
    const NtpTimestamp& t = std::get<NtpTimestamp>(ours);
    for (int k = 0; k < 8; ++k)
      ASSERT_EQ(t.bytes[k], n[k] & 0xFF) << "'" << shown << "' byte " << k;
  }
  EXPECT_GT(accepted, 1000) << "the random texts should exercise acceptance too";
}

TEST(ParseNtpHexTest, FormattedTextParsesBack) {
  // The fixed seed gives the same timestamps on each run. The formatted text has exactly 23
  // characters, so this also holds the writer to the parser's minimum length.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 10'000; ++i) {
    const NtpTimestamp t = NtpTimestamp::FromValue(rng());
    const auto back = ParseNtpHex(U16(FormatNtpHex(t)));
    ASSERT_TRUE(std::holds_alternative<NtpTimestamp>(back));
    ASSERT_EQ(std::get<NtpTimestamp>(back), t);
  }
}

TEST(CalendarFormsTest, AnchorAndFractions) {
  EXPECT_EQ(FormatTimestampLine(kAnchorTime), "Timestamp (UTC): 04.06.2026 06:40:31.000");
  EXPECT_EQ(FormatTimestampLine({2026, 6, 4, 4, 6, 40, 31, 500}),
            "Timestamp (UTC): 04.06.2026 06:40:31.500");
  EXPECT_EQ(FormatTimestampLine({2036, 2, 4, 7, 6, 28, 15, 999}),
            "Timestamp (UTC): 07.02.2036 06:28:15.999");
  // The year is padded with blanks, not zeros, and grows past four digits.
  EXPECT_EQ(FormatTimestampLine({999, 1, 0, 2, 3, 4, 5, 6}),
            "Timestamp (UTC): 02.01. 999 03:04:05.006");
  EXPECT_EQ(FormatTimestampLine({30827, 12, 0, 31, 23, 59, 59, 999}),
            "Timestamp (UTC): 31.12.30827 23:59:59.999");
}

TEST(CalendarFormsTest, SystemTimeLineShowsTheFileTimeBytes) {
  EXPECT_EQ(FormatSystemTimeLine(kAnchorTime, MakeFileTime(NtpAnchor::kFileTime)),
            "04.06.2026 06:40:31.000 === 01 dc f3 ed 09 b6 19 80");
  // The file time deliberately does not belong to the calendar time: the bytes must come from the
  // second argument and not be worked out from the first. They are written highest byte first.
  EXPECT_EQ(FormatSystemTimeLine(kAnchorTime, MakeFileTime(0xFEDCBA9876543210)),
            "04.06.2026 06:40:31.000 === fe dc ba 98 76 54 32 10");
}

TEST(ClockSetMessageTest, SaysWhetherTheClockWasSet) {
  // The quarter second in the target differs from dt, so mixing up the two numbers would show in
  // the text.
  const SYSTEMTIME target{2026, 6, 4, 4, 6, 40, 31, 250};
  EXPECT_EQ(FormatClockSetMessage(true, 0.125, target),
            "Set new time (dt=0.125) is 04.06.2026 06:40:31.250");
  EXPECT_EQ(FormatClockSetMessage(false, 0.125, target),
            "Can not new time (dt=0.125) is 04.06.2026 06:40:31.250");
  EXPECT_EQ(FormatClockSetMessage(true, -1.5, target),
            "Set new time (dt=-1.500) is 04.06.2026 06:40:31.250");
}

TEST(ResultNumbersTest, FixedDecimalsWithSign) {
  EXPECT_EQ(FormatResultSeconds(-1.0), "-1.000");
  EXPECT_EQ(FormatResultSeconds(0.0), "0.000");
  // A small negative value keeps its sign when it rounds to zero, as printf does it.
  EXPECT_EQ(FormatResultSeconds(-0.0004), "-0.000");
  EXPECT_EQ(FormatResultSeconds(1234567.0), "1234567.000");
  EXPECT_EQ(FormatResultMilliseconds(12.5), "12.50");
  EXPECT_EQ(FormatResultMilliseconds(-1000.0), "-1000.00");
}

// The C library's printf in the C locale is the reference for rounding.
TEST(ResultNumbersTest, RoundLikePrintf) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> wide(-5000.0, 5000.0);
  std::uniform_int_distribution<int> thousandths(-200'000, 200'000);
  for (int i = 0; i < 100'000; ++i) {
    // Half the values sit right on a rounding boundary, where rounding rules differ.
    const double v = i % 2 ? wide(rng) : thousandths(rng) / 1000.0 + 0.0005;
    char expect3[64], expect2[64];
    std::snprintf(expect3, sizeof expect3, "%.03f", v);
    std::snprintf(expect2, sizeof expect2, "%.02f", v);
    ASSERT_EQ(FormatResultSeconds(v), expect3) << v;
    ASSERT_EQ(FormatResultMilliseconds(v), expect2) << v;
  }
}

// An NTP timestamp alone does not say which 2^32-second era it belongs to; near is the clock
// reading that settles it.
struct Rfc3339Case {
  const char* name;
  NtpTimestamp t;
  FILETIME near;
  const char* text;
};

class FormatRfc3339Test : public testing::TestWithParam<Rfc3339Case> {};

TEST_P(FormatRfc3339Test, RoundsOnceToTheNanosecondInTheNearEra) {
  EXPECT_EQ(FormatRfc3339(GetParam().t, GetParam().near), GetParam().text);
}

constexpr FILETIME kAnchorFileTime = MakeFileTime(NtpAnchor::kFileTime);

// One unit of 2^-32 s is about 0.23 ns, so flooring a tick count loses less than that, and
// rounding to the nearest nanosecond brings the tick back. A fraction of 0xFFFF'FFFF is
// 999,999,999.77 ns and rounds to a full second. In NextEra the reading lies about four months
// past the wrap, so second 10 means ten seconds after 06:28:16.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatRfc3339Test,
    testing::Values(
        Rfc3339Case{"Anchor", NtpAnchor::kTimestamp, kAnchorFileTime,
                    "2026-06-04T06:40:31.000000000Z"},
        // A clock reading of 100 ns ticks, floored into 2^-32 s on its way to
        // NTP, prints as the reading it was, not 1 ns early.
        Rfc3339Case{"ClockTicks", FileTimeToNtp(MakeFileTime(NtpAnchor::kFileTime + 1'234'567)),
                    kAnchorFileTime, "2026-06-04T06:40:31.123456700Z"},
        // The last nanosecond of a second rounds up into the next second.
        Rfc3339Case{"CarriesIntoTheNextSecond",
                    NtpTimestamp::FromParts(NtpAnchor::kSeconds, 0xFFFF'FFFF), kAnchorFileTime,
                    "2026-06-04T06:40:32.000000000Z"},
        // Past the era wrap of 2036, the reading's era is taken.
        Rfc3339Case{"NextEra", NtpTimestamp::FromParts(10, 0),
                    MakeFileTime(NtpAnchor::kFileTime + 10ull * 365 * 86'400 * kTicksPerSecond),
                    "2036-02-07T06:28:26.000000000Z"}),
    [](const auto& info) { return std::string(info.param.name); });

// A user with a German locale must see the same texts: the forms ignore it.
TEST(LocaleTest, FormsIgnoreADecimalCommaLocale) {
  // Copied into a string at once, because a later setlocale call may overwrite the text its
  // pointer refers to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // A failed setlocale changes nothing, so leaving the test here needs no restoring.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
      << "de_DE.UTF-8 is missing: run scripts/setup.sh test";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5")
      << "the locale should write a decimal comma, or this test proves nothing";

  // From the switch on the checks are EXPECT and not ASSERT: a mismatch must not leave the test
  // early, or the German locale would stay set for the tests that follow.
  EXPECT_EQ(FormatResultSeconds(-0.25), "-0.250");
  EXPECT_EQ(FormatResultMilliseconds(1234.5), "1234.50");
  EXPECT_EQ(FormatClockSetMessage(true, 1.5, kAnchorTime),
            "Set new time (dt=1.500) is 04.06.2026 06:40:31.000");
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  // The address is given highest byte first, 0x7F being the 127.
  EXPECT_EQ((SocketAddress{IpAddress::V4(0x7F000001), 123}).ToText(), "127.0.0.1:123");
  EXPECT_EQ(FormatSystemTimeLine(kAnchorTime, MakeFileTime(NtpAnchor::kFileTime)),
            "04.06.2026 06:40:31.000 === 01 dc f3 ed 09 b6 19 80");
  EXPECT_EQ(Hex(ParseNtpHex(u"ED CB 9C 5F 00 00 00 00")), "ed cb 9c 5f 00 00 00 00");

  std::setlocale(LC_ALL, previous.c_str());
}

}  // namespace

}  // namespace pendrake
