/*
 * Steps a dialog's measurement session by hand: each tick moves the fake clock and then delivers
 * the timer message, while replies arrive through the real event loop. WithDialog supplies the
 * running dialog, and the other helpers are called from its body. A null m_pSocket is taken
 * throughout as the end of the session, so the loops stop on it as well as on a state.
 */
#include "tests/support/session_harness.h"

#include <algorithm>
#include <chrono>

#include "ntp/text_forms.h"
#include "tests/support/event_pump.h"

namespace pendrake {

std::vector<Row> RowsOf(CPendrakeDlg& dlg) {
  std::vector<Row> rows;
  for (int i = 0; i < dlg.m_listResults.GetItemCount(); ++i) {
    rows.push_back({dlg.m_listResults.GetItemText(i, 0).ToUtf8(),
                    dlg.m_listResults.GetItemText(i, 1).ToUtf8(),
                    dlg.m_listResults.GetItemText(i, 2).ToUtf8(),
                    dlg.m_listResults.GetItemText(i, 3).ToUtf8()});
  }
  return rows;
}

void SessionHarness::SetUp() {
  PENDRAKE_START_NTP_SERVER_OR_SKIP(server);
}

void SessionHarness::WithDialog(int requests, int period,
                                const std::function<void(CPendrakeDlg&)>& body) {
  CPendrakeDlg dlg;
  AfxSetMainWnd(&dlg);
  // The body runs inside DoModal, after the members have been set and UpdateData(FALSE) has shown
  // them in the fields.
  ModalScript script({[&](CDialogEx&) {
    dlg.m_dwServerIP = server.address_value();
    dlg.m_nServerPort = server.port();
    dlg.m_nRequests = requests;
    dlg.m_nPeriod = period;
    dlg.UpdateData(FALSE);
    body(dlg);
  }});
  dlg.DoModal();
  AfxSetMainWnd(nullptr);
}

void SessionHarness::Tick(CPendrakeDlg& dlg, std::uint64_t ms) {
  // The clock moves first, so the timer handler already sees the new time.
  clock.AdvanceMs(ms);
  dlg.HandleMessage(WM_TIMER, NTP_TIMER_ID, 0);
}

void SessionHarness::RunTicks(CPendrakeDlg& dlg, std::uint64_t ms) {
  while (ms > 0) {
    // 60 ms become ticks of 25, 25 and 10; 0 ms gives no tick.
    const std::uint64_t step = std::min<std::uint64_t>(ms, 25);
    Tick(dlg, step);
    ms -= step;
  }
}

// The bound of 10'000 / 25 = 400 keeps a session that never leaves the state from looping for
// ever; the caller checks the state afterwards.
void SessionHarness::TickWhile(CPendrakeDlg& dlg, MeasurementSession::State state) {
  for (int ticks = 0;
       dlg.m_pSocket != nullptr && dlg.m_session.state() == state && ticks <= 10'000 / 25; ++ticks)
    Tick(dlg, 25);
}

bool SessionHarness::SendAndAwaitReply(CPendrakeDlg& dlg) {
  Tick(dlg, 25);
  EXPECT_EQ(dlg.m_session.state(), MeasurementSession::State::kAwaitReply);
  // The last reply may end the session instead of starting a wait for the period's end, so either
  // outcome stops the pumping.
  return PumpEventsUntil(
      [&] {
        return dlg.m_session.state() == MeasurementSession::State::kAwaitPeriodEnd ||
               dlg.m_pSocket == nullptr;
      },
      std::chrono::seconds(2));
}

void SessionHarness::FinishPeriod(CPendrakeDlg& dlg) {
  TickWhile(dlg, MeasurementSession::State::kAwaitPeriodEnd);
  EXPECT_EQ(dlg.m_session.state(), MeasurementSession::State::kSend);
}

void SessionHarness::RunAnsweredSession(CPendrakeDlg& dlg) {
  Click(dlg, IDC_BUTTON_REQUEST);
  ASSERT_NE(dlg.m_pSocket, nullptr) << "no session started";
  for (int i = 0;; ++i) {
    ASSERT_TRUE(SendAndAwaitReply(dlg)) << "no reply to request " << i + 1;
    // After the last reply there is no period to finish, and FinishPeriod would fail its check for
    // kSend.
    if (dlg.m_pSocket == nullptr)
      break;
    FinishPeriod(dlg);
  }
}

void SessionHarness::ExpectClockSetReport(const SYSTEMTIME& target, std::uint64_t end_reading,
                                          double server_offset, const std::string& message_start,
                                          const std::string& reason) {
  FILETIME set{};
  ASSERT_TRUE(SystemTimeToFileTime(target, &set));
  // The offset is cut to whole ticks before it is added to the reading; the comparison then allows
  // one millisecond either way.
  const auto offset_ticks = static_cast<std::int64_t>(server_offset * kTicksPerSecond);
  EXPECT_NEAR(static_cast<double>(FileTimeValue(set)),
              static_cast<double>(static_cast<std::int64_t>(end_reading) + offset_ticks),
              kTicksPerMillisecond);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].type, MB_ICONINFORMATION);
  // The first 17 characters of the formatted line are left out, and message_start stands in their
  // place.
  EXPECT_EQ(boxes.boxes[0].text, message_start + FormatTimestampLine(target).substr(17) +
                                     (reason.empty() ? "" : "\n" + reason));
}

}  // namespace pendrake
