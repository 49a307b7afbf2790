/*
 * Turns one query's result, or several servers' results with their agreement, into the text of a
 * metrics file. Each NtpMetricsText overload fills a MetricsWriter of its own through WriteServers
 * and returns a copy of its text, so nothing is shared between calls. WriteServers goes family by
 * family and, within a family, server by server, because a family's samples stand together under
 * one HELP and TYPE pair. A value that a server does not have gives no sample, and Gauge drops a
 * family left with none.
 */
#include "query/ntp_metrics.h"

#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "base/decimal_text.h"
#include "base/utf8_text.h"

namespace pendrake {

namespace {

// A label value between double quotes: backslash, double quote and line
// feed are the three characters the format escapes there; a byte that is no
// UTF-8 becomes U+FFFD, the replacement character.
std::string EscapedLabelValue(std::string_view value) {
  std::string escaped;
  while (!value.empty()) {
    const std::size_t length = Utf8CharacterLength(value);
    // Length 0 stands for a byte that belongs to no valid character: one U+FFFD goes out and one
    // byte is dropped, so the loop advances over broken input too. A longer character is copied
    // whole, since the three characters to escape are single bytes.
    if (length != 1) {
      escaped += length == 0 ? std::string_view("\xEF\xBF\xBD") : value.substr(0, length);
      value.remove_prefix(length == 0 ? 1 : length);
      continue;
    }
    const char c = value.front();
    value.remove_prefix(1);
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '"')
      escaped += "\\\"";
    else if (c == '\n')
      escaped += "\\n";
    else
      escaped += c;
  }
  return escaped;
}

// Go's float syntax, which Prometheus reads: the shortest exact decimal, and
// its own names for what is not finite.
std::string SampleValue(double value) {
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "+Inf" : "-Inf";
  return FormatShortest(value);
}

// Each family's HELP and TYPE once, then its samples; a family without a
// sample is left out.
class MetricsWriter {
 public:
  // The labels are the finished inside of the braces, with their values already escaped; Gauge
  // adds only the braces.
  struct Sample {
    std::string labels;
    double value;
  };

