// Whole sessions through the real dialog, headless, against a real chronyd on
// loopback. chronyd serves the machine's own clock, so every dt is close to 0;
// the clock is read for real but never set: the setter only records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "dialog/pendrake_dlg.h"
#include "ntp/text_forms.h"
#include "tests/support/chronyd_process.h"
#include "tests/support/event_pump.h"
#include "tests/support/fake_clock.h"
#include "tests/support/widget_test_support.h"

namespace pendrake {

namespace {

class EndToEndTest : public testing::Test {
 protected:
  void SetUp() override { PENDRAKE_START_CHRONYD_OR_SKIP(chronyd); }

  // Presses Request with `requests` and waits for the session to end.
  void RunSession(CPendrakeDlg& dlg, int requests, bool auto_sync) {
    dlg.m_dwServerIP = 0x7F000001;  // 127.0.0.1, where chronyd listens
    dlg.m_nServerPort = chronyd.port();
    dlg.m_nRequests = requests;
    dlg.m_nPeriod = 2;
    dlg.m_bAutoSync = auto_sync;
    dlg.UpdateData(FALSE);
    Click(dlg, IDC_BUTTON_REQUEST);
    ASSERT_NE(dlg.m_pSocket, nullptr);
    ASSERT_TRUE(PumpEventsUntil([&] { return dlg.m_pSocket == nullptr; },
                                std::chrono::seconds(2 * requests + 3)))
        << chronyd.Log();
  }

  // On a port of its own, so that it runs as an ordinary user too.
  ChronydProcess chronyd = ChronydProcess::Local("127.0.0.1", UnusedUdpPort("127.0.0.1"));
  RealTimeRecordingClock clock;
  MessageBoxRecorder boxes;
};

TEST_F(EndToEndTest, GetTimeFillsFourRows) {
  CPendrakeDlg dlg;
  AfxSetMainWnd(&dlg);
  ModalScript script({[&](CDialogEx&) {
    RunSession(dlg, 4, false);
    ASSERT_EQ(dlg.m_listResults.GetItemCount(), 4) << chronyd.Log();
    for (int row = 0; row < 4; ++row) {
      SCOPED_TRACE("row " + std::to_string(row));
      const double txt = std::stod(dlg.m_listResults.GetItemText(row, 0).ToUtf8());
      const double delay_ms = std::stod(dlg.m_listResults.GetItemText(row, 2).ToUtf8());
      if (row == 0) {
        EXPECT_EQ(txt, 0.0);
      } else {
        // A period and at least one tick after the previous send.
        EXPECT_GT(txt, 2.0);
        EXPECT_LT(txt, 3.0);
      }
      // A loopback round trip between the kernel's stamps: tenths of a
      // millisecond on an idle machine. The bound leaves room for a loaded
      // machine; the test below shows that the handler's latency stays out.
      EXPECT_GE(delay_ms, 0.0);
      EXPECT_LT(delay_ms, 100.0);
      // chronyd serves this machine's clock: the difference rounds to a
      // millisecond at most, the cell's last digit.
      EXPECT_LE(std::abs(std::stod(dlg.m_listResults.GetItemText(row, 3).ToUtf8())), 0.001);
    }
  }});
  dlg.DoModal();
  AfxSetMainWnd(nullptr);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(clock.changes.empty());
  // Both ends of each exchange are the kernel's stamps and chronyd's holding
  // time is taken out, so the average is microseconds from 0; half a
  // holding time or a user-space T1 alone would be hundreds.
  EXPECT_LT(std::abs(dlg.m_session.average()), 0.001);
}

// The dialog that, after each tick that sent a request, stays busy for 200 ms
// (a repaint, another window, a loaded machine), so the reply waits unread.
class BusyAfterSendDialog : public CPendrakeDlg {
 public:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    const int sent_before = m_session.sent();
    const LRESULT result = CPendrakeDlg::HandleMessage(message, wParam, lParam);
    if (message == WM_TIMER && m_session.sent() > sent_before)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return result;
  }
};

// A reply read late still counts from when it arrived: the delay is the
// round trip, not the round trip and the time the program took to look.
TEST_F(EndToEndTest, AReplyReadLateKeepsItsArrivalTime) {
  BusyAfterSendDialog dlg;
  AfxSetMainWnd(&dlg);
  ModalScript script({[&](CDialogEx&) {
    RunSession(dlg, 2, false);
    ASSERT_EQ(dlg.m_listResults.GetItemCount(), 2) << chronyd.Log();
    for (int row = 0; row < 2; ++row) {
      SCOPED_TRACE("row " + std::to_string(row));
      EXPECT_LT(std::stod(dlg.m_listResults.GetItemText(row, 2).ToUtf8()), 100.0);
      EXPECT_LE(std::abs(std::stod(dlg.m_listResults.GetItemText(row, 3).ToUtf8())), 0.001);
    }
  }});
  dlg.DoModal();
  AfxSetMainWnd(nullptr);
}

TEST_F(EndToEndTest, SyncTimeSetsTheClockToTheServersTime) {
  CPendrakeDlg dlg;
  AfxSetMainWnd(&dlg);
  FILETIME before{}, after{};
  double average = 0;
  ModalScript script({[&](CDialogEx&) {
    before = clock.Now();
    RunSession(dlg, 1, true);
    after = clock.Now();
    average = dlg.m_session.average();
  }});
  dlg.DoModal();
  AfxSetMainWnd(nullptr);

  ASSERT_EQ(clock.changes.size(), 1u);
  const SYSTEMTIME& target = clock.changes[0].target;
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].type, MB_ICONINFORMATION);
  EXPECT_EQ(boxes.boxes[0].text, FormatClockSetMessage(true, average, target));
  EXPECT_THAT(boxes.boxes[0].text, testing::StartsWith("Set new time (dt="));
  // The target is the time at the end of the session, corrected by a dt close
  // to 0 (the same gross bound as above: 50 ms).
  FILETIME set{};
  ASSERT_TRUE(SystemTimeToFileTime(target, &set));
  EXPECT_LT(std::abs(average), 0.05);
  EXPECT_GE(FileTimeValue(set) + 500'000, FileTimeValue(before));
  EXPECT_LE(FileTimeValue(set), FileTimeValue(after) + 500'000);
}

}  // namespace

}  // namespace pendrake
