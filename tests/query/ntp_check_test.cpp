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

constexpr const char* kC = "C";
constexpr const char* kGerman = "de_DE.UTF-8";
constexpr const char* kCheckNtpTime = "/usr/lib/nagios/plugins/check_ntp_time";

PluginOutput ReadOrFail(const std::string& line) {
  std::string error;
  const std::optional<PluginOutput> out = ReadPluginOutput(line, &error);
  EXPECT_TRUE(out) << "'" << line << "' breaks the grammar: " << error;
  return out.value_or(PluginOutput{});
}

NtpCheckSettings Thresholds(const char* warning, const char* critical) {
  NtpCheckSettings settings;
  settings.offset.warning = ParsePluginRange(warning).value();
  settings.offset.critical = ParsePluginRange(critical).value();
  return settings;
}

NtpCheckSettings Quiet() {
  NtpCheckSettings settings;
  settings.quiet = true;
  return settings;
}

NtpCheckSettings UnknownTimeout() {
  NtpCheckSettings settings;
  settings.unknown_timeout = true;
  return settings;
}

NtpCheckInput Answered(double offset, int stratum = 2, int leap = 0) {
  return {.answered = true, .offset = offset, .delay = 0.00029, .stratum = stratum, .leap = leap};
}

struct LineCase {
  const char* name;
  const char* locale;
  NtpCheckInput input;
  NtpCheckSettings settings;
  PluginState state;
  const char* line;
};

class NtpCheckLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(NtpCheckLineTest, GivesTheLineAndTheState) {
  const LineCase& c = GetParam();
  PENDRAKE_SWITCH_LOCALE(c.locale);
  const PluginResult result = NtpCheckResult(c.input, c.settings);
  EXPECT_EQ(result.line, c.line);
  EXPECT_EQ(result.state, c.state);
  EXPECT_EQ(result.ExitStatus(), static_cast<int>(c.state));
  const PluginOutput read = ReadOrFail(result.line);
  EXPECT_EQ(read.service, "NTP");
  EXPECT_EQ(read.status, PluginStateName(c.state));
}

constexpr const char* kDelayAndStratum2 = " delay=0.000290s;;;0.000000 stratum=2;;;0;16";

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
                 " delay=0.000290s;;;0.000000 stratum=2;;;0;16"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NtpCheckFailureTest, IsUnknownWithTheReason) {
  const PluginResult result = NtpCheckFailure("Range format incorrect: '20:10'");
  EXPECT_EQ(result.state, PluginState::kUnknown);
  EXPECT_EQ(result.ExitStatus(), 3);
  EXPECT_EQ(result.line, "NTP UNKNOWN: Range format incorrect: '20:10'");
  EXPECT_FALSE(ReadOrFail(result.line).has_perfdata_separator);
}

// --- beside check_ntp_time ---

struct Ran {
  int status = -1;
  std::vector<std::string> out;
  std::string err;
};

