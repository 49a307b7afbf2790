/*
 * Stores lab recordings as lines of text, reads them back, and derives the reference values that
 * estimates are held against. The lines nest by order alone: a session belongs to the path line
 * above it and an "x" exchange to the session above it, so Read appends to the last path or
 * session it has. Doubles are written in a form that reads back exactly, and timestamps as T1 plus
 * signed differences, so no precision is lost. Write and Read share the header and name tables and
 * must be changed together.
 */
#include "bench/path_recording.h"

#include <charconv>
#include <istream>
#include <map>
#include <ostream>
#include <sstream>

namespace pendrake {

namespace {

// Read compares the whole line with this text, so changing it makes recordings written earlier
// unreadable.
constexpr const char* kHeader = "pendrake-path-lab 1";

// These names are part of the file format: Write looks them up by value and Read by text. Renaming
// one makes Read refuse older recordings that use it.
constexpr std::pair<LabClient, const char*> kClients[] = {{LabClient::kPendrake, "pendrake"},
                                                          {LabClient::kNtpdig, "ntpdig"},
                                                          {LabClient::kChronyd, "chronyd"},
                                                          {LabClient::kProbe, "probe"}};

constexpr std::pair<BurstRule, const char*> kRules[] = {
    {BurstRule::kAverage, "average"},
    {BurstRule::kLeastDelay, "least-delay"},
    {BurstRule::kNearLeast, "near-least"},
    {BurstRule::kDelayWeighted, "chrony-weighted"},
    {BurstRule::kShortestLegs, "shortest-legs"}};

template <typename Value, std::size_t N>
const char* NameOf(const std::pair<Value, const char*> (&names)[N], Value value) {
  for (const auto& [v, name] : names)
    if (v == value)
      return name;
  // A value without a table entry is written as "?", which ValueOf does not find, so Read rejects
  // that line. A new client or rule therefore needs its entry in the table.
  return "?";
}

template <typename Value, std::size_t N>
std::optional<Value> ValueOf(const std::pair<Value, const char*> (&names)[N],
                             const std::string& text) {
  for (const auto& [v, name] : names)
    if (text == name)
      return v;
  return std::nullopt;
}

// The shortest text that reads back as the same double.
std::string Exact(double value) {
  // The shortest form of a double takes at most 24 characters, so 32 are enough. to_chars adds no
  // terminating zero, hence the end pointer.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

std::optional<double> ReadDouble(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be consumed, so "1.5x" and an empty string both give nullopt rather than
  // a partial value.
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

template <typename Integer>
std::optional<Integer> ReadInteger(const std::string& text, int base = 10) {
  Integer value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // As with doubles, leftovers are refused, and so is a number too large for Integer or a minus
  // sign for an unsigned one. With base 16 the digits stand alone: "0x1f" stops at the x and
  // fails.
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

std::string LegText(const Leg& leg) {
  return Exact(leg.fixed_s) + "," + Exact(leg.jitter_sd_s) + "," + Exact(leg.tail_mean_s);
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  // An empty part between two separators is kept but one after the last is not: "1,,2" gives three
  // parts and "1,2," gives two. The callers check the count, so a doubled separator is refused.
  while (std::getline(in, part, separator))
    parts.push_back(part);
  return parts;
}

std::optional<Leg> ReadLeg(const std::string& text) {
  const std::vector<std::string> parts = Split(text, ',');
  if (parts.size() != 3)
    return std::nullopt;
  const auto fixed = ReadDouble(parts[0]), sd = ReadDouble(parts[1]), tail = ReadDouble(parts[2]);
  if (!fixed || !sd || !tail)
    return std::nullopt;
  return Leg{.fixed_s = *fixed, .jitter_sd_s = *sd, .tail_mean_s = *tail};
}

std::optional<RelayAccuracy> ReadRelay(const std::string& text) {
  const std::vector<std::string> parts = Split(text, ',');
  if (parts.size() != 5)
    return std::nullopt;
  const auto count = ReadInteger<int>(parts[0]), stamped = ReadInteger<int>(parts[1]);
  const auto median = ReadDouble(parts[2]), worst = ReadDouble(parts[3]);
  const auto realtime = ReadInteger<int>(parts[4]);
  if (!count || !stamped || !median || !worst || !realtime)
    return std::nullopt;
  return RelayAccuracy{*count, *stamped, *median, *worst, *realtime != 0};
}

// "key=value" fields of a line after its first word; a line may end with
// "name=" followed by the rest of the line, blanks included.
std::map<std::string, std::string> Fields(const std::string& rest) {
  // For "seed=7 name=LAN a" this gives seed "7" and name "LAN a". Whatever follows "name=" becomes
  // part of the name, so it must be the last field. Parsing stops where no '=' is left, and a
  // repeated key keeps its last value.
  std::map<std::string, std::string> fields;
  std::size_t at = 0;
  while (at < rest.size()) {
    while (at < rest.size() && rest[at] == ' ')
      ++at;
    const std::size_t equals = rest.find('=', at);
    if (equals == std::string::npos)
      break;
    const std::string key = rest.substr(at, equals - at);
    const std::size_t end = key == "name" ? rest.size() : rest.find(' ', equals);
    fields[key] =
        rest.substr(equals + 1, (end == std::string::npos ? rest.size() : end) - equals - 1);
    at = end == std::string::npos ? rest.size() : end;
  }
  return fields;
}

// The unsigned subtraction wraps and the cast gives it a sign, so the result is right in both
// directions and across the rollover of the NTP seconds: from 0xFFFFFFFFFFFFFFFF to 1 is 2. The
// two times must lie within 2^31 seconds of each other.
std::int64_t Since(std::uint64_t t, std::uint64_t t1) {
  return static_cast<std::int64_t>(t - t1);
}

}  // namespace

const char* LabClientName(LabClient client) {
  return NameOf(kClients, client);
}

// Half the difference of the fixed delays, in microseconds; jitter and tail do not enter. With
// 0.010 s out and 0.030 s back it is 10000, and it turns negative when the way out is the longer
// one.
double ReferenceUs(const Leg& out, const Leg& back) {
  return (back.fixed_s - out.fixed_s) / 2 * 1e6;
}

double TruthUs(const LabPath& path, std::uint64_t ntp) {
  if (path.drift == 0)
    return path.reference_us;
  // NTP values count 2^-32 seconds, so the division gives seconds since the drift began, negative
  // for a moment before it. A drift of 0.00001 lowers the reference by 1000 us after 100 s.
  const double since = static_cast<double>(Since(ntp, path.drift_epoch)) / 4294967296.0;
  return path.reference_us - path.drift * since * 1e6;
}

// The latest T4 of the session, whatever the order of its rows. Times are compared through Since
// so that a rollover does not upset them. Zero stands for "none yet" and is also the result for a
// session without exchanges.
std::uint64_t ChangeMoment(const LabSession& session) {
  std::uint64_t last = 0;
  for (const LabExchange& e : session.exchanges)
    if (last == 0 || Since(e.t4, last) > 0)
      last = e.t4;
  return last;
}

BurstRow ToBurstRow(const LabExchange& e) {
  return BurstRow::FromTimestamps(NtpTimestamp::FromValue(e.t1), NtpTimestamp::FromValue(e.t2),
                                  NtpTimestamp::FromValue(e.t3), NtpTimestamp::FromValue(e.t4));
}

std::vector<BurstRow> ToBurstRows(const LabSession& s) {
  std::vector<BurstRow> rows;
  for (const LabExchange& e : s.exchanges)
    rows.push_back(ToBurstRow(e));
  return rows;
}

void Write(std::ostream& out, const LabRecording& recording) {
  const LabSettings& s = recording.settings;
  out << kHeader << "\nsettings requests=" << s.requests << " period=" << s.period
      << " idle_s=" << Exact(s.idle_s) << "\n";
  for (const LabPath& path : recording.paths) {
    const RelayAccuracy& r = path.relay;
    out << "path seed=" << path.seed << " reference_us=" << Exact(path.reference_us)
        << " out=" << LegText(path.out) << " back=" << LegText(path.back)
        << " relay=" << r.datagrams << "," << r.kernel_stamped << "," << Exact(r.median_us) << ","
        << Exact(r.worst_us) << "," << (r.realtime ? 1 : 0);
    // Drift is written only when there is one, and Read takes its absence as none. The stream is
    // set back to decimal, or the integers after it would come out in hex.
    if (path.drift != 0)
      out << " drift=" << Exact(path.drift) << " drift_epoch=" << std::hex << path.drift_epoch
          << std::dec;
    // The name goes last because Fields reads it to the end of the line, blanks included.
    out << " name=" << path.name << "\n";
    for (const LabSession& session : path.sessions) {
      out << "session run=" << session.run << " client=" << LabClientName(session.client)
          << " estimate_us=" << Exact(session.estimate_us);
      if (session.rule)
        out << " rule=" << NameOf(kRules, *session.rule);
      if (session.average_us)
        out << " average_us=" << Exact(*session.average_us);
      out << "\n";
      for (const LabExchange& e : session.exchanges) {
        // Sixteen hex digits hold any 64-bit value. T1 is padded to that width with zeros, and the
        // other three are signed decimal differences from it, so a T2 behind T1 is simply
        // negative.
        char t1[17];
        const auto end = std::to_chars(t1, t1 + 16, e.t1, 16).ptr;
        out << "x " << e.row << " " << std::string(16 - static_cast<std::size_t>(end - t1), '0')
            << std::string(t1, end) << " " << Since(e.t2, e.t1) << " " << Since(e.t3, e.t1) << " "
            << Since(e.t4, e.t1) << "\n";
      }
    }
  }
}

std::optional<LabRecording> Read(std::istream& in, std::string& error) {
  LabRecording recording;
  bool header = false, settings = false;
  std::string line;
  int number = 0;
  // Sets the error with the number of the current line and gives the empty result to return.
  // Skipped lines are counted too, so the number matches the file.
  const auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(number) + ": " + why;
    return std::nullopt;
  };
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#')
      continue;
    const std::size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    // The header may appear again further down, so recordings joined end to end read as one.
    if (line == kHeader) {
      header = true;
      continue;
    }
    if (!header)
      return fail("not a path-lab recording (no \"" + std::string(kHeader) + "\" line first)");
    // Looking up a missing key yields an empty string, which the readers refuse, so missing and
    // malformed fields end in the same error. Optional fields are tested with count first.
    std::map<std::string, std::string> f = Fields(rest);
    if (word == "settings") {
      const auto requests = ReadInteger<int>(f["requests"]), period = ReadInteger<int>(f["period"]);
      const auto idle = ReadDouble(f["idle_s"]);
      if (!requests || !period || !idle)
        return fail("settings need requests, period and idle_s");
      // The first settings line wins; later ones must still be well formed but change nothing.
      if (!settings)
        recording.settings = {*requests, *period, *idle};
      settings = true;
    } else if (word == "path") {
      const auto seed = ReadInteger<std::uint64_t>(f["seed"]);
      const auto reference = ReadDouble(f["reference_us"]);
      const auto out = ReadLeg(f["out"]), back = ReadLeg(f["back"]);
      const auto relay = ReadRelay(f["relay"]);
      if (!seed || !reference || !out || !back || !relay || f["name"].empty())
        return fail("a path needs seed, reference_us, out, back, relay and name");
      // The values are given by position and have to follow the order in which LabPath declares
      // its members. The reference is taken from the file, not worked out again from the legs.
      LabPath path{f["name"], *seed, *out, *back, *reference, *relay, {}};
      if (f.count("drift") != 0) {
        const auto drift = ReadDouble(f["drift"]);
        const auto epoch = ReadInteger<std::uint64_t>(f["drift_epoch"], 16);
        if (!drift || !epoch)
          return fail("a path's drift needs drift and drift_epoch");
        path.drift = *drift;
        path.drift_epoch = *epoch;
      }
      recording.paths.push_back(std::move(path));
    } else if (word == "session") {
      if (recording.paths.empty())
        return fail("a session before any path");
      LabSession s;
      const auto run = ReadInteger<int>(f["run"]);
      const auto client = ValueOf(kClients, f["client"]);
      const auto estimate = ReadDouble(f["estimate_us"]);
      if (!run || !client || !estimate)
        return fail("a session needs run, client and estimate_us");
      s.run = *run;
      s.client = *client;
      s.estimate_us = *estimate;
      // The assignment inside the condition stores the rule and tests it at once: a missing rule
      // leaves it empty, an unknown one is an error.
      if (f.count("rule") != 0 && !(s.rule = ValueOf(kRules, f["rule"])))
        return fail("unknown rule " + f["rule"]);
      if (f.count("average_us") != 0 && !(s.average_us = ReadDouble(f["average_us"])))
        return fail("average_us is not a number");
      recording.paths.back().sessions.push_back(std::move(s));
    } else if (word == "x") {
      if (recording.paths.empty() || recording.paths.back().sessions.empty())
        return fail("an exchange before any session");
      const std::vector<std::string> parts = Split(rest, ' ');
      if (parts.size() != 5)
        return fail("an exchange has a row number, T1 and three differences");
      const auto row = ReadInteger<int>(parts[0]);
      const auto t1 = ReadInteger<std::uint64_t>(parts[1], 16);
      const auto d2 = ReadInteger<std::int64_t>(parts[2]), d3 = ReadInteger<std::int64_t>(parts[3]),
                 d4 = ReadInteger<std::int64_t>(parts[4]);
      if (!row || !t1 || !d2 || !d3 || !d4)
        return fail("an exchange's fields are not numbers");
      // Undoes Since: the signed difference is added modulo 2^64. With T1 0x100 and a difference
      // of -128 the result is 0x80.
      const auto at = [&](std::int64_t d) { return *t1 + static_cast<std::uint64_t>(d); };
      recording.paths.back().sessions.back().exchanges.push_back(
          {*row, *t1, at(*d2), at(*d3), at(*d4)});
    } else {
      return fail("unknown line \"" + word + "\"");
    }
  }
  // Reached when the input is empty or holds only blank and '#' lines, since any other line before
  // the header has already failed above.
  if (!header)
    return fail("empty: no \"" + std::string(kHeader) + "\" line");
  return recording;
}

}  // namespace pendrake
