#include "query/plugin_thresholds.h"

#include "base/decimal_text.h"

namespace pendrake {

namespace {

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
    } else {
      range.start = ParseDecimal(start_text);
      if (!range.start)
        return std::nullopt;
    }
    if (end_text.empty())
      return range;
  }
  range.end = ParseDecimal(end_text);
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
