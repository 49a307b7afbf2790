// Dialogs on real widgets: window timers through the message table, message
// boxes with their icons while timers run on, and the modal run.
#include "ui/dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "res/resource.h"
#include "tests/support/widget_test_support.h"
#include "ui/message_box.h"

namespace pendrake {

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The About box's template with a window timer and a row for WM_TIMER.
class TimerDialog : public CDialogEx {
 public:
  TimerDialog() : CDialogEx(IDD_ABOUTBOX) {}
  // Ids in order of arrival; the tests use the size as a tick count.
  std::vector<UINT_PTR> ticks;

 protected:
  // The map and its rows are static because callers keep using them through the returned pointer.
  // The map's first member leads to the base class's map, so the base's rows stay reachable.
  static const MessageMap* GetThisMessageMap() {
    using Rows = MessageMapRows<TimerDialog>;
    static constexpr MessageMapEntry kEntries[] = {Rows::Timer<&TimerDialog::OnTimer>()};
    static constexpr MessageMap kMap{&CDialogEx::GetThisMessageMap, kEntries};
    return &kMap;
  }
  const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }
  void OnTimer(UINT_PTR id) { ticks.push_back(id); }
};

// Spins the event loop until `done` or a generous limit; true when done.
bool SpinUntil(const std::function<bool()>& done) {
  QElapsedTimer limit;
  limit.start();
  // The limit turns a tick that never comes into a failed expectation instead of a hang.
  while (!done() && limit.elapsed() < 10'000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // Asked once more, so a condition met in the last pass counts even when the time has run out.
  return done();
}

TEST(WindowTimerTest, DeliversItsIdThroughTheMessageTableUntilKilled) {
  TimerDialog dlg;
  EXPECT_EQ(dlg.SetTimer(5, 10), 0U);  // no window yet
  // This step runs inside the DoModal call below, when the window exists: the same SetTimer call
  // that gave 0 above now gives the id, 5.
  ModalScript script({[&](CDialogEx&) {
    EXPECT_EQ(dlg.SetTimer(5, 10), 5U);
    ASSERT_TRUE(SpinUntil([&] { return dlg.ticks.size() >= 3; }));
    EXPECT_TRUE(dlg.KillTimer(5));
    const std::size_t after_kill = dlg.ticks.size();
    // At 10 ms a tick, a timer still running would add about five in this time.
    QTest::qWait(50);
    EXPECT_EQ(dlg.ticks.size(), after_kill);
    EXPECT_FALSE(dlg.KillTimer(5));
    Click(dlg, IDOK);
  }});
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_THAT(dlg.ticks, ::testing::Each(5U));
}

// Closes the real message box once it is up, after `ticks` of the dialog's
// timer have arrived under it; gives up (and closes it) after ten seconds.
class MessageBoxCloser {
 public:
  MessageBoxCloser(TimerDialog& dialog, std::size_t ticks) {
    timer_.setInterval(20);
    // The handler holds the dialog by reference, so the dialog must outlive the running timer; the
    // tests declare it before the closer.
    QObject::connect(&timer_, &QTimer::timeout, [this, &dialog, ticks] {
      // Null while no message box is on top, for instance when the dialog itself is the active
      // modal widget; the next timeout, 20 ms later, looks again.
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) {
        return;
      }
      // Waits only while ticks are short and time is left. With 2 ticks before the box and 3
      // wanted, it goes on at the fifth.
      if (dialog.ticks.size() < ticks_before_ + ticks && waited_.elapsed() < 10'000) {
        return;
      }
      // All results are copied before the click, since the box may be gone once it closes.
      caption = box->windowTitle().toStdString();
      text = box->text().toStdString();
      icon = box->icon();
      ticks_under_box = dialog.ticks.size() - ticks_before_;
      box->button(QMessageBox::Ok)->click();
    });
  }
  // Call this before opening the box: AfxMessageBox blocks until the box is closed, and this timer
  // fires from the event loop running meanwhile.
  void Start(std::size_t ticks_before) {
    ticks_before_ = ticks_before;
    waited_.start();
    timer_.start();
  }

  std::string caption;
  std::string text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  std::size_t ticks_under_box = 0;

 private:
  QTimer timer_;
  QElapsedTimer waited_;
  std::size_t ticks_before_ = 0;
};

