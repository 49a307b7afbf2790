// The user-interface layer on its own: dialog units, the address field, the
// count fields' integers, C-locale formatting, the display check, message
// boxes, window timers and the modal run.
#include <clocale>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "platform/data_exchange.h"
#include "platform/dialog.h"
#include "platform/dialog_units.h"
#include "platform/display_check.h"
#include "platform/ipv4_address_edit.h"
#include "platform/ipv4_text.h"
#include "platform/message_box.h"
#include "platform/network_init.h"
#include "platform/window_text.h"
#include "res/resource.h"
#include "tests/widget_test_support.h"

namespace pendrake {

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// --- dialog units ---

TEST(DialogUnitsTest, BaseUnitsAverageTheSampleAndRound) {
  // 52 letters 385 px wide: 7.4 px a letter, rounded to 7.
  EXPECT_EQ(dialog_units::FromFontMetrics(385, 14), (dialog_units::BaseUnits{7, 14}));
  // 6.5 px a letter rounds up, as the averaging does on the platform it comes from.
  EXPECT_EQ(dialog_units::FromFontMetrics(338, 13), (dialog_units::BaseUnits{7, 13}));
  // One pixel less than the row above: 337 / 52 is 6.48 and rounds down, so the two rows pin the
  // step from 6 to 7 to a single pixel.
  EXPECT_EQ(dialog_units::FromFontMetrics(337, 13), (dialog_units::BaseUnits{6, 13}));
}

// One dlu value is converted along both axes: x is dlu * base width / 4 and y is dlu * base height
// / 8. With base {6, 13}, 14 units give 21 across and 22.75, hence 23, down.
struct UnitsCase {
  int dlu;
  dialog_units::BaseUnits base;
  int x_pixels;
  int y_pixels;
};

class DialogUnitsToPixelsTest : public ::testing::TestWithParam<UnitsCase> {};

TEST_P(DialogUnitsToPixelsTest, QuarterAndEighthOfTheBaseUnitsRoundedToNearest) {
  const UnitsCase& c = GetParam();
  EXPECT_EQ(dialog_units::ToPixelsX(c.dlu, c.base), c.x_pixels);
  EXPECT_EQ(dialog_units::ToPixelsY(c.dlu, c.base), c.y_pixels);
}

// The {7, 14} rows have equal x and y because the height is twice the width. The last row covers
// an offset to the left or up: -2 * 13 / 8 is -3.25 and rounds to -3.
INSTANTIATE_TEST_SUITE_P(
    Conversion, DialogUnitsToPixelsTest,
    ::testing::Values(UnitsCase{0, {6, 13}, 0, 0},
                      UnitsCase{209, {6, 13}, 314, 340},  // 313.5 and 339.6 rounded
                      UnitsCase{14, {6, 13}, 21, 23},     // 22.75
                      UnitsCase{50, {7, 14}, 88, 88},     // 87.5 rounds up
                      UnitsCase{321, {7, 14}, 562, 562},  // 561.75
                      UnitsCase{279, {7, 14}, 488, 488},  // 488.25
                      UnitsCase{4, {9, 18}, 9, 9}, UnitsCase{-2, {6, 13}, -3, -3}));

// --- the address field ---

struct AddressCase {
  const char* text;
  Ipv4TextState state;
  std::uint32_t address;  // read from a text that is not invalid
};

class Ipv4TextTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Ipv4TextTest, ClassifiesAndReads) {
  const AddressCase& c = GetParam();
  // The functions under test take UTF-16, while the rows are kept as plain char literals that
  // print readably.
  const std::u16string text = QString::fromLatin1(c.text).toStdU16String();
  EXPECT_EQ(ClassifyIpv4Text(text), c.state);
  // An invalid text has no address to compare, so the 0 in those rows is a filler and is not
  // checked.
  if (c.state != Ipv4TextState::kInvalid) {
    EXPECT_EQ(Ipv4TextToAddress(text), c.address);
  }
}

