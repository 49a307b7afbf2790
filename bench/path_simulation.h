// The path lab without a network: sessions drawn from the same path profiles
// the relay uses, so that a rule can be judged on hundreds of sessions a path
// and length in a second, where the live lab gives a few dozen in an hour.
// The result is a recording like the live one (bench/path_recording.h), so
// the same tables judge it; and the faults a live path seldom shows (a late
// reply, wrong server stamps, a clock step) are put into copies of its
// sessions, to see how far each moves an estimate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/path_recording.h"
#include "tests/support/path_emulator.h"

namespace pendrake {

// `runs` runs of each path: per run a Pendrake session of settings.requests
// exchanges at settings.period (the dialog's schedule) and an ntpdig session
// of as many exchanges one after another, its estimate its exchange of least
// delay (what ntpsec's ntpdig keeps). Each path's draws come from seed + its
// index, the server's drift counts from the first request.
LabRecording SimulateLab(const std::vector<PathProfile>& paths, const LabSettings& settings,
                         int runs, std::uint64_t seed);

// A fault put into one row of a session (or from one row on).
enum class RowFault {
  kLateReply,  // the reply arrives 300 ms later than drawn
  kStampsOff,  // the server's Receive and Transmit Timestamps 20 ms late
  kClockStep,  // the local clock stepped 0.2 s forward before this row's request
};
const char* RowFaultName(RowFault fault);

// `session` with `fault` put into row `row` (0-based).
LabSession WithFault(const LabSession& session, RowFault fault, std::size_t row);

// Markdown: for each path of `recording` and each fault, how far the fault
// in one row (drawn per session from `seed`) moves each estimate, and how
// often the rows are then found to contradict each other; and how often they
// are on the sessions as they are.
std::string FaultReport(const LabRecording& recording, std::uint64_t seed);

// `recording` with every Pendrake and ntpdig session cut to its first `rows`
// exchanges; ntpdig's estimate becomes its exchange of least delay among
// those, and Pendrake's live estimate and rule are dropped (they were made on
// all rows).
LabRecording CutTo(const LabRecording& recording, int rows);

}  // namespace pendrake