// Runs `program` in `locale`, the event loop going on for the scripted
// servers in this process. check_ntp_time runs in the C locale, as Icinga
// runs its plugins (LC_NUMERIC=C); Pendrake in the user's.
Ran RunProgram(const QString& program, const QStringList& arguments, const char* locale = "C") {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("LC_ALL", locale);
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  EXPECT_TRUE(process.waitForStarted(5000)) << program.toStdString();
  EXPECT_TRUE(PumpEventsUntil([&] { return process.state() == QProcess::NotRunning; }, 30s))
      << program.toStdString() << " did not end";
  Ran ran;
  ran.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  for (const QByteArray& line : process.readAllStandardOutput().split('\n'))
    if (!line.isEmpty())
      ran.out.push_back(line.toStdString());
  ran.err = process.readAllStandardError().trimmed().toStdString();
  return ran;
}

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
  NtpAnswer answer;                  // the scripted server's
  std::vector<const char*> options;  // given to both: -w, -c, -q
  const char* status;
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
  ChronydProcess chronyd = ChronydProcess::Local("127.0.0.1", UnusedUdpPort("127.0.0.1"));
  TestNtpServer scripted;
  std::uint16_t port = 0;
  if (c.peer == Peer::kChronyd) {
    PENDRAKE_START_CHRONYD_OR_SKIP(chronyd);
    port = chronyd.port();
  } else {
    PENDRAKE_START_NTP_SERVER_OR_SKIP(scripted);
    scripted.default_answer = c.answer;
    port = scripted.port();
  }

  QStringList theirs = {"-H", "127.0.0.1", "-p", QString::number(port), "-t", "3"};
  for (const char* option : c.options)
    theirs << option;
  const Ran check_ntp_time = RunProgram(kCheckNtpTime, theirs);
  QStringList ours_arguments = {"--query",    "127.0.0.1", "--port", QString::number(port),
                                "--requests", "1",         "--check"};
  for (std::size_t i = 0; i < c.options.size(); ++i) {
    const std::string option = c.options[i];
    if (option == "-q") {
      ours_arguments << "--quiet";
    } else {
      ours_arguments << (option == "-w" ? "--warning" : "--critical") << c.options[++i];
    }
  }
  const Ran pendrake = RunProgram(PENDRAKE_PROGRAM, ours_arguments, c.locale);
  ASSERT_EQ(check_ntp_time.out.size(), 1u) << check_ntp_time.err;
  ASSERT_EQ(pendrake.out.size(), 1u) << pendrake.err;
  SCOPED_TRACE("check_ntp_time: " + check_ntp_time.out[0] + "\nPendrake:       " + pendrake.out[0]);

  const PluginOutput their_line = ReadOrFail(check_ntp_time.out[0]);
  const PluginOutput our_line = ReadOrFail(pendrake.out[0]);
  EXPECT_EQ(their_line.service, "NTP");
  EXPECT_EQ(our_line.service, their_line.service);
  EXPECT_EQ(their_line.status, c.status);
  EXPECT_EQ(our_line.status, their_line.status);
  EXPECT_EQ(pendrake.status, check_ntp_time.status);
  // The text's first words: "Offset <seconds> secs", "Offset unknown", "No response ...".
  const std::string their_head = their_line.text.substr(0, their_line.text.find_first_of(" ,"));
  EXPECT_EQ(our_line.text.substr(0, their_head.size()), their_head);
  if (their_line.text.find("unknown") != std::string::npos ||
      their_line.text.find("No response") != std::string::npos) {
    EXPECT_EQ(our_line.text.substr(0, 14), their_line.text.substr(0, 14));
  }

  // check_ntp_time writes a range's end alone; where that is not the whole
  // range, Pendrake writes the range (PerfdataRangeText), and the fields differ.
  const bool plain_ranges = std::none_of(c.options.begin(), c.options.end(), [](const char* o) {
    return std::string(o).find_first_of("@:~") != std::string::npos;
  });
  // The server's offset is exact, so a measured one is off by at most half
  // its round trip: tenths of a millisecond on a quiet machine, more where
  // a busy one held the reply back after its Transmit Timestamp was read.
  const PerfdataItem* our_delay = our_line.Find("delay");
  const double our_uncertainty = our_delay != nullptr ? Number(our_delay->value) / 2 : 0;
  for (const PerfdataItem& their_item : their_line.perfdata) {
    SCOPED_TRACE(their_item.label);
    const PerfdataItem* our_item = our_line.Find(their_item.label);
    ASSERT_NE(our_item, nullptr);
    EXPECT_EQ(our_item->uom, their_item.uom);
    if (plain_ranges) {
      EXPECT_EQ(our_item->thresholds, their_item.thresholds);
    }
    EXPECT_NEAR(Number(our_item->value), Number(their_item.value),
                0.005 + (their_item.label == "offset" ? our_uncertainty : 0));
  }
  if (const PerfdataItem* offset = their_line.Find("offset")) {
    EXPECT_NEAR(Number(offset->value), c.offset, 0.005) << "check_ntp_time's sign";
  }
}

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