// Missing or blank parts make a text intermediate and count as zero, so "10..1.2" reads as 0A 00
// 01 02. Leading zeros stay decimal, as 009 shows, but a part has at most three digits: 0127 is
// invalid although its value would fit. A fifth part, or a dot after the fourth, is invalid too.
INSTANTIATE_TEST_SUITE_P(
    Texts, Ipv4TextTest,
    ::testing::Values(AddressCase{"127.168.0.1", Ipv4TextState::kAcceptable, 0x7FA80001},
                      AddressCase{"0.0.0.0", Ipv4TextState::kAcceptable, 0},
                      AddressCase{"255.255.255.255", Ipv4TextState::kAcceptable, 0xFFFFFFFF},
                      AddressCase{"127.001.000.009", Ipv4TextState::kAcceptable, 0x7F010009},
                      AddressCase{"", Ipv4TextState::kIntermediate, 0},
                      AddressCase{"127.0.0", Ipv4TextState::kIntermediate, 0x7F000000},
                      AddressCase{"127.0.0.", Ipv4TextState::kIntermediate, 0x7F000000},
                      AddressCase{"10..1.2", Ipv4TextState::kIntermediate, 0x0A000102},
                      AddressCase{".", Ipv4TextState::kIntermediate, 0},
                      AddressCase{"256.0.0.127", Ipv4TextState::kInvalid, 0},
                      AddressCase{"127.2.3.4.5", Ipv4TextState::kInvalid, 0},
                      AddressCase{"127.2.3.4.", Ipv4TextState::kInvalid, 0},
                      AddressCase{"0127.2.3.4", Ipv4TextState::kInvalid, 0},
                      AddressCase{"1.2.3.a", Ipv4TextState::kInvalid, 0},
                      AddressCase{"-127.2.3.4", Ipv4TextState::kInvalid, 0},
                      AddressCase{" 127.2.3.4", Ipv4TextState::kInvalid, 0}));

TEST(Ipv4TextTest, WritesDottedDecimal) {
  EXPECT_EQ(Ipv4AddressToText(0x7FA80001), u"127.168.0.1");
  EXPECT_EQ(Ipv4AddressToText(0), u"0.0.0.0");
  EXPECT_EQ(Ipv4AddressToText(0x7F0A6409), u"127.10.100.9");
}

TEST(Ipv4AddressEditTest, TypingStopsAtWhatCannotBeAnAddress) {
  Ipv4AddressEdit edit;
  // The x is refused, and so are the third 9 (299 is no octet) and the fourth.
  QTest::keyClicks(&edit, "127.168x.1.2999");
  // A refused key leaves the text as it was, and the next key is judged against that text. So the
  // dot after the refused x still lands behind 168, and each surplus 9 is tried against 29 and
  // dropped.
  EXPECT_EQ(edit.text().toStdString(), "127.168.1.29");
  EXPECT_EQ(edit.address(), 0x7FA8011DU);
}

TEST(Ipv4AddressEditTest, APastedAddressIsTakenWholeWithoutItsBlanks) {
  Ipv4AddressEdit edit;
  // As it stands this text would be invalid, since a leading blank is refused, so the paste has to
  // strip the blanks before it checks the text.
  QApplication::clipboard()->setText(" 127.20.30.40\n");
  edit.paste();
  EXPECT_EQ(edit.text().toStdString(), "127.20.30.40");

  QApplication::clipboard()->setText("example.org");
  // With everything selected a paste would replace the whole text. The old address must survive,
  // so the selection may not be deleted before the pasted text has been accepted.
  edit.selectAll();
  edit.paste();
  EXPECT_EQ(edit.text().toStdString(), "127.20.30.40");
}

TEST(Ipv4AddressEditTest, ABlankPartReadsAsZero) {
  Ipv4AddressEdit edit;
  // Both the blank second part and the missing fourth one read as zero, giving 10.0.7.0.
  edit.setText("10..7");
  EXPECT_EQ(edit.address(), 0x0A000700U);
  edit.SetAddress(0x7F000001);
  EXPECT_EQ(edit.text().toStdString(), "127.0.0.1");
}

