// Drives a measurement session through the real dialog headless: the dialog
// runs its modal loop with the test's body inside, time moves on a fake clock
// only when the test ticks, and a scripted NTP server answers on loopback.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dialog/pendrake_dlg.h"
#include "ntp/ntp_anchor.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_ntp_server.h"
#include "tests/support/widget_test_support.h"

namespace pendrake {

// One row of the results table, as shown.
struct Row {
  std::string txt, rxt, delay, dt;
  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << "{" << r.txt << ", " << r.rxt << ", " << r.delay << ", " << r.dt << "}";
  }
};

std::vector<Row> RowsOf(CPendrakeDlg& dlg);

class SessionHarness : public testing::Test {
 protected:
  // An hour after the anchor, in FILETIME ticks.
  static constexpr std::uint64_t kStart =
      NtpAnchor::kFileTime + 3'600'000ull * kTicksPerMillisecond;

  // Starts the server; skips the test when port 123 is refused.
  void SetUp() override;

  // Runs `body` inside the dialog's modal loop, with the server's address and
  // the given counts in the fields; the dialog is closed afterwards.
  void WithDialog(int requests, int period, const std::function<void(CPendrakeDlg&)>& body);

  // One tick of the session, `ms` after the previous one on the fake clock.
  void Tick(CPendrakeDlg& dlg, std::uint64_t ms);

  // Ticks every 25 ms of fake time for `ms` in all, the last tick taking the
  // rest. (Ticks a second or more apart would lose whole seconds.)
  void RunTicks(CPendrakeDlg& dlg, std::uint64_t ms);

  // Ticks every 25 ms of fake time while the session is in `state`, at most
  // the longest period.
  void TickWhile(CPendrakeDlg& dlg, MeasurementSession::State state);

  // Sends the next request with one tick and lets the loop deliver the answer.
  // True once the reply has been evaluated (or the session has ended).
  bool SendAndAwaitReply(CPendrakeDlg& dlg);

  // Ticks every 25 ms until the period has run out.
  void FinishPeriod(CPendrakeDlg& dlg);

  // A whole session of `dlg.m_nRequests` answered requests.
  void RunAnsweredSession(CPendrakeDlg& dlg);

  // Checks the end of a Sync Time session: `target` (what the setter was
  // handed) is the clock's `end_reading` moved by the server's offset, and the
  // one message box is the information that begins with `message_start` and
  // ends its first line with that target; a refusal's `reason` is the second
  // line. The target is cut to the millisecond and the timestamps' 2^-32 s
  // steps may cost that millisecond.
  void ExpectClockSetReport(const SYSTEMTIME& target, std::uint64_t end_reading,
                            double server_offset, const std::string& message_start,
                            const std::string& reason = "");

  FakeClock clock{kStart};
  MessageBoxRecorder boxes;
  TestNtpServer server{"127.0.0.1", &clock};
};

}  // namespace pendrake
