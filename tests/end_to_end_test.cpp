// Whole sessions through the real dialog, headless, against a real chronyd on
// loopback. chronyd serves the machine's own clock, so every dt is close to 0;
// the clock is read for real but never set: the setter only records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "dialog/pendrake_dlg.h"
#include "ntp/text_forms.h"
#include "tests/support/chronyd_process.h"
#include "tests/support/event_pump.h"
#include "tests/support/fake_clock.h"
#include "tests/widget_test_support.h"

namespace {

class EndToEndTest : public testing::Test {
 protected:
  void SetUp() override { PENDRAKE_START_CHRONYD_OR_SKIP(chronyd); }

  // Presses Request with `requests` and waits for the session to end.
  void RunSession(CPendrakeDlg& dlg, int requests, bool auto_sync) {
    dlg.m_dwServerIP = 0x7F000001;  // 127.0.0.1, where chronyd listens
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

  ChronydProcess chronyd = ChronydProcess::Local("127.0.0.1");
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
      // A loopback round trip plus the send's display exchange, which runs
      // between the send and the reading of the reply: a few tenths of a
      // millisecond, half of which shows in dt (docs/benchmarks.md). The
      // bounds only catch gross errors (a wrong sign, a whole second, the
      // wrong timestamp), whatever the machine's load or a sanitizer's slowness.
      EXPECT_GE(delay_ms, 0.0);
      EXPECT_LT(delay_ms, 100.0);
      EXPECT_LT(std::abs(std::stod(dlg.m_listResults.GetItemText(row, 3).ToUtf8())), 0.05);
    }
  }});
  dlg.DoModal();
  AfxSetMainWnd(nullptr);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(clock.set_requests.empty());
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
    average = dlg.m_session.dt_sum();
  }});
  dlg.DoModal();
  AfxSetMainWnd(nullptr);

  ASSERT_EQ(clock.set_requests.size(), 1u);
  const SYSTEMTIME& target = clock.set_requests[0];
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