TEST(MessageBoxTest, TheRealBoxShowsCaptionTextAndIconWhileTimersRunOn) {
  TimerDialog dlg;
  MessageBoxCloser closer(dlg, 3);
  ModalScript script({[&](CDialogEx&) {
    dlg.SetTimer(9, 10);
    // Ticks that came before the box are the baseline and do not count as arriving under it.
    closer.Start(dlg.ticks.size());
    EXPECT_EQ(AfxMessageBox(u"Can not parse HEX-string.", MB_ICONERROR), IDOK);
    dlg.KillTimer(9);
    Click(dlg, IDOK);
  }});
  dlg.DoModal();
  EXPECT_EQ(closer.caption, "Pendrake");
  EXPECT_EQ(closer.text, "Can not parse HEX-string.");
  EXPECT_EQ(closer.icon, QMessageBox::Critical);
  // At least 3, not exactly: ticks come every 10 ms but the closer looks only every 20.
  EXPECT_GE(closer.ticks_under_box, 3U);
}

struct IconCase {
  UINT type;
  QMessageBox::Icon icon;
};

class MessageBoxIconTest : public ::testing::TestWithParam<IconCase> {};

TEST_P(MessageBoxIconTest, ShowsTheIconTheTypeNames) {
  TimerDialog dlg;
  // No ticks are asked for, so the first timeout that finds the box closes it, and the dialog
  // needs no window timer.
  MessageBoxCloser closer(dlg, 0);
  ModalScript script({[&](CDialogEx&) {
    closer.Start(0);
    AfxMessageBox(u"text", GetParam().type);
    Click(dlg, IDOK);
  }});
  dlg.DoModal();
  EXPECT_EQ(closer.icon, GetParam().icon);
}

INSTANTIATE_TEST_SUITE_P(Icons, MessageBoxIconTest,
                         ::testing::Values(IconCase{MB_OK, QMessageBox::NoIcon},
                                           IconCase{MB_ICONERROR, QMessageBox::Critical},
                                           IconCase{MB_ICONWARNING, QMessageBox::Warning},
                                           IconCase{MB_ICONINFORMATION, QMessageBox::Information}));

TEST(MessageBoxTest, TheStringIdFormShowsTheResourceString) {
  MessageBoxRecorder boxes;
  AfxMessageBox(IDP_SOCKETS_INIT_FAILED, MB_OK, static_cast<UINT>(-1));
  // Matching the whole list also proves that exactly one box was asked for.
  EXPECT_THAT(boxes.boxes, ElementsAre(MessageBoxRecorder::Box{
                               "Windows sockets initialization failed.", "Pendrake", MB_OK}));
}

// Ends itself while it is being set up.
class SelfEndingDialog : public CDialogEx {
 public:
  SelfEndingDialog() : CDialogEx(IDD_ABOUTBOX) {}

 protected:
  // The base sets the dialog up first, so the end arrives with set-up under way but before the
  // modal loop. The 42 must come back as DoModal's result.
  BOOL OnInitDialog() override {
    CDialogEx::OnInitDialog();
    EndDialog(42);
    return TRUE;
  }
};

TEST(ModalRunTest, AnEndDuringSetUpNeverEntersTheLoop) {
  SelfEndingDialog dlg;
  // No steps are needed, as the script is here only to show through `started` that no dialog
  // reached its loop.
  ModalScript script({});
  EXPECT_EQ(dlg.DoModal(), 42);
  EXPECT_THAT(script.started, IsEmpty());
  EXPECT_FALSE(dlg.IsWindow());
}

TEST(ModalRunTest, AMissingTemplateRunsNothing) {
  // No template has this id, so DoModal reports -1 instead of a button's id.
  CDialogEx dlg(4242);
  EXPECT_EQ(dlg.DoModal(), -1);
}

TEST(ModalRunTest, ADialogOpenedFromAnotherIsOwnedByItAndBlocksIt) {
  CDialogEx outer(IDD_ABOUTBOX);
  CDialogEx inner(IDD_ABOUTBOX);
  QWidget* inner_parent = nullptr;
  // The steps go to the dialogs in the order they start: the first blocks in the inner DoModal,
  // and the second runs during that call.
  ModalScript script({[&](CDialogEx&) { inner.DoModal(); },
                      [&](CDialogEx& dlg) {
                        // Read while the inner dialog is open, because its widget need not outlast
                        // DoModal.
                        inner_parent = dlg.GetSafeQWidget()->parentWidget();
                        EXPECT_TRUE(QApplication::activeModalWidget() == dlg.GetSafeQWidget());
                        Click(dlg, IDOK);
                      }});
  outer.DoModal();
  EXPECT_EQ(script.started.size(), 2U);
  EXPECT_NE(inner_parent, nullptr);
}

}  // namespace

}  // namespace pendrake
