// Thresholds as the Monitoring Plugins development guidelines define them,
// read and applied the way their plugins do (lib/utils_base.c:
// parse_range_string, check_range, get_status), so that `-w` and `-c` mean
// in Pendrake's check what they mean in check_ntp_time:
//   range := ["@"] [start ":"] [end]
//   start := number | "~"        -- left out: 0; "~": minus infinity
//   end   := number              -- left out after ":": infinity
// A value alerts when it lies outside start..end, both ends included, or,
// with "@", inside it. "10" alerts below 0 or above 10, "10:" below 10,
// "~:10" above 10, "10:20" outside 10..20 and "@10:20" within it; an
// empty start is 0 (":5" is "0:5"), as the plugins' strtod reads it.
// Numbers take a sign and an exponent ("+1", "1e3"), with "." as the point
// in every locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pendrake {

// A plugin's result, and its exit status.
enum class PluginState { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

// "OK", "WARNING", "CRITICAL", "UNKNOWN".
const char* PluginStateName(PluginState state);

struct PluginRange {
  std::optional<double> start = 0.0;  // none: minus infinity ("~")
  std::optional<double> end{};        // none: infinity
  bool alert_inside = false;          // "@"

  bool Alerts(double value) const;

  friend bool operator==(const PluginRange&, const PluginRange&) = default;
};

// The range `text` gives, or none when it is not one: an empty text, a
// number that is not one of the forms above, anything after the end, or a
// start above the end (check_ntp_time's "Range format incorrect").
std::optional<PluginRange> ParsePluginRange(std::string_view text);

// The range as the warn and crit fields of perfdata carry it. check_ntp_time
// writes a threshold's end alone ("60.000000"); that is the whole range for
// the usual "0..end" ones, which are written so. Any other is written in the
// range syntax ("10.000000:", "~:10.000000", "@10.000000:20.000000"), which
// the guidelines give those fields, where check_ntp_time would write its end
// alone, or 0 for an infinite one, and so misstate it.
std::string PerfdataRangeText(const PluginRange& range);

// A warning and a critical range for one value; check_ntp_time's defaults for
// the offset, 60 and 120 seconds.
struct PluginThresholds {
  PluginRange warning{.end = 60.0};
  PluginRange critical{.end = 120.0};

  // CRITICAL when the critical range alerts, else WARNING when the warning
  // range does, else OK (get_status).
  PluginState StateOf(double value) const;
};

}  // namespace pendrake
