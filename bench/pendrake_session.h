// Runs real measurement sessions of the real main dialog in this process,
// headless, and captures every exchange at full precision: T1 from the
// session (its send time), T2 and T3 from the reply, T4 from the datagram's
// arrival time as the endpoint handed it over.
// The clock reads the real time; a request to set it is only recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/exchange.h"
#include "system/realtime_clock.h"
#include "system/window_message.h"
#include "ui/message_box.h"

namespace pendrake {

class CPendrakeDlg;

// The machine's real time, at the 100 ns of a FILETIME; every reading is kept.
class RecordingRealClock final : public ClockSource {
 public:
  RecordingRealClock() : scope_(*this) {}
  FILETIME Now() override;
  void ApplyChange(const ClockChange& change, ClockSetDone done) override;

  std::vector<std::uint64_t> readings;  // FILETIME values, in the order read
  std::vector<ClockChange> changes;     // never carried out

 private:
  ScopedClockSource scope_;
};

// Takes every message box and dismisses it at once, keeping its text.
class MessageBoxCollector final : public MessageBoxPresenter {
 public:
  MessageBoxCollector() : scope_(*this) {}
  int Show(const CString& text, const CString& caption, UINT type) override;
  std::vector<std::string> texts;

 private:
  ScopedMessageBoxPresenter scope_;
};

// One evaluated reply.
struct SessionRow {
  Exchange exact;              // from T1..T4 in 64-bit NTP arithmetic, in µs
  double program_delay_s = 0;  // as the evaluation computes it, in doubles
  double program_dt_s = 0;
  std::string delay_text;  // the table's "Delay, ms" and "dt, s" cells
  std::string dt_text;
  bool table_agrees = false;    // both cells are the program's values in the table's forms
  bool t4_from_kernel = false;  // the arrival time was the kernel's stamp
  double send_unix_s = 0;       // T1, seconds since 1970
};

struct SessionResult {
  std::vector<SessionRow> rows;
  double average_dt_s = 0;    // the dialog's own average at the end
  bool ended = false;         // the session ended within its time
  double request_unix_s = 0;  // when Request was pressed
  std::vector<std::string> boxes;
  std::vector<ClockChange> clock_changes;  // asked for by Auto Sync, never made
};

class PendrakeSessionRunner final : public MessageWindow {
 public:
  PendrakeSessionRunner(CPendrakeDlg& dlg, RecordingRealClock& clock, MessageBoxCollector& boxes);

  // Presses Request with `server` (first octet in the top byte), `requests`,
  // `period` and `auto_sync`, and pumps events until the session ends. After each evaluated
  // reply, once its handler has returned, calls `after_reply` from the event
  // loop (the peers run there, in the period's idle time).
  SessionResult Run(std::uint32_t server, int requests, int period, bool auto_sync,
                    const std::function<void()>& after_reply);

  // The main window for the endpoint: forwards everything to the dialog and
  // notes what the evaluation of a reply read.
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  CPendrakeDlg& dlg_;
  RecordingRealClock& clock_;
  MessageBoxCollector& boxes_;
  SessionResult* current_ = nullptr;
  int replies_waiting_ = 0;  // evaluated replies whose after_reply has not run
};

}  // namespace pendrake
