// The metrics file of a query, read back by the parser of Prometheus's own
// Python client (Debian's python3-prometheus-client) through
// tests/support/read_metrics.py: the up 1 and the up 0 forms, label values
// that need escaping, and the same file under a locale with a decimal comma.
#include "query/ntp_metrics.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <charconv>
#include <cmath>
#include <map>
#include <string>

#include "tests/support/scoped_locale.h"

namespace pendrake {

namespace {

// The two locales the table runs under. The German one writes a decimal comma, which would spoil a
// sample value if the writer followed the locale.
constexpr const char* kC = "C";
constexpr const char* kGerman = "de_DE.UTF-8";

// Debian's python3, where the package puts prometheus_client, before
// whatever python3 comes first on the PATH.
QString DebianPython() {
  // Without a python3 at that path the bare name is used, which QProcess looks up on the PATH.
  return QFile::exists("/usr/bin/python3") ? QString("/usr/bin/python3") : QString("python3");
}

// What came back from one run of the script. The error text is whatever the script wrote to
// standard error and is filled in on success too, so ok is the field to test.
struct Parsed {
  bool ok = false;
  std::string error;
  QJsonArray families;
};

// Feeds the text to the script's standard input and takes the parsed families from its standard
// output as JSON. A python3 that does not start gives a result with ok still false and a text
// saying so.
Parsed ParseWithPrometheusClient(const std::string& text) {
  QProcess python;
  python.start(DebianPython(), {PENDRAKE_READ_METRICS});
  Parsed parsed;
  if (!python.waitForStarted(5000)) {
    parsed.error = "python3 did not start";
    return parsed;
  }
  python.write(QByteArray::fromStdString(text));
  // Ends the script's input once the written bytes have gone out; a script that reads up to the
  // end of its input would otherwise keep waiting.
  python.closeWriteChannel();
  python.waitForFinished(30000);
  parsed.error = python.readAllStandardError().toStdString();
  parsed.ok = python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
  // Output that is not a JSON array gives an empty array here and no error. The comparison of
  // values in the test then fails for want of families.
  parsed.families = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
  return parsed;
}

// Tries the import itself, so it covers a missing python3 (waitForFinished returns false) as well
// as a missing package (the exit code is not 0). The test uses it to skip and not fail.
bool PrometheusClientIsThere() {
  QProcess probe;
  probe.start(DebianPython(), {"-c", "import prometheus_client.parser"});
  return probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit &&
         probe.exitCode() == 0;
}

// Sample values arrive as Python writes a float, such as -1.2e-05. That form reads back to the
// same double, so the test may compare exactly. from_chars ignores the locale, and on text that is
// no number it leaves the NAN in place, which equals nothing and so fails the comparison.
double FromPython(const QString& repr) {
  const std::string text = repr.toStdString();
  double value = NAN;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

struct Sample {
  std::map<std::string, std::string> labels;
  double value = NAN;
};

// Family name to its one sample; every family a gauge with a help text and
// a sample of its own name without a timestamp, or the test fails.
std::map<std::string, Sample> SamplesOf(const QJsonArray& families) {
  std::map<std::string, Sample> samples;
  for (const QJsonValue& value : families) {
    const QJsonObject family = value.toObject();
    const std::string name = family["name"].toString().toStdString();
    // Puts the family's name on each failure reported inside this round of the loop.
    SCOPED_TRACE(name);
    EXPECT_EQ(family["type"].toString(), "gauge");
    EXPECT_FALSE(family["help"].toString().isEmpty());
    const QJsonArray family_samples = family["samples"].toArray();
    // An EXPECT, so that the remaining families are still checked. A family without samples is
    // left out of the map and fails again when the values are compared; one with several goes on
    // with its first.
    EXPECT_EQ(family_samples.size(), 1);
    if (family_samples.isEmpty())
      continue;
    const QJsonObject sample = family_samples[0].toObject();
    EXPECT_EQ(sample["name"].toString().toStdString(), name);
    EXPECT_TRUE(sample["timestamp"].isNull()) << "the textfile collector refuses timestamps";
    Sample& s = samples[name];
    const QJsonObject labels = sample["labels"].toObject();
    for (auto it = labels.begin(); it != labels.end(); ++it)
      s.labels[it.key().toStdString()] = it.value().toString().toStdString();
    s.value = FromPython(sample["value"].toString());
  }
  return samples;
}

// A complete answer. The numbers are chosen to strain the formatting: the query time needs twelve
// significant digits, where the usual six would give 1.78169e+09, and the offset is small enough
// to be written with an exponent. kAnsweredValues repeats them, so change both together.
NtpMetricsInput Answered() {
  return {.server = "ntp.example.org",
          .address = "192.0.2.10:123",
          .query_time = 1781692800.25,
          .answered = true,
          .offset = -1.2e-05,
          .delay = 0.00029,
          .stratum = 2,
          .leap = 0,
          .root_delay = 0.0153,
          .root_dispersion = 0.000488,
          .reference_id = "192.0.2.1"};
}

// Sets nothing but the server, address and time; answered and the measured fields keep their
// defaults, and none of those fields may reach the file. The IPv6 address puts brackets and colons
// into a label value.
NtpMetricsInput Unanswered() {
  return {.server = "ntp.example.org", .address = "[2001:db8::1]:123", .query_time = 1781692860};
}

// An empty reference_id means that the label is not checked, as in the rows without an answer,
// which have no info gauge.
struct MetricsCase {
  const char* name;
  const char* locale;
  NtpMetricsInput input;
  std::map<std::string, double> values;  // every family's value, and no other family
  std::string reference_id;              // the info gauge's label, where there is one
};

class NtpMetricsTest : public testing::TestWithParam<MetricsCase> {};

// The way there and back: write the text under the row's locale, let the Prometheus parser read
// it, then compare values and labels with the input. Because a real parser undoes the escaping,
// labels are compared with the plain strings that went in.
TEST_P(NtpMetricsTest, ReadBackByPrometheusClient) {
  if (!PrometheusClientIsThere())
    GTEST_SKIP() << "Debian's python3-prometheus-client is not installed "
                    "(scripts/setup.sh test installs it)";
  const MetricsCase& c = GetParam();
  std::string text;
  {
    // The inner block keeps the locale switch around the writing alone; text is declared outside
    // so that it outlives the block.
    PENDRAKE_SWITCH_LOCALE(c.locale);
    text = NtpMetricsText(c.input);
  }
  SCOPED_TRACE(text);
  // Must stop the test when it fails, since back() on an empty string is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the last line ends like every other";

  const Parsed parsed = ParseWithPrometheusClient(text);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  const std::map<std::string, Sample> samples = SamplesOf(parsed.families);
  std::map<std::string, double> values;
  for (const auto& [name, sample] : samples) {
    values[name] = sample.value;
    // Both labels are expected on each family, not just on the first. A missing server label makes
    // at() throw, which GoogleTest reports as a failure.
    EXPECT_EQ(sample.labels.at("server"), c.input.server) << name;
    const auto address = sample.labels.find("address");
    // A missing address label is read as an empty string, so it passes just when the input had no
    // address.
    EXPECT_EQ(address == sample.labels.end() ? "" : address->second, c.input.address) << name;
  }
  // Compares the whole maps: a family too many fails as surely as one too few or a wrong value.
  EXPECT_EQ(values, c.values);
  if (!c.reference_id.empty()) {
    EXPECT_EQ(samples.at("pendrake_ntp_reference_info").labels.at("reference_id"), c.reference_id);
  }
}

// Written out as literals and not taken from Answered(), so that two fields swapped by the writer
// are noticed. The info gauge carries its content in a label and has the fixed value 1.
const std::map<std::string, double> kAnsweredValues = {
    {"pendrake_ntp_up", 1},
    {"pendrake_ntp_query_timestamp_seconds", 1781692800.25},
    {"pendrake_ntp_offset_seconds", -1.2e-05},
    {"pendrake_ntp_rtt_seconds", 0.00029},
    {"pendrake_ntp_stratum", 2},
    {"pendrake_ntp_leap", 0},
    {"pendrake_ntp_root_delay_seconds", 0.0153},
    {"pendrake_ntp_root_dispersion_seconds", 0.000488},
    {"pendrake_ntp_reference_info", 1}};

// Without an answer just two families remain. Zeros for the others would look like real
// measurements, a perfect offset for instance.
const std::map<std::string, double> kUnansweredValues = {
    {"pendrake_ntp_up", 0}, {"pendrake_ntp_query_timestamp_seconds", 1781692860}};

// Uses the three characters that the Prometheus text format escapes in a label value: the
// backslash, the double quote and the line break. An unescaped line break would cut the sample
// line in two. The reference id consists of exactly these three, with no ordinary text around
// them.
NtpMetricsInput Escaping() {
  NtpMetricsInput input = Answered();
  input.server = "odd \"name\" with a \\ and a\nline break";
  input.reference_id = "\\\"\n";
  return input;
}

// The case where there is no address to name; the label is then expected to be left out.
NtpMetricsInput NoAddress() {
  NtpMetricsInput input = Unanswered();
  input.address.clear();
  return input;
}

// The answered and unanswered forms run under both locales against the same expected values, so
// the locale must make no difference.
INSTANTIATE_TEST_SUITE_P(
    Table, NtpMetricsTest,
    testing::Values(
        MetricsCase{"Answered", kC, Answered(), kAnsweredValues, "192.0.2.1"},
        MetricsCase{"AnsweredGerman", kGerman, Answered(), kAnsweredValues, "192.0.2.1"},
        MetricsCase{"Unanswered", kC, Unanswered(), kUnansweredValues, ""},
        MetricsCase{"UnansweredGerman", kGerman, Unanswered(), kUnansweredValues, ""},
        MetricsCase{"NoAddressNoAddressLabel", kC, NoAddress(), kUnansweredValues, ""},
        MetricsCase{"LabelValuesEscaped", kGerman, Escaping(), kAnsweredValues, "\\\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The up 1 form, line by line: the names, units and help texts a dashboard
// is built on, and the order (HELP, TYPE, sample) of each family.
TEST(NtpMetricsTextTest, TheAnsweredFileReadsSo) {
  // Needs no Python, so the format stays checked where the client is missing and the other test
  // skips. It also fixes what a parser would not report: the order of families and labels, and
  // numbers in short form, 2 and not 2.0. Neighbouring string literals join into one, so an
  // address broken across two source lines is whole in the text; only \n ends a line of the file.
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
      "# HELP pendrake_ntp_offset_seconds The server's clock minus the local clock, averaged "
      "over the query's replies.\n"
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

}  // namespace

}  // namespace pendrake
