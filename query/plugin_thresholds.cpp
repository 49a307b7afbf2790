#include "query/plugin_thresholds.h"

#include <charconv>
#include <cmath>

#include "base/decimal_text.h"

namespace pendrake {

namespace {

// A number as the plugins' strtod reads one in a range, less what no one
// types into a threshold (hexadecimal, "inf", "nan", trailing junk): an
// optional sign, digits with an optional point, an optional exponent ("+1",
// "-0.5", ".25", "1e3", "2.5E-1"). The point is "." in every locale.
std::optional<double> ParseRangeNumber(std::string_view text) {
  std::string_view rest = text;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-'))
    rest.remove_prefix(1);
  std::size_t mantissa_end = 0;
  while (mantissa_end < rest.size() && rest[mantissa_end] != 'e' && rest[mantissa_end] != 'E')
    ++mantissa_end;
  const std::string_view mantissa = rest.substr(0, mantissa_end);
  if (mantissa.empty() || mantissa.front() == '-' || !ParseDecimal(mantissa))  // digits, a point
    return std::nullopt;
  if (mantissa_end < rest.size()) {
    std::string_view exponent = rest.substr(mantissa_end + 1);
    if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-'))
      exponent.remove_prefix(1);
    if (exponent.empty() || exponent.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
  }
  // from_chars takes no "+".
  if (text.front() == '+')
    text.remove_prefix(1);
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// Perfdata numbers are printf's "%f", as the plugins' fperfdata writes them.
std::string PerfdataNumber(double value) {
  return FormatFixedDecimal(value, 6);
}

}  // namespace

const char* PluginStateName(PluginState state) {
  switch (state) {
    case PluginState::kOk:
      return "OK";
    case PluginState::kWarning:
      return "WARNING";
    case PluginState::kCritical:
      return "CRITICAL";
    case PluginState::kUnknown:
      return "UNKNOWN";
  }
  return "UNKNOWN";
}

bool PluginRange::Alerts(double value) const {
  const bool inside = (!start || *start <= value) && (!end || value <= *end);
  return inside == alert_inside;
}

std::optional<PluginRange> ParsePluginRange(std::string_view text) {
  PluginRange range;
  if (!text.empty() && text.front() == '@') {
    range.alert_inside = true;
    text.remove_prefix(1);
  }
  std::string_view end_text = text;
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    const std::string_view start_text = text.substr(0, colon);
    end_text = text.substr(colon + 1);
    if (start_text == "~") {
      range.start.reset();
    } else if (!start_text.empty()) {  // ":5" is "0:5", as strtod reads the empty start
      range.start = ParseRangeNumber(start_text);
      if (!range.start)
        return std::nullopt;
    }
    if (end_text.empty())
      return range;
  }
  range.end = ParseRangeNumber(end_text);
  if (!range.end || (range.start && *range.start > *range.end))
    return std::nullopt;
  return range;
}

std::string PerfdataRangeText(const PluginRange& range) {
  const std::string end = range.end ? PerfdataNumber(*range.end) : std::string();
  if (!range.alert_inside && range.start == 0.0 && range.end)
    return end;
  const std::string start = range.start ? PerfdataNumber(*range.start) : std::string("~");
  return (range.alert_inside ? "@" : "") + start + ":" + end;
}

PluginState PluginThresholds::StateOf(double value) const {
  if (critical.Alerts(value))
    return PluginState::kCritical;
  if (warning.Alerts(value))
    return PluginState::kWarning;
  return PluginState::kOk;
}

}  // namespace pendrake
