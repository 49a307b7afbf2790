// A reader of a monitoring plugin's output by the Monitoring Plugins
// development guidelines' grammar, written from the guidelines rather than
// from Pendrake's formatter, so that any plugin's line can be checked and
// two plugins' lines compared:
//   line     := service " " STATUS (": " | " - ") text ["|" perfdata]
//   STATUS   := "OK" | "WARNING" | "CRITICAL" | "UNKNOWN"
//   text     := any characters but "|"
//   perfdata := item (" " item)*
//   item     := label "=" value [uom] [";" [warn] [";" [crit] [";" [min] [";" [max]]]]]
//   label    := "'" (any but "'", or "''")+ "'" | (any but " ", "=", "'")+
//   value, min, max := [-0-9.]+, a decimal number
//   uom      := "s" | "ms" | "us" | "%" | "B" | "KB" | "MB" | "GB" | "TB" | "c"
//   warn, crit := a range: ["@"] [(number | "~") ":"] [number]
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pendrake {

struct PerfdataItem {
  std::string label;  // unquoted
  std::string value;
  std::string uom;
  std::vector<std::string> thresholds;  // the fields after value and UOM, as written: warn,
                                        // crit, min, max, as many as there are
};

struct PluginOutput {
  std::string service;
  std::string status;
  std::string text;
  bool has_perfdata_separator = false;
  std::vector<PerfdataItem> perfdata;

  const PerfdataItem* Find(const std::string& label) const;
};

// The line read by the grammar above, or none with `*error` saying where it
// breaks it. The line is the first of a plugin's output, without its break.
std::optional<PluginOutput> ReadPluginOutput(const std::string& line, std::string* error);

}  // namespace pendrake
