// The metrics file of a query, read back by the parser of Prometheus's own
// Python client (Debian's python3-prometheus-client) through
// tests/support/read_metrics.py: the up 1 and the up 0 forms, label values
// that need escaping, and the same file under a locale with a decimal comma.
// Then the files of two servers as the timers write them, served by Debian's
// node_exporter (unpacked, on loopback) through its textfile collector.
#include "query/ntp_metrics.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "system/atomic_file.h"
#include "tests/support/scoped_locale.h"

namespace pendrake {

namespace {

// Tests the text that NtpMetricsText writes by handing it to outside readers. Most tests pipe it
// through a Python child process, get the parsed families back as JSON, and compare values and
// labels exactly; one test pins the full text instead. The last test writes files into a temporary
// folder, starts node_exporter on it, fetches the result over HTTP and sends that through the same
// parser. The folder must be filled before the exporter is asked, and the exporter stopped before
// the folder is deleted. Tests that need an outside program skip when it is absent.
constexpr const char* kC = "C";
constexpr const char* kGerman = "de_DE.UTF-8";

// Debian's python3, where the package puts prometheus_client, before
// whatever python3 comes first on the PATH.
QString DebianPython() {
  // The bare name is looked up on the PATH when the fixed location does not exist.
  return QFile::exists("/usr/bin/python3") ? QString("/usr/bin/python3") : QString("python3");
}

struct Parsed {
  // True when the script ended normally with exit code 0. Callers assert on this before they use
  // the families.
  bool ok = false;
  // What the script wrote to standard error, or why it did not start; shown when ok is false.
  std::string error;
  // Empty also when the output was not a JSON array, since Qt then returns an empty one without an
  // error.
  QJsonArray families;
};

// Feeds the text to the script's standard input and takes JSON from its standard output, so no
// temporary file is needed and odd bytes arrive unchanged.
Parsed ParseWithPrometheusClient(const std::string& text) {
  QProcess python;
  python.start(DebianPython(), {PENDRAKE_READ_METRICS});
  Parsed parsed;
  if (!python.waitForStarted(5000)) {
    parsed.error = "python3 did not start";
    return parsed;
  }
  python.write(QByteArray::fromStdString(text));
  // Sends the end of input. A script that reads to the end would otherwise sit there until the
  // wait below ran out.
  python.closeWriteChannel();
  python.waitForFinished(30000);
  parsed.error = python.readAllStandardError().toStdString();
  // Both parts are needed: after a crash the exit code has no meaning of its own.
  parsed.ok = python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
  parsed.families = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
  return parsed;
}

// Tries the import with the same interpreter that later runs the script, so a module installed for
// some other python3 does not count as present.
bool PrometheusClientIsThere() {
  QProcess probe;
  probe.start(DebianPython(), {"-c", "import prometheus_client.parser"});
  // The order matters: exit status and code can be read only once the process has ended. A python3
  // that never started makes the wait return false, so the answer is false then too.
  return probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit &&
         probe.exitCode() == 0;
}

// Uses from_chars because it reads a decimal point under any locale. A text it cannot read leaves
// the NaN in place, and NaN equals nothing, so the comparison that follows fails.
double FromPython(const QString& repr) {
  const std::string text = repr.toStdString();
  double value = NAN;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

struct Sample {
  std::map<std::string, std::string> labels;
  // NaN until it is filled in, so a sample that was never read cannot pass for 0.
  double value = NAN;
};

// Family name to its one sample; every family a gauge with a help text and
// a sample of its own name without a timestamp, or the test fails.
std::map<std::string, Sample> SamplesOf(const QJsonArray& families) {
  std::map<std::string, Sample> samples;
  for (const QJsonValue& value : families) {
    const QJsonObject family = value.toObject();
    const std::string name = family["name"].toString().toStdString();
    SCOPED_TRACE(name);
    EXPECT_EQ(family["type"].toString(), "gauge");
    EXPECT_FALSE(family["help"].toString().isEmpty());
    const QJsonArray family_samples = family["samples"].toArray();
    // Recorded without stopping, so the remaining families are still checked; an empty list is
    // then passed over, because its first element is read just below.
    EXPECT_EQ(family_samples.size(), 1);
    if (family_samples.isEmpty())
      continue;
    const QJsonObject sample = family_samples[0].toObject();
    // A gauge's sample carries the family's own name, with no suffix as in a histogram or a
    // counter.
    EXPECT_EQ(sample["name"].toString().toStdString(), name);
    // The script has to write an explicit null: for a missing key Qt gives an undefined value, and
    // isNull() is false for that.
    EXPECT_TRUE(sample["timestamp"].isNull()) << "the textfile collector refuses timestamps";
    Sample& s = samples[name];
    const QJsonObject labels = sample["labels"].toObject();
    for (auto it = labels.begin(); it != labels.end(); ++it)
      s.labels[it.key().toStdString()] = it.value().toString().toStdString();
    // The value travels as Python's repr in a string and not as a JSON number, so it can be
    // compared exactly after the round trip.
    s.value = FromPython(sample["value"].toString());
  }
  return samples;
}

NtpMetricsInput Answered() {
  // The full set of fields, on which several other inputs build by changing a few. The .25 of the
  // query time has an exact binary form, so equality can be asked of it. The addresses come from
  // the ranges reserved for documentation.
  return {.server = "ntp.example.org",
          .address = "192.0.2.10:123",
          .query_time = 1781692800.25,
          .answered = true,
          .requests = 4,
          .replies = 4,
          .sane = true,
          .result = "answered",
          .offset = -1.2e-05,
          .delay = 0.00029,
          .stratum = 2,
          .leap = 0,
          .root_delay = 0.0153,
          .root_dispersion = 0.000488,
          .reference_id = "192.0.2.1"};
}

NtpMetricsInput Unanswered() {
  // Leaves the replies and all measured fields at their defaults. The file is then expected to
  // give replies as 0 but to have no offset, delay or stratum family at all, because a 0 there
  // would read as a measurement.
  return {.server = "ntp.example.org",
          .address = "[2001:db8::1]:123",
          .query_time = 1781692860,
          .requests = 1,
          .result = "no_reply",
          .reason = "no reply from [2001:db8::1]:123 within 2 s (No NTP-ack!)"};
}

struct MetricsCase {
  // Used as the test's name, so letters, digits and underscores only, and no duplicates.
  const char* name;
  const char* locale;
  NtpMetricsInput input;
  std::map<std::string, double> values;  // every family's value, and no other family
  std::string reference_id;              // the info gauge's label, where there is one
};

class NtpMetricsTest : public testing::TestWithParam<MetricsCase> {};

// Takes one input all the way: text under the case's locale, through the parser, to a map of
// values compared as a whole, with the labels checked on the way.
TEST_P(NtpMetricsTest, ReadBackByPrometheusClient) {
  if (!PrometheusClientIsThere())
    GTEST_SKIP() << "Debian's python3-prometheus-client is not installed "
                    "(scripts/setup.sh test installs it)";
  const MetricsCase& c = GetParam();
  std::string text;
  {
    // The text alone is made under the case's locale; the block ends before Python runs and the
    // answer is read.
    PENDRAKE_SWITCH_LOCALE(c.locale);
    text = NtpMetricsText(c.input);
  }
  SCOPED_TRACE(text);
  // Stops the test here, since back() on an empty string is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the last line ends like every other";

  const Parsed parsed = ParseWithPrometheusClient(text);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  const std::map<std::string, Sample> samples = SamplesOf(parsed.families);
  std::map<std::string, double> values;
  for (const auto& [name, sample] : samples) {
    values[name] = sample.value;
    // Each family has to carry the server label. at() throws where it is missing, which the
    // framework reports as a failure.
    EXPECT_EQ(sample.labels.at("server"), c.input.server) << name;
    const auto address = sample.labels.find("address");
    // A missing address label is treated as an empty one and compared with the input. For the
    // input without an address both sides are empty; for the others the label must be there with
    // the same text.
    EXPECT_EQ(address == sample.labels.end() ? "" : address->second, c.input.address) << name;
  }
  // Comparing whole maps catches a family too many as well as one too few. The values must be
  // exactly equal, so the text has to keep enough digits to give back -1.2e-05 and 1781692800.25.
  EXPECT_EQ(values, c.values);
  if (!c.reference_id.empty()) {
    EXPECT_EQ(samples.at("pendrake_ntp_reference_info").labels.at("reference_id"), c.reference_id);
  }
}

// The values Answered() should lead to. The two info gauges stand at 1 because what they tell is
// in their labels.
const std::map<std::string, double> kAnsweredValues = {
    {"pendrake_ntp_up", 1},
    {"pendrake_ntp_query_timestamp_seconds", 1781692800.25},
    {"pendrake_ntp_requests", 4},
    {"pendrake_ntp_replies", 4},
    {"pendrake_ntp_sanity", 1},
    {"pendrake_ntp_result_info", 1},
    {"pendrake_ntp_offset_seconds", -1.2e-05},
    {"pendrake_ntp_rtt_seconds", 0.00029},
    {"pendrake_ntp_stratum", 2},
    {"pendrake_ntp_leap", 0},
    {"pendrake_ntp_root_delay_seconds", 0.0153},
    {"pendrake_ntp_root_dispersion_seconds", 0.000488},
    {"pendrake_ntp_reference_info", 1}};

// Six families remain when nothing came back. Requests, replies and sanity are written even then,
// so a dashboard has a sample to look at; what a reply would have told is absent.
const std::map<std::string, double> kUnansweredValues = {
    {"pendrake_ntp_up", 0},       {"pendrake_ntp_query_timestamp_seconds", 1781692860},
    {"pendrake_ntp_requests", 1}, {"pendrake_ntp_replies", 0},
    {"pendrake_ntp_sanity", 0},   {"pendrake_ntp_result_info", 1}};

// A server that does not know the time: its header, no offset, sanity 0.
NtpMetricsInput NoTime() {
  NtpMetricsInput input = Answered();
  input.sane = false;
  // An unset offset takes the whole family out of the file, where 0 would claim a perfect clock.
  // The delay, stratum and root values stay, because the reply did arrive.
  input.offset.reset();
  input.leap = 3;
  input.result = "untrusted";
  input.reason = "The server says its clock is not synchronised; use another server.";
  return input;
}

std::map<std::string, double> NoTimeValues() {
  // Repeats on the values what NoTime does to the input: offset gone, sanity 0, leap 3. A change
  // to one of the two functions needs the same change in the other.
  std::map<std::string, double> values = kAnsweredValues;
  values.erase("pendrake_ntp_offset_seconds");
  values["pendrake_ntp_sanity"] = 0;
  values["pendrake_ntp_leap"] = 3;
  return values;
}

NtpMetricsInput Escaping() {
  NtpMetricsInput input = Answered();
  // Holds the three characters that the text format escapes in a label value: the quote, the
  // backslash and the line break. A raw line break would cut the sample in two and the parse would
  // fail.
  input.server = "odd \"name\" with a \\ and a\nline break";
  // Nothing but the three special characters, and the table expects the same three back, so each
  // must be escaped once and not twice.
  input.reference_id = "\\\"\n";
  return input;
}

NtpMetricsInput NoAddress() {
  NtpMetricsInput input = Unanswered();
  // An empty address stands for a name that led to none.
  input.address.clear();
  return input;
}

// Each German row expects the same numbers as its C row, so a decimal comma in the file would
// fail. The escaping row uses the unchanged values, because labels alone differ there.
INSTANTIATE_TEST_SUITE_P(
    Table, NtpMetricsTest,
    testing::Values(
        MetricsCase{"Answered", kC, Answered(), kAnsweredValues, "192.0.2.1"},
        MetricsCase{"AnsweredGerman", kGerman, Answered(), kAnsweredValues, "192.0.2.1"},
        MetricsCase{"Unanswered", kC, Unanswered(), kUnansweredValues, ""},
        MetricsCase{"UnansweredGerman", kGerman, Unanswered(), kUnansweredValues, ""},
        MetricsCase{"NoAddressNoAddressLabel", kC, NoAddress(), kUnansweredValues, ""},
        MetricsCase{"ServerWithoutTimeHasNoOffset", kC, NoTime(), NoTimeValues(), "192.0.2.1"},
        MetricsCase{"LabelValuesEscaped", kGerman, Escaping(), kAnsweredValues, "\\\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The up 1 form, line by line: the names, units and help texts a dashboard
// is built on, and the order (HELP, TYPE, sample) of each family.
TEST(NtpMetricsTextTest, TheAnsweredFileReadsSo) {
  // Compares the text itself, because the parser would accept another label order, help text or
  // number form. The large time is written out as 1781692800.25 without an exponent, the small
  // offset as -1.2e-05, and whole numbers without a decimal point.
  EXPECT_EQ(
      NtpMetricsText(Answered()),
      "# HELP pendrake_ntp_up Whether the NTP server answered the last query (1) or not (0).\n"
      "# TYPE pendrake_ntp_up gauge\n"
      "pendrake_ntp_up{server=\"ntp.example.org\",address=\"192.0.2.10:123\"} 1\n"
      "# HELP pendrake_ntp_query_timestamp_seconds When the last query ended, in seconds since "
      "1970-01-01 UTC.\n"
      "# TYPE pendrake_ntp_query_timestamp_seconds gauge\n"
      "pendrake_ntp_query_timestamp_seconds{server=\"ntp.example.org\",address=\"192.0.2.10:"
      "123\"} 1781692800.25\n"
      "# HELP pendrake_ntp_requests Requests the last query was to send.\n"
      "# TYPE pendrake_ntp_requests gauge\n"
      "pendrake_ntp_requests{server=\"ntp.example.org\",address=\"192.0.2.10:123\"} 4\n"
      "# HELP pendrake_ntp_replies Requests of the last query that the server answered.\n"
      "# TYPE pendrake_ntp_replies gauge\n"
      "pendrake_ntp_replies{server=\"ntp.example.org\",address=\"192.0.2.10:123\"} 4\n"
      "# HELP pendrake_ntp_sanity Whether the last query's replies may set a clock (1) or not "
      "(0), by the server's leap indicator, stratum and timestamps and the local clock's "
      "steps.\n"
      "# TYPE pendrake_ntp_sanity gauge\n"
      "pendrake_ntp_sanity{server=\"ntp.example.org\",address=\"192.0.2.10:123\"} 1\n"
      "# HELP pendrake_ntp_result_info How the last query ended, and why, as labels; always 1.\n"
      "# TYPE pendrake_ntp_result_info gauge\n"
      "pendrake_ntp_result_info{server=\"ntp.example.org\",address=\"192.0.2.10:123\","
      "result=\"answered\"} 1\n"
      "# HELP pendrake_ntp_offset_seconds The server's clock minus the local clock, the best "
      "estimate of the query's replies.\n"
      "# TYPE pendrake_ntp_offset_seconds gauge\n"
      "pendrake_ntp_offset_seconds{server=\"ntp.example.org\",address=\"192.0.2.10:123\"} "
      "-1.2e-05\n"
      "# HELP pendrake_ntp_rtt_seconds Round-trip delay to the server, averaged over the "
      "query's replies.\n"
      "# TYPE pendrake_ntp_rtt_seconds gauge\n"
      "pendrake_ntp_rtt_seconds{server=\"ntp.example.org\",address=\"192.0.2.10:123\"} "
      "0.00029\n"
      "# HELP pendrake_ntp_stratum The server's stratum (0 a Kiss-o'-Death, 16 unsynchronised).\n"
      "# TYPE pendrake_ntp_stratum gauge\n"
      "pendrake_ntp_stratum{server=\"ntp.example.org\",address=\"192.0.2.10:123\"} 2\n"
      "# HELP pendrake_ntp_leap The server's leap indicator: 0 none, 1 a second inserted today, "
      "2 one deleted, 3 not synchronised.\n"
      "# TYPE pendrake_ntp_leap gauge\n"
      "pendrake_ntp_leap{server=\"ntp.example.org\",address=\"192.0.2.10:123\"} 0\n"
      "# HELP pendrake_ntp_root_delay_seconds The server's round-trip delay to its reference "
      "clock.\n"
      "# TYPE pendrake_ntp_root_delay_seconds gauge\n"
      "pendrake_ntp_root_delay_seconds{server=\"ntp.example.org\",address=\"192.0.2.10:123\"} "
      "0.0153\n"
      "# HELP pendrake_ntp_root_dispersion_seconds The server's dispersion relative to its "
      "reference clock.\n"
      "# TYPE pendrake_ntp_root_dispersion_seconds gauge\n"
      "pendrake_ntp_root_dispersion_seconds{server=\"ntp.example.org\",address=\"192.0.2.10:"
      "123\"} 0.000488\n"
      "# HELP pendrake_ntp_reference_info The server's reference id, as a label; always 1.\n"
      "# TYPE pendrake_ntp_reference_info gauge\n"
      "pendrake_ntp_reference_info{server=\"ntp.example.org\",address=\"192.0.2.10:123\","
      "reference_id=\"192.0.2.1\"} 1\n");
}

// Several servers in one file: each family once, a sample per server that
// has it, then the combined offset and the number that agree, all read back
// by Prometheus's parser.
TEST(NtpMetricsTextTest, SeveralServersReadBackByPrometheusClient) {
  if (!PrometheusClientIsThere())
    GTEST_SKIP() << "Debian's python3-prometheus-client is not installed "
                    "(scripts/setup.sh test installs it)";
  // Answers like the first server but is 2 seconds away. It still has its own offset sample, since
  // leaving it out of the agreement concerns the combined value alone.
  NtpMetricsInput other = Answered();
  other.server = "b.example.org";
  other.address = "192.0.2.11:123";
  other.offset = 2.0;
  // Has no measured values, so it should appear under up with 0 and be missing from the offset
  // family.
  NtpMetricsInput silent = Unanswered();
  silent.server = "c.example.org";
  struct Case {
    const char* name;
    // Unset together with the bound in the case without a majority; the combined families should
    // then be missing.
    std::optional<double> offset;
    std::optional<double> bound;
  };
  // The servers and the agreeing count are the same in both rounds, so what changes between the
  // two files is down to the combined values.
  for (const Case& c : {Case{"a majority", -1.2e-05, 3e-06}, Case{"none", {}, {}}}) {
    SCOPED_TRACE(c.name);
    const std::string text =
        NtpMetricsText(NtpAgreementMetricsInput{.servers = {Answered(), other, silent},
                                                .agreeing = 1,
                                                .offset = c.offset,
                                                .bound = c.bound});
    SCOPED_TRACE(text);
    const Parsed parsed = ParseWithPrometheusClient(text);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    // Family name to its samples' values by their server (or servers) label.
    std::map<std::string, std::map<std::string, double>> families;
    // Sorts the samples by family and then by server, so that a family with three samples can be
    // compared as one map.
    for (const QJsonValue& value : parsed.families) {
      const QJsonObject family = value.toObject();
      EXPECT_EQ(family["type"].toString(), "gauge");
      auto& samples = families[family["name"].toString().toStdString()];
      for (const QJsonValue& sample : family["samples"].toArray()) {
        const QJsonObject labels = sample.toObject()["labels"].toObject();
        // A per-server sample has a "server" label. The combined families have a "servers" label
        // instead, which lists them all.
        const QString key =
            labels.contains("server") ? labels["server"].toString() : labels["servers"].toString();
        samples[key.toStdString()] = FromPython(sample.toObject()["value"].toString());
      }
    }
    using Values = std::map<std::string, double>;
    EXPECT_EQ(families["pendrake_ntp_up"],
              (Values{{"ntp.example.org", 1}, {"b.example.org", 1}, {"c.example.org", 0}}));
    // Two entries for three servers: the silent one has no sample, not even a 0.
    EXPECT_EQ(families["pendrake_ntp_offset_seconds"],
              (Values{{"ntp.example.org", -1.2e-05}, {"b.example.org", 2.0}}));
    // The names in the order they were given, separated by single spaces, as one label value.
    const std::string all = "ntp.example.org b.example.org c.example.org";
    EXPECT_EQ(families["pendrake_ntp_servers"], (Values{{all, 3}}));
    EXPECT_EQ(families["pendrake_ntp_servers_agreeing"], (Values{{all, 1}}));
    // Presence is asked before the values are read: operator[] on a map adds an empty entry for a
    // missing key, and contains() would be true from then on.
    EXPECT_EQ(families.contains("pendrake_ntp_combined_offset_seconds"), c.offset.has_value());
    EXPECT_EQ(families.contains("pendrake_ntp_combined_bound_seconds"), c.bound.has_value());
    // Looking at the offset is enough, because the two cases set offset and bound together or not
    // at all.
    if (c.offset) {
      EXPECT_EQ(families["pendrake_ntp_combined_offset_seconds"], (Values{{all, *c.offset}}));
      EXPECT_EQ(families["pendrake_ntp_combined_bound_seconds"], (Values{{all, *c.bound}}));
    }
  }
}

// Prometheus's format is UTF-8: a server as typed that is not (a byte from
// a script's wrong encoding) is written with U+FFFD where each stray byte
// stood, and the file still parses; UTF-8 characters stay as they are.
struct Utf8Case {
  const char* name;
  // Raw bytes as they might arrive on a command line.
  std::string server;
  std::string label;  // as the parser reads it back
};

class NtpMetricsUtf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(NtpMetricsUtf8Test, LabelValuesAreUtf8) {
  if (!PrometheusClientIsThere())
    GTEST_SKIP() << "Debian's python3-prometheus-client is not installed";
  // The file of an unanswered query will do, since it has the up family and its server label.
  NtpMetricsInput input = Unanswered();
  input.server = GetParam().server;
  const Parsed parsed = ParseWithPrometheusClient(NtpMetricsText(input));
  ASSERT_TRUE(parsed.ok) << parsed.error;
  // Reads the label back through the parser, so the replacement characters are compared as the
  // reader sees them.
  EXPECT_EQ(SamplesOf(parsed.families).at("pendrake_ntp_up").labels.at("server"), GetParam().label);
}

// One U+FFFD is expected per stray byte and not per broken sequence: the two bytes of CutShort
// give two, the four of BeyondUnicode give four. The last row has valid characters of two, three
// and four bytes, which must come through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, NtpMetricsUtf8Test,
    testing::Values(Utf8Case{"Latin1Byte", "ntp\xe9.example", "ntp\uFFFD.example"},
                    Utf8Case{"CutShort", "ntp\xe2\x82", "ntp\uFFFD\uFFFD"},
                    Utf8Case{"Surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
                    Utf8Case{"Overlong", "\xc0\xaf", "\uFFFD\uFFFD"},
                    Utf8Case{"BeyondUnicode", "\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
                    Utf8Case{"Utf8Kept", "ntp.\xc3\xa9\xe2\x82\xac\xf0\x9f\x95\x90",
                             "ntp.\xc3\xa9\xe2\x82\xac\xf0\x9f\x95\x90"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- node_exporter's textfile collector ---

// A TCP port on 127.0.0.1 that nothing holds at the moment; 0 when none.
std::uint16_t UnusedTcpPort() {
  // The address keeps port 0, which makes the kernel choose a free port on bind; getsockname then
  // tells which.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname reads this as the size of the buffer and writes the real length back, so it must
  // be set beforehand.
  socklen_t length = sizeof at;
  std::uint16_t port = 0;
  // Each step runs only if the one before it worked; a failure at any of them leaves the port at
  // 0.
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0)
    port = ntohs(at.sin_port);
  // Closed before the number is returned, so that the program about to be started can bind the
  // port itself.
  if (fd >= 0)
    ::close(fd);
  return port;
}

// The body of an HTTP/1.0 GET of `path` from 127.0.0.1:`port` when the answer
// is 200; empty otherwise (nothing listening yet, say).
std::string HttpGet(std::uint16_t port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return {};
  // Limits each receive to 5 seconds, so a server that accepts the connection and then says
  // nothing cannot hold the test forever.
  const timeval wait{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
    // With HTTP/1.0 the server closes the connection after its answer, so the body can be read to
    // the end of the stream without chunks or a length to interpret.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the other side into an error return; the SIGPIPE
    // it would otherwise raise ends the process by default.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      // Ends on 0, when the server has closed, and on -1, an error or the timeout. What came until
      // then is kept.
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        response.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  const std::size_t body = response.find("\r\n\r\n");
  // rfind from position 0 asks whether the response begins with this status line. Any other
  // status, and a response cut off within the headers, counts as no answer.
  if (response.rfind("HTTP/1.0 200 ", 0) != 0 || body == std::string::npos)
    return {};
  return response.substr(body + 4);
}

// Each sample of the family `name` in `families`, by its labels.
std::map<std::map<std::string, std::string>, double> FamilySamples(const QJsonArray& families,
                                                                   const std::string& name) {
  // Keyed by the complete label set, so several servers can share a family, unlike in SamplesOf. A
  // family that is not there gives an empty map.
  std::map<std::map<std::string, std::string>, double> samples;
  for (const QJsonValue& family : families) {
    if (family["name"].toString().toStdString() != name)
      continue;
    for (const QJsonValue& sample : family["samples"].toArray()) {
      std::map<std::string, std::string> labels;
      const QJsonObject object = sample["labels"].toObject();
      for (auto it = object.begin(); it != object.end(); ++it)
        labels[it.key().toStdString()] = it.value().toString().toStdString();
      samples[labels] = FromPython(sample["value"].toString());
    }
  }
  return samples;
}

class NodeExporterTextfileTest : public testing::Test {
 protected:
  // Both skips come before the folder is made, so a skipped test leaves nothing on disk.
  void SetUp() override {
    if (!QFile::exists(PENDRAKE_NODE_EXPORTER))
      GTEST_SKIP() << "node_exporter is not at " PENDRAKE_NODE_EXPORTER
                      " (scripts/fetch_node_exporter.sh unpacks it there)";
    if (!PrometheusClientIsThere())
      GTEST_SKIP() << "Debian's python3-prometheus-client is not installed";
    std::string name = (std::filesystem::temp_directory_path() / "pendrake-textfile-XXXXXX");
    // mkdtemp writes the chosen name over the six X characters in place, which is why it gets the
    // string's own buffer.
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    // Set only once the folder exists. TearDown takes an empty path to mean that there is nothing
    // to delete.
    folder_ = name;
  }
  void TearDown() override {
    // The exporter goes first, as it reads from the folder that is deleted below. It is asked to
    // end, given 5 seconds, and killed if it has not.
    if (node_exporter_.state() != QProcess::NotRunning) {
      node_exporter_.terminate();
      if (!node_exporter_.waitForFinished(5000))
        node_exporter_.kill();
      // After a kill this waits until the process is really gone, before the folder and the
      // QProcess go.
      node_exporter_.waitForFinished(5000);
    }
    if (!folder_.empty())
      std::filesystem::remove_all(folder_);
  }

  // Writes through the program's own atomic writer, as the real files would be. The assertion
  // inside leaves this helper, not the test that called it.
  void Write(const std::string& name, const NtpMetricsInput& input) {
    const std::string path = (folder_ / name).string();
    const auto failure = WriteFileAtomically(path, NtpMetricsText(input));
    ASSERT_FALSE(failure) << FileWriteFailureText(path, *failure);
  }

  // What node_exporter, reading only the folder's *.prom files, serves.
  std::string Scrape() {
    const std::uint16_t port = UnusedTcpPort();
    EXPECT_NE(port, 0);
    // Joins standard error to standard output, so the message at the end can show whatever the
    // exporter logged.
    node_exporter_.setProcessChannelMode(QProcess::MergedChannels);
    // Turns the default collectors off and the textfile one on, so this machine's own figures stay
    // out of the answer.
    node_exporter_.start(PENDRAKE_NODE_EXPORTER,
                         {"--web.listen-address=127.0.0.1:" + QString::number(port),
                          "--collector.disable-defaults", "--collector.textfile",
                          "--collector.textfile.directory=" + QString::fromStdString(folder_)});
    EXPECT_TRUE(node_exporter_.waitForStarted(5000));
    // A steady clock, so a step of the system time cannot stretch or cut the 10 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline &&
           node_exporter_.state() == QProcess::Running) {
      // A started process may not be listening yet. An empty body means just that, and the next
      // try follows after a tenth of a second.
      if (std::string body = HttpGet(port, "/metrics"); !body.empty())
        return body;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "node_exporter served nothing: " << node_exporter_.readAll().toStdString();
    return {};
  }

  std::filesystem::path folder_;
  // A member and not a local of Scrape, so it keeps running after the function returns and
  // TearDown can stop it even when an assertion ended the test early.
  QProcess node_exporter_;
};

// Each timer writes its server's file; the same families in several files
// are served as one family each with every server's samples. A temporary
// file a writer left when it died is not read.
TEST_F(NodeExporterTextfileTest, ServesEveryServersFileAndNoTemporaryOne) {
  NtpMetricsInput silent = Unanswered();
  // An IPv6 address as the server's name, which puts colons into the file name as well as into the
  // label.
  silent.server = "2001:db8::1";
  Write("pendrake-ntp.example.org.prom", Answered());
  Write("pendrake-2001:db8::1.prom", silent);
  // The name begins with a dot and does not end in .prom, and the text breaks off inside a label.
  // If the collector did read it, the parse error would show in the scrape error checked below.
  // The stream is a temporary, so the file is written and closed before the scrape.
  std::ofstream(folder_ / ".pendrake-ntp.example.org.prom.4242.0.tmp")
      << "# TYPE pendrake_ntp_up gauge\npendrake_ntp_up{server=\"half";

  const std::string served = Scrape();
  ASSERT_FALSE(served.empty());
  const Parsed parsed = ParseWithPrometheusClient(served);
  ASSERT_TRUE(parsed.ok) << parsed.error;

  using Labels = std::map<std::string, std::string>;
  const Labels answered = {{"server", "ntp.example.org"}, {"address", "192.0.2.10:123"}};
  const Labels unanswered = {{"server", "2001:db8::1"}, {"address", "[2001:db8::1]:123"}};
  // Two samples from two files under one family name, told apart by their labels.
  EXPECT_EQ(FamilySamples(parsed.families, "pendrake_ntp_up"),
            (std::map<Labels, double>{{answered, 1}, {unanswered, 0}}));
  // The unanswered server's file has no offset family, so the merged one holds a single sample.
  EXPECT_EQ(FamilySamples(parsed.families, "pendrake_ntp_offset_seconds"),
            (std::map<Labels, double>{{answered, -1.2e-05}}));
  // The inner empty braces are an empty label set: one sample without labels, with the value 0,
  // meaning that no file failed to be read.
  EXPECT_EQ(FamilySamples(parsed.families, "node_textfile_scrape_error"),
            (std::map<Labels, double>{{{}, 0}}));
  // The exporter reports a modification time for each file it read, so the labels of that family
  // list them. The map is ordered by label, hence by path, which puts the name with "2" before the
  // one with "n".
  std::vector<std::string> files_read;
  for (const auto& [labels, mtime] : FamilySamples(parsed.families, "node_textfile_mtime_seconds"))
    files_read.push_back(std::filesystem::path(labels.at("file")).filename().string());
  EXPECT_EQ(files_read, (std::vector<std::string>{"pendrake-2001:db8::1.prom",
                                                  "pendrake-ntp.example.org.prom"}));
}

}  // namespace

}  // namespace pendrake
