// The plugin line and state of an NTP check: each case's whole line, read
// by the guidelines' grammar (tests/support/plugin_output.h), in the C locale
// and with a decimal comma; then beside Debian's check_ntp_time, both asking
// the same servers on loopback (a real chronyd, and scripted servers for
// what chronyd will not send), both lines read by the same grammar.
#include "query/ntp_check.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/decimal_text.h"
#include "tests/support/chronyd_process.h"
#include "tests/support/event_pump.h"
#include "tests/support/plugin_output.h"
#include "tests/support/scoped_locale.h"
#include "tests/support/test_ntp_server.h"

namespace pendrake {

namespace {

using namespace std::chrono_literals;

// Checks the plugin line at two levels. The table tests build inputs by hand, call the result
// functions directly, compare the whole line byte for byte, and then read it again through
// ReadOrFail so that the grammar is checked too. The comparison test runs two programs as child
// processes against one loopback server and compares parsed fields instead, since measured numbers
// differ from run to run. Its scripted server lives in this process, so the event loop has to keep
// turning while a child runs. The server must be started and its port known before either argument
// list is built.
constexpr const char* kC = "C";
constexpr const char* kGerman = "de_DE.UTF-8";
constexpr const char* kCheckNtpTime = "/usr/lib/nagios/plugins/check_ntp_time";

// Records a parse failure and carries on: an ASSERT cannot stand in a function that returns a
// value. The empty PluginOutput returned then lets the caller go on to compare fields without
// handling an optional.
PluginOutput ReadOrFail(const std::string& line) {
  std::string error;
  const std::optional<PluginOutput> out = ReadPluginOutput(line, &error);
  EXPECT_TRUE(out) << "'" << line << "' breaks the grammar: " << error;
  return out.value_or(PluginOutput{});
}

// Calls value() on both parses without looking first, so the two texts have to be valid ranges.
// The rest of the settings keep their defaults.
NtpCheckSettings Thresholds(const char* warning, const char* critical) {
  NtpCheckSettings settings;
  settings.offset.warning = ParsePluginRange(warning).value();
  settings.offset.critical = ParsePluginRange(critical).value();
  return settings;
}

// The thresholds stay at their defaults, which is why the quiet rows still expect 60 and 120.
// Quiet turns a leap alarm from CRITICAL into UNKNOWN, but an offset of 200 stays CRITICAL.
NtpCheckSettings Quiet() {
  NtpCheckSettings settings;
  settings.quiet = true;
  return settings;
}

// Moves the no-response CRITICAL to UNKNOWN, both where no reply came and where the whole check
// timed out without one.
NtpCheckSettings UnknownTimeout() {
  NtpCheckSettings settings;
  settings.unknown_timeout = true;
  return settings;
}

// Leaves the request counts and the jitter at their defaults, so lines built from this alone
// expect neither an answered= nor a jitter= item. The fixed delay of 0.00029 is expected as
// 0.000290s.
NtpCheckInput Answered(double offset, int stratum = 2, int leap = 0) {
  return {.answered = true, .offset = offset, .delay = 0.00029, .stratum = stratum, .leap = leap};
}

// Works on its own copy of the input, so it can wrap Answered in a table row. With 4 requests and
// 3 replies the text gains "3 of 4 requests answered" and the perfdata answered=3;;;0;4; with 4 of
// 4 only the perfdata item appears.
NtpCheckInput Counted(NtpCheckInput input, int requests, int replies) {
  input.requests = requests;
  input.replies = replies;
  return input;
}

struct LineCase {
  // Becomes the test's name, so it must be unique in the table and hold only letters, digits and
  // underscores.
  const char* name;
  const char* locale;
  NtpCheckInput input;
  NtpCheckSettings settings;
  // Checked three ways: as the state itself, as the exit status after a cast to int, and as the
  // status word in the line.
  PluginState state;
  const char* line;
};

class NtpCheckLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(NtpCheckLineTest, GivesTheLineAndTheState) {
  const LineCase& c = GetParam();
  // Has to come before the line is made. Under the German locale a formatter that followed
  // LC_NUMERIC would write 0,001234, and the comparison with the same text as in the C row would
  // fail.
  PENDRAKE_SWITCH_LOCALE(c.locale);
  const PluginResult result = NtpCheckResult(c.input, c.settings);
  EXPECT_EQ(result.line, c.line);
  EXPECT_EQ(result.state, c.state);
  // Holds as long as the enumerators have the values of the plugin exit codes; a renumbered
  // PluginState would still pass here, and it is the literal 3 in NtpCheckFailureTest that pins
  // one of them.
  EXPECT_EQ(result.ExitStatus(), static_cast<int>(c.state));
  // The comparison above pins the bytes; this one shows that a reader of the grammar also finds
  // the service and the status where it looks for them.
  const PluginOutput read = ReadOrFail(result.line);
  EXPECT_EQ(read.service, "NTP");
  EXPECT_EQ(read.status, PluginStateName(c.state));
}

constexpr const char* kDelayAndStratum2 = " delay=0.000290s;;;0.000000 stratum=2;;;0;16";

// The text gives the offset in a short form, the perfdata with six decimals: -1.245737076e-05
// stays so in the text and becomes -0.000012s behind the bar. Perfdata fields run value, warning,
// critical, minimum, maximum. Ends are inclusive, so 60 against a warning of 60 is OK, and the
// size counts, so -61 is WARNING. Where the offset is unknown, its item is left out and the
// perfdata begins with the delay, as in the rows for stratum 0, stratum 16, leap 3 and a zero
// timestamp.
INSTANTIATE_TEST_SUITE_P(
    Table, NtpCheckLineTest,
    testing::Values(
        LineCase{"WithinTheDefaults",
                 kC,
                 Answered(0.001234),
                 {},
                 PluginState::kOk,
                 "NTP OK: Offset 0.001234 secs|offset=0.001234s;60.000000;120.000000;"
                 " delay=0.000290s;;;0.000000 stratum=2;;;0;16"},
        LineCase{"WithinTheDefaultsGerman",
                 kGerman,
                 Answered(0.001234),
                 {},
                 PluginState::kOk,
                 "NTP OK: Offset 0.001234 secs|offset=0.001234s;60.000000;120.000000;"
                 " delay=0.000290s;;;0.000000 stratum=2;;;0;16"},
        LineCase{"ASmallOffsetInExponentForm",
                 kGerman,
                 Answered(-1.245737076e-05),
                 {},
                 PluginState::kOk,
                 "NTP OK: Offset -1.245737076e-05 secs|offset=-0.000012s;60.000000;120.000000;"
                 " delay=0.000290s;;;0.000000 stratum=2;;;0;16"},
        LineCase{"OnTheWarningEndIsOk",
                 kC,
                 Answered(60),
                 {},
                 PluginState::kOk,
                 "NTP OK: Offset 60 secs|offset=60.000000s;60.000000;120.000000;"
                 " delay=0.000290s;;;0.000000 stratum=2;;;0;16"},
        LineCase{"ANegativeOffsetIsJudgedBySize",
                 kC,
                 Answered(-61),
                 {},
                 PluginState::kWarning,
                 "NTP WARNING: Offset -61 secs|offset=-61.000000s;60.000000;120.000000;"
                 " delay=0.000290s;;;0.000000 stratum=2;;;0;16"},
        LineCase{"BeyondCritical",
                 kC,
                 Answered(120.5),
                 {},
                 PluginState::kCritical,
                 "NTP CRITICAL: Offset 120.5 secs|offset=120.500000s;60.000000;120.000000;"
                 " delay=0.000290s;;;0.000000 stratum=2;;;0;16"},
        LineCase{"DecimalThresholdsGerman", kGerman, Answered(-0.75), Thresholds("0.5", "1"),
                 PluginState::kWarning,
                 "NTP WARNING: Offset -0.75 secs|offset=-0.750000s;0.500000;1.000000;"
                 " delay=0.000290s;;;0.000000 stratum=2;;;0;16"},
        LineCase{"InsideRangeAlerts", kC, Answered(0.005), Thresholds("@0:0.01", "1"),
                 PluginState::kWarning,
                 "NTP WARNING: Offset 0.005 secs|offset=0.005000s;@0.000000:0.010000;1.000000;"
                 " delay=0.000290s;;;0.000000 stratum=2;;;0;16"},
        LineCase{"WithJitter",
                 kC,
                 NtpCheckInput{.answered = true,
                               .offset = 0.001,
                               .delay = 0.0005,
                               .stratum = 3,
                               .jitter = 0.000012},
                 {},
                 PluginState::kOk,
                 "NTP OK: Offset 0.001 secs|offset=0.001000s;60.000000;120.000000;"
                 " delay=0.000500s;;;0.000000 stratum=3;;;0;16 jitter=0.000012s;;;0.000000"},
        LineCase{"NoReply",
                 kC,
                 NtpCheckInput{.reason = "no reply from 127.0.0.1:123 within 2 s"},
                 {},
                 PluginState::kCritical,
                 "NTP CRITICAL: No response from NTP server (no reply from 127.0.0.1:123 within "
                 "2 s)"},
        LineCase{"NoReplyAsUnknown", kC, NtpCheckInput{}, UnknownTimeout(), PluginState::kUnknown,
                 "NTP UNKNOWN: No response from NTP server"},
        LineCase{"AReasonStaysOnOneLineBeforeThePerfdata",
                 kC,
                 NtpCheckInput{.reason = "odd|reason\nsecond line"},
                 {},
                 PluginState::kCritical,
                 "NTP CRITICAL: No response from NTP server (odd/reason second line)"},
        LineCase{"KissOfDeath",
                 kC,
                 Answered(0.5, 0),
                 {},
                 PluginState::kCritical,
                 "NTP CRITICAL: Offset unknown, stratum 0 (Kiss-o'-Death)|"
                 "delay=0.000290s;;;0.000000 stratum=0;;;0;16"},
        LineCase{"LeapAlarm",
                 kC,
                 Answered(0.5, 2, 3),
                 {},
                 PluginState::kCritical,
                 "NTP CRITICAL: Offset unknown, server not synchronised (leap indicator 3)|"
                 "delay=0.000290s;;;0.000000 stratum=2;;;0;16"},
        LineCase{"LeapAlarmQuiet", kC, Answered(0.5, 2, 3), Quiet(), PluginState::kUnknown,
                 "NTP UNKNOWN: Offset unknown, server not synchronised (leap indicator 3)|"
                 "delay=0.000290s;;;0.000000 stratum=2;;;0;16"},
        LineCase{"Stratum16",
                 kGerman,
                 Answered(0.5, 16),
                 {},
                 PluginState::kCritical,
                 "NTP CRITICAL: Offset unknown, server not synchronised (stratum 16)|"
                 "delay=0.000290s;;;0.000000 stratum=16;;;0;16"},
        LineCase{"QuietLeavesAnOffsetItsState", kC, Answered(200), Quiet(), PluginState::kCritical,
                 "NTP CRITICAL: Offset 200 secs|offset=200.000000s;60.000000;120.000000;"
                 " delay=0.000290s;;;0.000000 stratum=2;;;0;16"},
        LineCase{"ZeroTimestampIsOffsetUnknown",
                 kC,
                 NtpCheckInput{.answered = true,
                               .offset = 144207109.4,
                               .delay = 0.00029,
                               .stratum = 2,
                               .zero_timestamp = true},
                 {},
                 PluginState::kCritical,
                 "NTP CRITICAL: Offset unknown, server sent no time (a zero timestamp)|"
                 "delay=0.000290s;;;0.000000 stratum=2;;;0;16"},
        // Lost requests: the count in the text where one was lost, always in
        // the perfdata; at least half answered keeps the offset's state.
        LineCase{"AllAnsweredCounted",
                 kC,
                 Counted(Answered(0.001), 4, 4),
                 {},
                 PluginState::kOk,
                 "NTP OK: Offset 0.001 secs|offset=0.001000s;60.000000;120.000000;"
                 " delay=0.000290s;;;0.000000 stratum=2;;;0;16 answered=4;;;0;4"},
        LineCase{"OneOfFourLostIsOk",
                 kC,
                 Counted(Answered(0.001), 4, 3),
                 {},
                 PluginState::kOk,
                 "NTP OK: Offset 0.001 secs, 3 of 4 requests answered|offset=0.001000s;60.000000;"
                 "120.000000; delay=0.000290s;;;0.000000 stratum=2;;;0;16 answered=3;;;0;4"},
        LineCase{"HalfLostIsOk",
                 kC,
                 Counted(Answered(0.001), 4, 2),
                 {},
                 PluginState::kOk,
                 "NTP OK: Offset 0.001 secs, 2 of 4 requests answered|offset=0.001000s;60.000000;"
                 "120.000000; delay=0.000290s;;;0.000000 stratum=2;;;0;16 answered=2;;;0;4"},
        LineCase{"MostLostIsWarning",
                 kC,
                 Counted(Answered(0.001), 4, 1),
                 {},
                 PluginState::kWarning,
                 "NTP WARNING: Offset 0.001 secs, 1 of 4 requests answered|offset=0.001000s;"
                 "60.000000;120.000000; delay=0.000290s;;;0.000000 stratum=2;;;0;16 "
                 "answered=1;;;0;4"},
        LineCase{"MostLostBeyondCriticalStaysCritical",
                 kC,
                 Counted(Answered(200), 3, 1),
                 {},
                 PluginState::kCritical,
                 "NTP CRITICAL: Offset 200 secs, 1 of 3 requests answered|offset=200.000000s;"
                 "60.000000;120.000000; delay=0.000290s;;;0.000000 stratum=2;;;0;16 "
                 "answered=1;;;0;3"},
        LineCase{"NoneAnsweredCounted",
                 kC,
                 NtpCheckInput{.reason = "no reply", .requests = 4, .replies = 0},
                 {},
                 PluginState::kCritical,
                 "NTP CRITICAL: No response from NTP server (no reply)|answered=0;;;0;4"},
        LineCase{"TimedOutWithAReply",
                 kC,
                 [] {
                   // One reply of four came before the time ran out, so an offset is known and is
                   // still reported. The offset of 0.001 is far inside 60, and one of four
                   // answered would give WARNING; the expected CRITICAL shows that the timeout
                   // outranks both.
                   NtpCheckInput input = Counted(Answered(0.001), 4, 1);
                   // Set after Counted, which fills in just the two counts. The number returns in
                   // the text as "after 3 seconds".
                   input.timed_out_after = 3;
                   return input;
                 }(),
                 {},
                 PluginState::kCritical,
                 "NTP CRITICAL: Socket timeout after 3 seconds, Offset 0.001 secs, 1 of 4 requests "
                 "answered|offset=0.001000s;60.000000;120.000000; delay=0.000290s;;;0.000000 "
                 "stratum=2;;;0;16 answered=1;;;0;4"},
        LineCase{"TimedOutWithoutAReplyAsUnknown", kC,
                 NtpCheckInput{.requests = 4, .timed_out_after = 3}, UnknownTimeout(),
                 PluginState::kUnknown,
                 "NTP UNKNOWN: Socket timeout after 3 seconds, no response|answered=0;;;0;4"}),
    [](const auto& info) { return std::string(info.param.name); });

// Several servers: the combined offset under the thresholds, at least
// WARNING with a server left out, CRITICAL without a majority; each server's
// offset under its own label, quoted where its name needs it.
TEST(NtpAgreementCheckTest, JudgesTheCombinedOffsetAndTheServersLeftOut) {
  using Server = NtpAgreementCheckInput::Server;
  // The expected lines name the servers whose third field is false, followed by the words of the
  // fourth: "c.example does not agree". For an agreeing server those words do not appear.
  const Server a{"a.example", 0.001, true, "agrees"};
  const Server b{"b.example", 0.002, true, "agrees"};
  // An offset of 2.0 is well inside the default 60 seconds, so the WARNING of the "one far" case
  // comes from the server being left out and not from its size.
  const Server far{"c.example", 2.0, false, "does not agree"};
  // Without an offset there is no offset_d.example item, yet the server still counts in the total:
  // "2 of 3 servers agree" and agreeing=2;;;0;3.
  const Server silent{"d.example", std::nullopt, false, "no reply"};
  // The space, the apostrophe and the equals sign each matter in a perfdata label. The whole label
  // is put in single quotes and the apostrophe inside is doubled: 'offset_it''s odd=1'.
  const Server odd{"it's odd=1", 0.0015, true, "agrees"};
  struct Case {
    const char* name;
    // In braces: the servers, the combined offset, and the number that agree. That number is given
    // by hand and is not counted from the servers' flags; "no majority" passes 0 although one of
    // its servers is marked as agreeing.
    NtpAgreementCheckInput input;
    NtpCheckSettings settings;
    PluginState state;
    const char* line;
  };
  // The thresholds apply to the combined offset alone, so the per-server items carry empty
  // threshold fields. In the third case 0.0015 exceeds the critical 0.001, and CRITICAL wins over
  // the WARNING that the silent server would bring.
  const Case cases[] = {
      {"all agree",
       {{a, b}, 0.0015, 2},
       {},
       PluginState::kOk,
       "NTP OK: Offset 0.0015 secs, 2 of 2 servers agree|offset=0.001500s;60.000000;120.000000; "
       "offset_a.example=0.001000s;;; offset_b.example=0.002000s;;; agreeing=2;;;0;2"},
      {"one far",
       {{a, b, far}, 0.0015, 2},
       {},
       PluginState::kWarning,
       "NTP WARNING: Offset 0.0015 secs, 2 of 3 servers agree; c.example does not agree|"
       "offset=0.001500s;60.000000;120.000000; offset_a.example=0.001000s;;; "
       "offset_b.example=0.002000s;;; offset_c.example=2.000000s;;; agreeing=2;;;0;3"},
      {"one silent, beyond critical",
       {{a, b, silent}, 0.0015, 2},
       Thresholds("0.0005", "0.001"),
       PluginState::kCritical,
       "NTP CRITICAL: Offset 0.0015 secs, 2 of 3 servers agree; d.example no reply|"
       "offset=0.001500s;0.000500;0.001000; offset_a.example=0.001000s;;; "
       "offset_b.example=0.002000s;;; agreeing=2;;;0;3"},
      {"no majority",
       {{a, far}, std::nullopt, 0},
       {},
       PluginState::kCritical,
       "NTP CRITICAL: No majority, 0 of 2 servers agree; c.example does not agree|"
       "offset_a.example=0.001000s;;; offset_c.example=2.000000s;;; agreeing=0;;;0;2"},
      {"a label quoted",
       {{odd}, 0.0015, 1},
       {},
       PluginState::kOk,
       "NTP OK: Offset 0.0015 secs, 1 of 1 servers agree|offset=0.001500s;60.000000;120.000000; "
       "'offset_it''s odd=1'=0.001500s;;; agreeing=1;;;0;1"},
  };
  for (const Case& c : cases) {
    // Puts the case's name on each failure inside the loop; without it the five cases could not be
    // told apart.
    SCOPED_TRACE(c.name);
    const PluginResult result = NtpAgreementCheckResult(c.input, c.settings);
    EXPECT_EQ(result.state, c.state);
    EXPECT_EQ(result.line, c.line);
    const PluginOutput out = ReadOrFail(result.line);
    EXPECT_EQ(out.status, PluginStateName(c.state));
    for (const Server& server : c.input.servers) {
      // Looks for the plain label, so the reader has to undo the quoting: 'offset_it''s odd=1'
      // must be found as offset_it's odd=1.
      const PerfdataItem* item = out.Find("offset_" + server.name);
      // Checks both directions: a server with an offset must have an item, and one without must
      // not. An absent item and an absent offset give false on both sides and pass.
      ASSERT_EQ(item != nullptr, server.offset.has_value()) << server.name;
      if (item != nullptr) {
        // Six decimals hold these offsets without loss, 0.0015 being written as 0.001500, so
        // near-exact equality is fair. An offset with more decimals in the table would fail here.
        EXPECT_DOUBLE_EQ(std::stod(item->value), *server.offset);
      }
    }
  }
}

TEST(NtpCheckFailureTest, IsUnknownWithTheReason) {
  const PluginResult result = NtpCheckFailure("Range format incorrect: '20:10'");
  EXPECT_EQ(result.state, PluginState::kUnknown);
  // A literal 3, the plugin convention for UNKNOWN, so the number an outside scheduler sees is
  // pinned apart from the enum.
  EXPECT_EQ(result.ExitStatus(), 3);
  EXPECT_EQ(result.line, "NTP UNKNOWN: Range format incorrect: '20:10'");
  // No measurement was made, so not even an empty perfdata part after a bar is expected.
  EXPECT_FALSE(ReadOrFail(result.line).has_perfdata_separator);
}

// --- beside check_ntp_time ---

struct Ran {
  // Stays at -1 for a program that crashed, which no plugin status from 0 to 3 can be mistaken
  // for.
  int status = -1;
  // Standard output without its empty lines; a plugin's answer should be the single entry.
  std::vector<std::string> out;
  std::string err;
};

// Runs `program` in `locale`, the event loop going on for the scripted
// servers in this process. check_ntp_time runs in the C locale, as Icinga
// runs its plugins (LC_NUMERIC=C); Pendrake in the user's.
Ran RunProgram(const QString& program, const QStringList& arguments, const char* locale = "C") {
  QProcess process;
  // Starts from the inherited environment so that the child keeps its PATH and the like, with the
  // locale as the one change.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // LC_ALL outranks LANG and the other LC_ variables, so whatever the test's own environment sets
  // for numbers has no effect on the child.
  environment.insert("LC_ALL", locale);
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  EXPECT_TRUE(process.waitForStarted(5000)) << program.toStdString();
  // Pumps events where waitForFinished would block: the scripted server answers from this thread's
  // event loop, and a blocked loop would leave the child waiting for a reply that could not be
  // sent. The 30 seconds leave ample room for the 3 second timeout given to check_ntp_time.
  EXPECT_TRUE(PumpEventsUntil([&] { return process.state() == QProcess::NotRunning; }, 30s))
      << program.toStdString() << " did not end";
  Ran ran;
  // An exit code has a meaning only after a normal exit, so the kind of exit is asked first.
  ran.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  // Splitting "line\n" gives "line" and an empty piece; dropping the empty piece lets the caller
  // require exactly one line.
  for (const QByteArray& line : process.readAllStandardOutput().split('\n'))
    if (!line.isEmpty())
      ran.out.push_back(line.toStdString());
  ran.err = process.readAllStandardError().trimmed().toStdString();
  return ran;
}

// A text that does not parse fails here and comes back as NaN. NaN is near no number, so the
// EXPECT_NEAR it goes into fails as well and cannot pass by chance.
double Number(const std::string& text) {
  const std::optional<double> value = ParseDecimal(text);
  EXPECT_TRUE(value) << text;
  return value.value_or(NAN);
}

enum class Peer { kChronyd, kScripted };

struct PeerCase {
  const char* name;
  const char* locale;  // Pendrake's; check_ntp_time runs in the C locale, as Icinga runs it
  Peer peer;
  // Not used in the chronyd rows, which pass an empty one.
  NtpAnswer answer;                  // the scripted server's
  // A flat list in which -w and -c must each be followed by their value, while -q stands alone.
  // The loop that translates them relies on this and takes the next element without looking.
  std::vector<const char*> options;  // given to both: -w, -c, -q
  // Expected of both programs. check_ntp_time is compared with this word, and Pendrake then with
  // check_ntp_time.
  const char* status;
  // Compared where check_ntp_time writes an offset item; a row in which it writes none can carry
  // 0.
  double offset;  // server minus local, where both measure one
};

class NtpCheckBesideCheckNtpTimeTest : public testing::TestWithParam<PeerCase> {};

// The same server, the same thresholds: the same status and exit status, an
// offset of the same sign and size, and every perfdata item check_ntp_time
// writes written alike, with the same label, unit and threshold fields.
TEST_P(NtpCheckBesideCheckNtpTimeTest, ReadsLikeCheckNtpTime) {
  const PeerCase& c = GetParam();
  if (!QFile::exists(kCheckNtpTime))
    GTEST_SKIP() << kCheckNtpTime << " is missing (Debian's monitoring-plugins-basic; "
                 << "scripts/setup.sh test installs it)";
  // Both servers are made here, but just one is started. They are declared outside the branch so
  // that the started one lives until both programs have run.
  ChronydProcess chronyd = ChronydProcess::Local("127.0.0.1", UnusedUdpPort("127.0.0.1"));
  TestNtpServer scripted;
  std::uint16_t port = 0;
  if (c.peer == Peer::kChronyd) {
    PENDRAKE_START_CHRONYD_OR_SKIP(chronyd);
    port = chronyd.port();
  } else {
    PENDRAKE_START_NTP_SERVER_OR_SKIP(scripted);
    // Set after the start, which is early enough: no client has been launched yet.
    scripted.default_answer = c.answer;
    port = scripted.port();
  }

  // Without a short -t the silent server's row would lean on the program's own default; 3 seconds
  // keeps it well inside RunProgram's limit.
  QStringList theirs = {"-H", "127.0.0.1", "-p", QString::number(port), "-t", "3"};
  for (const char* option : c.options)
    theirs << option;
  const Ran check_ntp_time = RunProgram(kCheckNtpTime, theirs);
  // With a single request either it is answered or nothing is, so the WARNING for a majority of
  // lost requests cannot come in and disturb the comparison.
  QStringList ours_arguments = {"--query",    "127.0.0.1", "--port", QString::number(port),
                                "--requests", "1",         "--check"};
  // Counts by index because an option may use up two elements: {"-w", "0.5", "-c", "1"} is read at
  // 0 and 2 and becomes --warning 0.5 --critical 1.
  for (std::size_t i = 0; i < c.options.size(); ++i) {
    const std::string option = c.options[i];
    if (option == "-q") {
      ours_arguments << "--quiet";
    } else {
      // Whatever is neither -q nor -w is passed on as --critical, so a new kind of option in the
      // table needs its own branch here.
      ours_arguments << (option == "-w" ? "--warning" : "--critical") << c.options[++i];
    }
  }
  const Ran pendrake = RunProgram(PENDRAKE_PROGRAM, ours_arguments, c.locale);
  // These two stop the test, because out[0] is read next; what the program wrote to standard error
  // says why there was no line.
  ASSERT_EQ(check_ntp_time.out.size(), 1u) << check_ntp_time.err;
  ASSERT_EQ(pendrake.out.size(), 1u) << pendrake.err;
  SCOPED_TRACE("check_ntp_time: " + check_ntp_time.out[0] + "\nPendrake:       " + pendrake.out[0]);

  const PluginOutput their_line = ReadOrFail(check_ntp_time.out[0]);
  const PluginOutput our_line = ReadOrFail(pendrake.out[0]);
  EXPECT_EQ(their_line.service, "NTP");
  EXPECT_EQ(our_line.service, their_line.service);
  // The fixed word is held against check_ntp_time and Pendrake against check_ntp_time, so a
  // failure tells which of the two left the expected behaviour.
  EXPECT_EQ(their_line.status, c.status);
  EXPECT_EQ(our_line.status, their_line.status);
  EXPECT_EQ(pendrake.status, check_ntp_time.status);
  // The text's first words: "Offset <seconds> secs", "Offset unknown", "No response ...".
  const std::string their_head = their_line.text.substr(0, their_line.text.find_first_of(" ,"));
  // Numbers differ between two runs, so just the first word is compared: "Offset 0.5 secs" is cut
  // to "Offset", and "No response" to "No".
  EXPECT_EQ(our_line.text.substr(0, their_head.size()), their_head);
  if (their_line.text.find("unknown") != std::string::npos ||
      their_line.text.find("No response") != std::string::npos) {
    // Fourteen characters are exactly "Offset unknown", and reach a little past "No response".
    // Pendrake's explanation after that, such as the stratum or the leap indicator, is left out of
    // the comparison.
    EXPECT_EQ(our_line.text.substr(0, 14), their_line.text.substr(0, 14));
  }

  // check_ntp_time writes a range's end alone; where that is not the whole
  // range, Pendrake writes the range (PerfdataRangeText), and the fields differ.
  const bool plain_ranges = std::none_of(c.options.begin(), c.options.end(), [](const char* o) {
    // One of these characters in an option marks a range that is more than a bare end: "@0.4:0.6"
    // switches the threshold comparison off, "0.25" leaves it on.
    return std::string(o).find_first_of("@:~") != std::string::npos;
  });
  // The server's offset is exact, so a measured one is off by at most half
  // its round trip: tenths of a millisecond on a quiet machine, more where
  // a busy one held the reply back after its Transmit Timestamp was read.
  const PerfdataItem* our_delay = our_line.Find("delay");
  // A line without a delay, as from a silent server, adds no allowance. A delay of 0.004 adds
  // 0.002.
  const double our_uncertainty = our_delay != nullptr ? Number(our_delay->value) / 2 : 0;
  // Walks check_ntp_time's items, so Pendrake may write more of them, but may not miss one.
  for (const PerfdataItem& their_item : their_line.perfdata) {
    SCOPED_TRACE(their_item.label);
    const PerfdataItem* our_item = our_line.Find(their_item.label);
    ASSERT_NE(our_item, nullptr);
    EXPECT_EQ(our_item->uom, their_item.uom);
    if (plain_ranges) {
      EXPECT_EQ(our_item->thresholds, their_item.thresholds);
    }
    // The allowance for the round trip goes to the offset alone: with a delay of 0.004 the two
    // offsets may differ by 0.007, any other item by 0.005.
    EXPECT_NEAR(Number(our_item->value), Number(their_item.value),
                0.005 + (their_item.label == "offset" ? our_uncertainty : 0));
  }
  // The loop above shows just that the two programs agree. This holds the offset against the one
  // the server was set to, so that a sign shared by both but reversed would be noticed.
  if (const PerfdataItem* offset = their_line.Find("offset")) {
    EXPECT_NEAR(Number(offset->value), c.offset, 0.005) << "check_ntp_time's sign";
  }
}

// The inside range is judged by size too: -0.5 counts as 0.5, lies between 0.4 and 0.6, and gives
// WARNING. For -2 the size 2 exceeds the critical 1. The chronyd rows expect 0 because that server
// hands out this machine's own clock.
INSTANTIATE_TEST_SUITE_P(
    Table, NtpCheckBesideCheckNtpTimeTest,
    testing::Values(
        PeerCase{"ChronydWithinTheDefaults", kC, Peer::kChronyd, {}, {}, "OK", 0},
        PeerCase{"ChronydWithinDecimalThresholdsGerman",
                 kGerman,
                 Peer::kChronyd,
                 {},
                 {"-w", "0.5", "-c", "1"},
                 "OK",
                 0},
        PeerCase{"ServerAheadBeyondWarningGerman",
                 kGerman,
                 Peer::kScripted,
                 WithOffset(0.5),
                 {"-w", "0.25", "-c", "1"},
                 "WARNING",
                 0.5},
        PeerCase{"ServerBehindBeyondCritical",
                 kC,
                 Peer::kScripted,
                 WithOffset(-2),
                 {"-w", "0.25", "-c", "1"},
                 "CRITICAL",
                 -2},
        PeerCase{"ServerBehindWithinAnInsideRange",
                 kC,
                 Peer::kScripted,
                 WithOffset(-0.5),
                 {"-w", "@0.4:0.6"},
                 "WARNING",
                 -0.5},
        PeerCase{
            "LeapAlarm", kC, Peer::kScripted, NtpAnswer{.first_byte = 0xE4}, {}, "CRITICAL", 0},
        PeerCase{"LeapAlarmQuiet",
                 kC,
                 Peer::kScripted,
                 NtpAnswer{.first_byte = 0xE4},
                 {"-q"},
                 "UNKNOWN",
                 0},
        PeerCase{"KissOfDeath",
                 kC,
                 Peer::kScripted,
                 NtpAnswer{.stratum = 0, .reference_id = "RATE"},
                 {},
                 "CRITICAL",
                 0},
        PeerCase{"Silent", kC, Peer::kScripted, Silent(), {}, "CRITICAL", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace pendrake
