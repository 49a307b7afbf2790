#include "query/ntp_metrics.h"

#include <cmath>

#include "base/decimal_text.h"

namespace pendrake {

namespace {

// A label value between double quotes: backslash, double quote and line
// feed are the three characters the format escapes there.
std::string EscapedLabelValue(const std::string& value) {
  std::string escaped;
  for (const char c : value) {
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

class MetricsWriter {
 public:
  explicit MetricsWriter(const NtpMetricsInput& input) {
    labels_ = "server=\"" + EscapedLabelValue(input.server) + "\"";
    if (!input.address.empty())
      labels_ += ",address=\"" + EscapedLabelValue(input.address) + "\"";
  }

  // One gauge family of one sample.
  void Gauge(const char* name, const char* help, double value,
             const std::string& extra_labels = {}) {
    text_ += std::string("# HELP ") + name + " " + help + "\n";
    text_ += std::string("# TYPE ") + name + " gauge\n";
    text_ += std::string(name) + "{" + labels_ + extra_labels + "} " + SampleValue(value) + "\n";
  }

  const std::string& Text() const { return text_; }

 private:
  std::string labels_;
  std::string text_;
};

}  // namespace

std::string NtpMetricsText(const NtpMetricsInput& in) {
  MetricsWriter out(in);
  out.Gauge("pendrake_ntp_up", "Whether the NTP server answered the last query (1) or not (0).",
            in.answered ? 1 : 0);
  out.Gauge("pendrake_ntp_query_timestamp_seconds",
            "When the last query ended, in seconds since 1970-01-01 UTC.", in.query_time);
  if (in.authenticated)
    out.Gauge("pendrake_ntp_authenticated",
              "Whether every reply of the last query was authenticated by NTS (1) or not (0).",
              *in.authenticated ? 1 : 0);
  if (!in.answered)
    return out.Text();
  out.Gauge("pendrake_ntp_offset_seconds",
            "The server's clock minus the local clock, averaged over the query's replies.",
            in.offset);
  out.Gauge("pendrake_ntp_rtt_seconds",
            "Round-trip delay to the server, averaged over the query's replies.", in.delay);
  out.Gauge("pendrake_ntp_stratum", "The server's stratum (0 a Kiss-o'-Death, 16 unsynchronised).",
            in.stratum);
  out.Gauge("pendrake_ntp_leap",
            "The server's leap indicator: 0 none, 1 a second inserted today, 2 one deleted, "
            "3 not synchronised.",
            in.leap);
  out.Gauge("pendrake_ntp_root_delay_seconds",
            "The server's round-trip delay to its reference clock.", in.root_delay);
  out.Gauge("pendrake_ntp_root_dispersion_seconds",
            "The server's dispersion relative to its reference clock.", in.root_dispersion);
  out.Gauge("pendrake_ntp_reference_info", "The server's reference id, as a label; always 1.", 1,
            ",reference_id=\"" + EscapedLabelValue(in.reference_id) + "\"");
  return out.Text();
}

}  // namespace pendrake
