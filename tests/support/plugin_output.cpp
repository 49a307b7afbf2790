/*
 * Parses one line of monitoring plugin output strictly, so that a break of the grammar gives an
 * error text instead of a partial result. ReadPluginOutput splits the line at the first '|',
 * matches the head as a whole, then calls ReadItem for each perfdata item. ReadItem takes the
 * label through ReadLabel and checks the fields after it. They share one position, which each
 * moves past what it has read, and failures must be given a non-null error string.
 */
#include "tests/support/plugin_output.h"

#include <regex>

namespace pendrake {

namespace {

const std::regex kHead(R"(^(\S+) (OK|WARNING|CRITICAL|UNKNOWN)(: | - )([^|]*)$)");
const std::regex kNumber(R"(^-?([0-9]+\.?[0-9]*|\.[0-9]+)$)");
// Accepts "10", "10:", "~:5" and "@10:20": the start before the colon, the end and the '@' are
// each optional.
const std::regex kRange(
    R"(^@?((-?([0-9]+\.?[0-9]*|\.[0-9]+)|~):)?(-?([0-9]+\.?[0-9]*|\.[0-9]+))?$)");
// The number part is loose here and only splits off the unit; kNumber then checks it, so "1-2"
// matches here but is still refused.
const std::regex kValueAndUom(R"(^([-0-9.]+)(s|ms|us|%|B|KB|MB|GB|TB|c)?$)");

bool Fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

// The label at `pos`, quoted or not, up to its "="; moves `pos` past the "=".
bool ReadLabel(const std::string& s, std::size_t& pos, std::string& label, std::string* error) {
  if (s[pos] == '\'') {
    for (++pos; pos < s.size(); ++pos) {
      // A doubled quote inside a quoted label stands for one quote: 'it''s' reads as it's.
      if (s[pos] == '\'' && pos + 1 < s.size() && s[pos + 1] == '\'') {
        label += '\'';
        ++pos;
      } else if (s[pos] == '\'') {
        break;
      } else {
        label += s[pos];
      }
    }
    if (pos >= s.size())
      return Fail(error, "a quoted label does not end");
    ++pos;
  } else {
    while (pos < s.size() && s[pos] != '=' && s[pos] != ' ' && s[pos] != '\'')
      label += s[pos++];
  }
  if (label.empty())
    return Fail(error, "an empty label");
  if (pos >= s.size() || s[pos] != '=')
    return Fail(error, "label " + label + " is not followed by '='");
  ++pos;
  return true;
}

bool ReadItem(const std::string& s, std::size_t& pos, PerfdataItem& item, std::string* error) {
  if (!ReadLabel(s, pos, item.label, error))
    return false;
  // With no space left, find gives npos and min turns it into the end of the string.
  const std::size_t end = std::min(s.find(' ', pos), s.size());
  const std::string fields = s.substr(pos, end - pos);
  pos = end;

  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t semicolon; (semicolon = fields.find(';', start)) != std::string::npos;
       start = semicolon + 1)
    parts.push_back(fields.substr(start, semicolon - start));
  // The rest after the last semicolon is a field even when empty, so "5;" gives two parts.
  parts.push_back(fields.substr(start));
  if (parts.size() > 5)
    return Fail(error, item.label + " has more than five fields");

  std::smatch match;
  if (!std::regex_match(parts[0], match, kValueAndUom) || !std::regex_match(match.str(1), kNumber))
    return Fail(error, item.label + "'s value and UOM '" + parts[0] + "' break the grammar");
  item.value = match.str(1);
  item.uom = match.str(2);
  item.thresholds.assign(parts.begin() + 1, parts.end());
  // Empty thresholds are allowed. Messages count the value as field 1, hence i + 2.
  for (std::size_t i = 0; i < item.thresholds.size(); ++i) {
    const std::string& field = item.thresholds[i];
    const bool is_range = i < 2;  // warn and crit; min and max are plain numbers
    if (!field.empty() && !std::regex_match(field, is_range ? kRange : kNumber))
      return Fail(error, item.label + "'s field " + std::to_string(i + 2) + " '" + field +
                             "' is not a " + (is_range ? "range" : "number"));
  }
  return true;
}

}  // namespace

// The first item wins when labels repeat; the pointer is into perfdata and lasts only while that
// vector is unchanged.
const PerfdataItem* PluginOutput::Find(const std::string& label) const {
  for (const PerfdataItem& item : perfdata)
    if (item.label == label)
      return &item;
  return nullptr;
}

std::optional<PluginOutput> ReadPluginOutput(const std::string& line, std::string* error) {
  PluginOutput out;
  const std::size_t pipe = line.find('|');
  std::smatch head;
  const std::string head_text = line.substr(0, pipe);
  // Checked before the head is matched, because [^|]* in kHead would accept a newline.
  if (line.find('\n') != std::string::npos) {
    *error = "more than one line";
    return std::nullopt;
  }
  if (!std::regex_match(head_text, head, kHead)) {
    *error = "'" + head_text + "' is not 'SERVICE STATUS: text'";
    return std::nullopt;
  }
  out.service = head.str(1);
  out.status = head.str(2);
  out.text = head.str(4);
  if (pipe == std::string::npos)
    return out;

  out.has_perfdata_separator = true;
  const std::string perfdata = line.substr(pipe + 1);
  std::size_t pos = 0;
  while (pos < perfdata.size()) {
    if (perfdata[pos] == ' ') {
      ++pos;
      continue;
    }
    PerfdataItem item;
    if (!ReadItem(perfdata, pos, item, error))
      return std::nullopt;
    out.perfdata.push_back(item);
  }
  return out;
}

}  // namespace pendrake