// --- integers in the count fields ---

struct IntegerCase {
  const char* text;
  std::optional<int> value;
};

class DialogIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(DialogIntegerTest, ReadsDecimalIntegers) {
  EXPECT_EQ(ParseDialogInteger(QString::fromLatin1(GetParam().text).toStdU16String()),
            GetParam().value);
}

// Blanks around the number, one sign and leading zeros are accepted, but the whole text must be
// used up, so "2.0" and "0x10" fail. A value one past the int range gives no result instead of
// being clamped. The smallest int is written as a subtraction because 2147483648 does not fit an
// int literal.
INSTANTIATE_TEST_SUITE_P(
    Integers, DialogIntegerTest,
    ::testing::Values(IntegerCase{"4", 4}, IntegerCase{" 10 ", 10}, IntegerCase{"\t+7", 7},
                      IntegerCase{"-3", -3}, IntegerCase{"007", 7},
                      IntegerCase{"2147483647", 2147483647},
                      IntegerCase{"-2147483648", -2147483647 - 1},
                      IntegerCase{"2147483648", std::nullopt}, IntegerCase{"", std::nullopt},
                      IntegerCase{"  ", std::nullopt}, IntegerCase{"+", std::nullopt},
                      IntegerCase{"1 0", std::nullopt}, IntegerCase{"2.0", std::nullopt},
                      IntegerCase{"0x10", std::nullopt}, IntegerCase{"abc", std::nullopt},
                      IntegerCase{"--1", std::nullopt}));

// --- text ---

TEST(CStringTest, FormatIgnoresTheUsersLocale) {
  // Copied into a string, because a later setlocale call may overwrite the buffer the returned
  // pointer refers to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // German writes a decimal comma, so a Format that followed the locale would give "1,500".
  // Without that locale the test could not tell the difference, and it is skipped.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (scripts/setup.sh test makes it)";
  }
  CString text;
  text.Format("%.3f|%d|%s", 1.5, -42, "x");
  // Restored before the check, so that later tests run in the locale they expect.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(text, "1.500|-42|x");
}

TEST(CStringTest, RoundTripsUtf8AndLoadsStrings) {
  const CString text("Zeit · Größe");
  EXPECT_EQ(text.ToUtf8(), "Zeit · Größe");
  // The length counts characters, not bytes: the text has 12 characters but takes 15 bytes in
  // UTF-8, as ·, ö and ß need two each.
  EXPECT_EQ(text.GetLength(), 12);

  CString loaded;
  EXPECT_TRUE(loaded.LoadString(IDS_ABOUTBOX));
  EXPECT_EQ(loaded, "&About Pendrake...");
  // The string still holds the text loaded above, so the check that follows proves that a failed
  // load empties it.
  EXPECT_FALSE(loaded.LoadString(9999));
  EXPECT_TRUE(loaded.IsEmpty());
}

// --- the display check ---

struct DisplayCase {
  // Also becomes the last part of the test's name, so it must be unique and hold just letters,
  // digits or underscores.
  const char* name;
  DisplayEnvironment env;
  bool refused;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DisplayCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const DisplayCase& c, std::ostream* out) {
  *out << c.name;
}

class DisplayCheckTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayCheckTest, RefusesOnlyWhereNoDisplayCanBeReached) {
  const std::optional<std::string> message = MissingDisplayMessage(GetParam().env);
  EXPECT_EQ(message.has_value(), GetParam().refused);
  if (message) {
    EXPECT_THAT(*message, ::testing::HasSubstr("QT_QPA_PLATFORM=offscreen"));
  }
}