  // Call it once per family: a second call with the same name would repeat HELP and TYPE, which
  // the format allows once for a name. The name and help text are written unescaped, so they must
  // hold no line break or backslash.
  void Gauge(const char* name, const char* help, const std::vector<Sample>& samples) {
    if (samples.empty())
      return;
    text_ += std::string("# HELP ") + name + " " + help + "\n";
    text_ += std::string("# TYPE ") + name + " gauge\n";
    for (const Sample& sample : samples)
      text_ += std::string(name) + "{" + sample.labels + "} " + SampleValue(sample.value) + "\n";
  }

  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

std::string Labels(const NtpMetricsInput& input) {
  std::string labels = "server=\"" + EscapedLabelValue(input.server) + "\"";
  if (!input.address.empty())
    labels += ",address=\"" + EscapedLabelValue(input.address) + "\"";
  return labels;
}

// Every server's sample of one family, from those `value` gives one for.
template <typename Value>
std::vector<MetricsWriter::Sample> Samples(const std::vector<NtpMetricsInput>& servers,
                                           Value value) {
  std::vector<MetricsWriter::Sample> samples;
  // An empty optional skips the server, while a value of 0 is kept, because the test is on the
  // optional and not on the number.
  for (const NtpMetricsInput& server : servers)
    if (const std::optional<double> v = value(server))
      samples.push_back({Labels(server), *v});
  return samples;
}

void WriteServers(MetricsWriter& out, const std::vector<NtpMetricsInput>& servers) {
  // Both wrappers turn a plain getter into the optional that Samples expects: this one has a value
  // for every server, the next only for a server that answered, so that the zero defaults of delay
  // or stratum never pass for measurements. The getters capture nothing and so convert to function
  // pointers; the inner lambda copies the pointer and stays valid after the wrapper returns.
  const auto always = [](double (*get)(const NtpMetricsInput&)) {
    return [get](const NtpMetricsInput& in) { return std::optional<double>(get(in)); };
  };
  const auto answered = [](double (*get)(const NtpMetricsInput&)) {
    return [get](const NtpMetricsInput& in) {
      return in.answered ? std::optional<double>(get(in)) : std::nullopt;
    };
  };
  out.Gauge(
      "pendrake_ntp_up", "Whether the NTP server answered the last query (1) or not (0).",
      Samples(servers, always([](const NtpMetricsInput& in) { return in.answered ? 1.0 : 0.0; })));
  out.Gauge("pendrake_ntp_query_timestamp_seconds",
            "When the last query ended, in seconds since 1970-01-01 UTC.",
            Samples(servers, always([](const NtpMetricsInput& in) { return in.query_time; })));
  out.Gauge("pendrake_ntp_authenticated",
            "Whether every reply of the last query was authenticated by NTS (1) or not (0).",
            Samples(servers, [](const NtpMetricsInput& in) -> std::optional<double> {
              // Three states: an empty optional writes nothing, false writes 0 and true writes 1.
              // Testing the optional alone would turn "not authenticated" into 1.
              if (!in.authenticated)
                return std::nullopt;
              return *in.authenticated ? 1.0 : 0.0;
            }));
  // Requests and replies are written without a reply too, since 0 is then a real count: 4 requests
  // and no answer give 4 and 0.
  out.Gauge("pendrake_ntp_requests", "Requests the last query was to send.",
            Samples(servers, always([](const NtpMetricsInput& in) {
                      return static_cast<double>(in.requests);
                    })));
  out.Gauge("pendrake_ntp_replies", "Requests of the last query that the server answered.",
            Samples(servers, always([](const NtpMetricsInput& in) {
                      return static_cast<double>(in.replies);
                    })));
  out.Gauge("pendrake_ntp_sanity",
            "Whether the last query's replies may set a clock (1) or not (0), by the server's "
            "leap indicator, stratum and timestamps and the local clock's steps.",
            Samples(servers, always([](const NtpMetricsInput& in) {
                      // Both flags are needed, so a server that did not answer reads 0 whatever
                      // its sane field holds.
                      return in.answered && in.sane ? 1.0 : 0.0;
                    })));
  // Built by hand because Samples attaches only the shared labels, and this family adds the result
  // and, when there is one, the reason.
  std::vector<MetricsWriter::Sample> results;
  for (const NtpMetricsInput& in : servers) {
    std::string labels = Labels(in) + ",result=\"" + EscapedLabelValue(in.result) + "\"";
    if (!in.reason.empty())
      labels += ",reason=\"" + EscapedLabelValue(in.reason) + "\"";
    results.push_back({labels, 1});
  }
  out.Gauge("pendrake_ntp_result_info", "How the last query ended, and why, as labels; always 1.",
            results);
  // No offset from a server that does not know the time.
  std::vector<MetricsWriter::Sample> offsets;
  // The offset needs a reply as well as a value, so one left in an unanswered input is not
  // written. A server that answered without an offset still appears in the families below.
  for (const NtpMetricsInput& in : servers)
    if (in.answered && in.offset)
      offsets.push_back({Labels(in), *in.offset});
  out.Gauge("pendrake_ntp_offset_seconds",
            "The server's clock minus the local clock, the best estimate of the query's replies.",
            offsets);
  out.Gauge("pendrake_ntp_rtt_seconds",
            "Round-trip delay to the server, averaged over the query's replies.",
            Samples(servers, answered([](const NtpMetricsInput& in) { return in.delay; })));
  out.Gauge("pendrake_ntp_stratum", "The server's stratum (0 a Kiss-o'-Death, 16 unsynchronised).",
            Samples(servers, answered([](const NtpMetricsInput& in) {
                      return static_cast<double>(in.stratum);
                    })));
  out.Gauge("pendrake_ntp_leap",
            "The server's leap indicator: 0 none, 1 a second inserted today, 2 one deleted, "
            "3 not synchronised.",
            Samples(servers, answered([](const NtpMetricsInput& in) {
                      return static_cast<double>(in.leap);
                    })));
  out.Gauge("pendrake_ntp_root_delay_seconds",
            "The server's round-trip delay to its reference clock.",
            Samples(servers, answered([](const NtpMetricsInput& in) { return in.root_delay; })));
  out.Gauge(
      "pendrake_ntp_root_dispersion_seconds",
      "The server's dispersion relative to its reference clock.",
      Samples(servers, answered([](const NtpMetricsInput& in) { return in.root_dispersion; })));
  // The reference id is text and a sample's value is a number, so the id travels as a label on a
  // constant 1.
  std::vector<MetricsWriter::Sample> references;
  for (const NtpMetricsInput& in : servers)
    if (in.answered)
      references.push_back(
          {Labels(in) + ",reference_id=\"" + EscapedLabelValue(in.reference_id) + "\"", 1});
  out.Gauge("pendrake_ntp_reference_info", "The server's reference id, as a label; always 1.",
            references);
}

}  // namespace

std::string NtpMetricsText(const NtpMetricsInput& input) {
  MetricsWriter out;
  // The braces make a vector of one from a copy of the input, so a single server takes the same
  // path as several.
  WriteServers(out, {input});
  return out.Text();
}

std::string NtpMetricsText(const NtpAgreementMetricsInput& input) {
  MetricsWriter out;
  WriteServers(out, input.servers);
  // The names are joined in the order given, with a space before each but the first, and escaped
  // once as a whole afterwards.
  std::string names;
  for (const NtpMetricsInput& server : input.servers)
    names += (names.empty() ? "" : " ") + server.server;
  const std::string labels = "servers=\"" + EscapedLabelValue(names) + "\"";
  // The two counts are written even without a majority: three servers of which two agree give 3
  // and 2. The offset and bound below are each tested on their own and left out when empty.
  out.Gauge("pendrake_ntp_servers", "Servers asked side by side.",
            {{labels, static_cast<double>(input.servers.size())}});
  out.Gauge("pendrake_ntp_servers_agreeing", "Servers in the largest group that agrees.",
            {{labels, static_cast<double>(input.agreeing)}});
  if (input.offset)
    out.Gauge("pendrake_ntp_combined_offset_seconds",
              "The servers' clock minus the local clock, combined from a majority that agrees.",
              {{labels, *input.offset}});
  if (input.bound)
    out.Gauge("pendrake_ntp_combined_bound_seconds", "The error bound of the combined offset.",
              {{labels, *input.bound}});
  return out.Text();
}

}  // namespace pendrake
