// What the benchmark saw through the path emulator, kept so that any estimator
// can be judged offline on exactly the rows a live run measured: every
// exchange of every client session (T1..T4), each client's own live estimate,
// and what the path was. The text format is described in
// bench/recordings/README.md; Write and Read are its only writer and reader.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "sntp/burst_estimate.h"
#include "tests/support/path_emulator.h"

namespace pendrake {

enum class LabClient { kPendrake, kNtpdig, kChronyd, kProbe };

// "pendrake", "ntpdig", "chronyd", "probe": the names in the file.
const char* LabClientName(LabClient client);

// One exchange: the four timestamps as 64-bit NTP values (seconds since 1900
// in the top half). Pendrake's and the probe's are the clients' own; for
// ntpdig and chronyd -Q, which do not print all theirs, T1 and T4 are when
// the relay took the request and sent the reply back (the kernel's stamps,
// microseconds from the client's on loopback), T2 and T3 the reply's.
struct LabExchange {
  int row = 0;  // 1, 2, ... in the order sent
  std::uint64_t t1 = 0, t2 = 0, t3 = 0, t4 = 0;
};

struct LabSession {
  int run = 0;  // 1, 2, ... within its path
  LabClient client = LabClient::kPendrake;
  // The client's own estimate in the live run, in µs, Pendrake's sign of dt:
  // for Pendrake EstimateBurst's, for ntpdig the offset it printed, for
  // chronyd -Q its "System clock wrong by" negated, for the probe its dt.
  double estimate_us = 0;
  // Pendrake only: the rule EstimateBurst took live, and the dialog's own
  // session average (what Auto Sync applies).
  std::optional<BurstRule> rule = std::nullopt;
  std::optional<double> average_us = std::nullopt;
  std::vector<LabExchange> exchanges = {};
};

// How exactly the relay kept the delays it drew, over the path's runs.
struct RelayAccuracy {
  int datagrams = 0;
  int kernel_stamped = 0;
  double median_us = 0;
  double worst_us = 0;
  bool realtime = false;
};

struct LabPath {
  std::string name;
  std::uint64_t seed = 0;
  Leg out, back;
  // What a perfect two-way client shows, in µs: the true offset 0 minus half
  // the difference of the legs' fixed parts (a normal leg's centre, a queue's
  // floor). Queueing above a floor is something a client can see through;
  // a difference of floors no two-way exchange can see.
  double reference_us = 0;
  RelayAccuracy relay = {};
  std::vector<LabSession> sessions = {};
  // The server's stamps ran this much fast (s/s) from drift_epoch (an NTP
  // value): the true offset moves by −drift per second after it.
  double drift = 0;
  std::uint64_t drift_epoch = 0;
};

struct LabSettings {
  int requests = 10;  // Pendrake's per session, and ntpdig's samples
  int period = 2;
  double idle_s = 1;  // the server left alone before each client
};

struct LabRecording {
  LabSettings settings = {};
  std::vector<LabPath> paths = {};
};

// Half the difference of the legs' fixed parts, in µs (LabPath::reference_us).
double ReferenceUs(const Leg& out, const Leg& back);
// What a perfect client shows at NTP time `ntp` on `path`, in µs: the
// reference, moved by the server's drift.
double TruthUs(const LabPath& path, std::uint64_t ntp);
// The moment a session's clock change would be made: its last reply's arrival.
std::uint64_t ChangeMoment(const LabSession& session);

// A Pendrake exchange as the estimator takes it.
BurstRow ToBurstRow(const LabExchange& e);
std::vector<BurstRow> ToBurstRows(const LabSession& s);

void Write(std::ostream& out, const LabRecording& recording);
// Reads one recording, or several written one after the other (the paths of
// each are appended, the first one's settings kept). None on a line it does
// not understand, with the line number and why in `error`.
std::optional<LabRecording> Read(std::istream& in, std::string& error);

}  // namespace pendrake