// The environment's fields are the Qt platform, the X11 display and the Wayland display. An empty
// display counts as none. A named platform decides what is needed: offscreen needs neither
// display, xcb is refused without an X11 display even if a Wayland one is there, and a list
// starting with wayland passes with neither set.
INSTANTIATE_TEST_SUITE_P(
    Environments, DisplayCheckTest,
    ::testing::Values(DisplayCase{"Nothing", {nullptr, nullptr, nullptr}, true},
                      DisplayCase{"EmptyDisplay", {nullptr, "", nullptr}, true},
                      DisplayCase{"X11", {nullptr, ":0", nullptr}, false},
                      DisplayCase{"Wayland", {nullptr, nullptr, "wayland-0"}, false},
                      DisplayCase{"Offscreen", {"offscreen", nullptr, nullptr}, false},
                      DisplayCase{"XcbWithoutDisplay", {"xcb", nullptr, "wayland-0"}, true},
                      DisplayCase{"XcbWithOptions", {"xcb:nograb", ":1", nullptr}, false},
                      DisplayCase{"WaylandFirst", {"wayland;xcb", nullptr, nullptr}, false}),
    [](const ::testing::TestParamInfo<DisplayCase>& info) { return info.param.name; });

// --- socket start-up ---

TEST(AfxSocketInitTest, SucceedsUnlessATestMakesItFail) {
  EXPECT_TRUE(AfxSocketInit());
  {
    // The forced result lasts as long as this object. The inner braces end it, and the last check
    // shows that start-up succeeds again.
    ScopedSocketInitResult failing(FALSE);
    EXPECT_FALSE(AfxSocketInit());
  }
  EXPECT_TRUE(AfxSocketInit());
}

// --- dialogs, timers and message boxes ---

// The About box's template with a window timer and a row for WM_TIMER.
class TimerDialog : public CDialogEx {
 public:
  TimerDialog() : CDialogEx(IDD_ABOUTBOX) {}
  // Timer ids in order of arrival, one entry for each tick.
  std::vector<UINT_PTR> ticks;

 protected:
  // Links this class's rows to the base class's map, so that messages without a row here can still
  // find their handler there. The entries and the map are static because the caller keeps a
  // pointer to them after the return.
  static const MessageMap* GetThisMessageMap() {
    using Rows = MessageMapRows<TimerDialog>;
    static constexpr MessageMapEntry kEntries[] = {Rows::Timer<&TimerDialog::OnTimer>()};
    static constexpr MessageMap kMap{&CDialogEx::GetThisMessageMap, kEntries};
    return &kMap;
  }
  // The virtual function gives base-class code the map of the actual class; without it the timer
  // row would not be found.
  const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }
  void OnTimer(UINT_PTR id) { ticks.push_back(id); }
};

// Spins the event loop until `done` or a generous limit; true when done.
bool SpinUntil(const std::function<bool()>& done) {
  QElapsedTimer limit;
  limit.start();
  while (!done() && limit.elapsed() < 10'000) {
    // This does not wait when no event is pending, and it stops after about 10 ms when many are,
    // so the condition and the limit are tested often.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // Asked once more, so a condition met by the last round of events counts even when the limit has
  // passed. The callback must therefore bear repeated calls.
  return done();
}

TEST(WindowTimerTest, DeliversItsIdThroughTheMessageTableUntilKilled) {
  TimerDialog dlg;
  EXPECT_EQ(dlg.SetTimer(5, 10), 0U);  // no window yet
  ModalScript script({[&](CDialogEx&) {
    EXPECT_EQ(dlg.SetTimer(5, 10), 5U);
    // Three ticks from one SetTimer call show that the timer repeats.
    ASSERT_TRUE(SpinUntil([&] { return dlg.ticks.size() >= 3; }));
    EXPECT_TRUE(dlg.KillTimer(5));
    const std::size_t after_kill = dlg.ticks.size();
    // Five intervals of the 10 ms timer, enough for a timer that was still alive to add ticks.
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
  // The callback keeps a reference to the dialog, so the dialog must outlive this object; the
  // tests declare it first. The timer is set up here but runs from Start on.
  MessageBoxCloser(TimerDialog& dialog, std::size_t ticks) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this, &dialog, ticks] {
      // Until the box is up the active modal widget is the dialog itself. The cast then gives null
      // and the next timeout, 20 ms later, looks again.
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) {
        return;
      }
      // After ten seconds the box is closed even with too few ticks, so a timer that stalls under
      // it shows as a failed count and not as a hang.
      if (dialog.ticks.size() < ticks_before_ + ticks && waited_.elapsed() < 10'000) {
        return;
      }
      // Everything is copied before the click, because the click ends the box.
      caption = box->windowTitle().toStdString();
      text = box->text().toStdString();
      icon = box->icon();
      ticks_under_box = dialog.ticks.size() - ticks_before_;
      box->button(QMessageBox::Ok)->click();
    });
  }
  void Start(std::size_t ticks_before) {
    // The baseline leaves out ticks that came before the box. The clock must start before the
    // timer, whose callback reads it.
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
    // Must come before AfxMessageBox, which blocks until the box is closed. The closer's timer
    // then fires inside the box's own event loop.
    closer.Start(dlg.ticks.size());
    EXPECT_EQ(AfxMessageBox(u"Can not parse HEX-string.", MB_ICONERROR), IDOK);
    dlg.KillTimer(9);
    Click(dlg, IDOK);
  }});
  dlg.DoModal();
  EXPECT_EQ(closer.caption, "Pendrake");
  EXPECT_EQ(closer.text, "Can not parse HEX-string.");
  EXPECT_EQ(closer.icon, QMessageBox::Critical);
  // At least three and not exactly three: the closer looks every 20 ms while ticks are due every
  // 10, so more may have arrived.
  EXPECT_GE(closer.ticks_under_box, 3U);
}

struct IconCase {
  UINT type;
  QMessageBox::Icon icon;
};

class MessageBoxIconTest : public ::testing::TestWithParam<IconCase> {};

TEST_P(MessageBoxIconTest, ShowsTheIconTheTypeNames) {
  TimerDialog dlg;
  // With zero ticks to wait for, the box is closed at the first look that finds it; this dialog
  // has no timer running.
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
  // The recorder notes the box's text, caption and type, so this test needs neither a dialog nor a
  // closer.
  MessageBoxRecorder boxes;
  AfxMessageBox(IDP_SOCKETS_INIT_FAILED, MB_OK, static_cast<UINT>(-1));
  EXPECT_THAT(boxes.boxes, ElementsAre(MessageBoxRecorder::Box{
                               "Windows sockets initialization failed.", "Pendrake", MB_OK}));
}

// Ends itself while it is being set up.
class SelfEndingDialog : public CDialogEx {
 public:
  SelfEndingDialog() : CDialogEx(IDD_ABOUTBOX) {}

 protected:
  BOOL OnInitDialog() override {
    CDialogEx::OnInitDialog();
    // 42 is none of the button ids used here, so getting it back from DoModal shows that this call
    // set the result.
    EndDialog(42);
    return TRUE;
  }
};

TEST(ModalRunTest, AnEndDuringSetUpNeverEntersTheLoop) {
  SelfEndingDialog dlg;
  ModalScript script({});
  EXPECT_EQ(dlg.DoModal(), 42);
  // The empty script has no step that could close the dialog: it must end by itself, without being
  // noted as started, and its window must be gone afterwards.
  EXPECT_THAT(script.started, IsEmpty());
  EXPECT_FALSE(dlg.IsWindow());
}

TEST(ModalRunTest, AMissingTemplateRunsNothing) {
  // An id without a template: DoModal reports -1 and does not wait for input.
  CDialogEx dlg(4242);
  EXPECT_EQ(dlg.DoModal(), -1);
}

TEST(ModalRunTest, ADialogOpenedFromAnotherIsOwnedByItAndBlocksIt) {
  CDialogEx outer(IDD_ABOUTBOX);
  CDialogEx inner(IDD_ABOUTBOX);
  QWidget* inner_parent = nullptr;
  // The first step runs in the outer dialog and blocks in the inner DoModal. The second step runs
  // inside that nested call and clicks OK, which lets the first one go on.
  ModalScript script({[&](CDialogEx&) { inner.DoModal(); },
                      [&](CDialogEx& dlg) {
                        // Taken while the inner window exists. After the run the pointer is
                        // compared with null and not followed, as the windows may be gone.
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
