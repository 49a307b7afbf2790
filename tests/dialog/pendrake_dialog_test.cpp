// The main dialog and the About box, run headless as real widgets: start-up
// texts, the converter, the count checks, Auto Sync, OK and Cancel, the
// window menu and the About box, the results list, layout and accessibility.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QTableWidget>
#include <QTest>

#include "dialog/pendrake_dlg.h"
#include "dialog/result_columns.h"
#include "ntp/ntp_anchor.h"
#include "ntp/text_forms.h"
#include "tests/support/fake_clock.h"
#include "tests/support/widget_test_support.h"
#include "ui/data_exchange.h"
#include "ui/menu.h"
#include "ui/resource_module.h"

namespace pendrake {

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Eight bytes in NTP order: the first four are whole seconds since 1900, the last four the
// fraction of a second. 0xEDCB9C5F seconds is 2026-06-04 06:40:31 UTC. Eight pairs of digits and
// seven blanks make 23 characters, the length of the texts that the converter accepts below.
constexpr char kDefaultHex[] = "ed cb 9c 5f 00 00 00 00";
// Differs in form from the "Timestamp (UTC): ..." line of a successful conversion, so finding it
// still in place shows that no converted value has been displayed.
constexpr char kDefaultTimestamp[] = "Timestamp: Jun  4, 2026 06:40:31.0 UTC";

// 2026-06-18 09:15:42.250 UTC.
constexpr std::uint64_t kClockReading = NtpAnchor::kFileTime + 14ULL * 86'400 * kTicksPerSecond +
                                        (9335ULL * kTicksPerSecond) + 2'500'000;

// Builds the expected line with FormatSystemTimeLine itself. Tests that use it therefore check
// which clock reading is on display, not the wording of the line.
std::string SystemTimeLine(std::uint64_t file_time) {
  SYSTEMTIME st{};
  FileTimeToSystemTime(MakeFileTime(file_time), &st);
  return FormatSystemTimeLine(st, MakeFileTime(file_time));
}

// Caption and icon flag are part of the compared value, so a match on the text alone does not
// pass.
MessageBoxRecorder::Box ErrorBox(const std::string& text) {
  return {text, "Pendrake", MB_ICONERROR};
}

// Works for the address field as well as the plain edits, because ControlOf finds a QLineEdit
// behind each of them.
std::string SelectedText(const CWnd& dialog, int id) {
  return ControlOf<QLineEdit>(dialog, id)->selectedText().toStdString();
}

// Runs the main dialog with a fixed clock and recorded message boxes; each
// test acts inside its modal loop.
class MainDialogTest : public ::testing::Test {
 protected:
  // Runs `step` inside the dialog's modal loop, then the `nested` steps in the
  // loops that it opens; gives DoModal's result.
  INT_PTR Run(std::function<void(CPendrakeDlg&)> step, std::vector<ModalScript::Step> nested = {}) {
    // The fixture owns script_, so it outlives the modal loop and a test can still read
    // script_->started after Run has returned.
    return RunScripted(dlg_, script_, std::move(step), std::move(nested));
  }

  // Member order matters: dlg_ is declared last, so it is constructed after the clock and the
  // message recorder and destroyed before them. Both exist for the dialog's whole life.
  FakeClock clock_{kClockReading};
  MessageBoxRecorder boxes_;
  std::unique_ptr<ModalScript> script_;
  CPendrakeDlg dlg_;
};

// Looks at the object before DoModal, when no window exists yet. The same instant is checked in
// three forms: FILETIME ticks of 100 ns since 1601, the 64-bit NTP value and the calendar fields.
TEST_F(MainDialogTest, ConstructionSetsTheAnchorAndTheDefaults) {
  EXPECT_EQ(FileTimeValue(dlg_.m_anchorFileTime), 134'250'288'310'000'000ULL);
  EXPECT_EQ(dlg_.m_anchorNtp, 0xEDCB9C5F00000000ULL);
  // Only the low 32 bits are compared; the upper half of the member is left open here.
  EXPECT_EQ(dlg_.m_anchorNtpSec & 0xFFFFFFFFULL, 0xEDCB9C5FULL);
  // SYSTEMTIME runs year, month, day of the week, day, so the 0 is the week day and the 4 is the
  // day of the month.
  EXPECT_EQ(dlg_.m_anchorTime, (SYSTEMTIME{2026, 6, 0, 4, 6, 40, 31, 0}));
  EXPECT_NE(dlg_.m_hIcon, nullptr);
  // A pending hex text has not been converted yet, which is why m_curTime is still 0 on the next
  // line.
  EXPECT_EQ(dlg_.m_bHexPending, 1);
  EXPECT_EQ(dlg_.m_curTime, 0U);
  EXPECT_EQ(dlg_.m_pSocket, nullptr);
  EXPECT_FALSE(dlg_.IsWindow());
}

TEST_F(MainDialogTest, OpensWithTheDefaultTexts) {
  Run([&](CPendrakeDlg& dlg) {
    EXPECT_EQ(dlg.GetWindowTextW(), "Pendrake");
    EXPECT_EQ(TextOf(dlg, IDC_EDIT_HEX), kDefaultHex);
    EXPECT_EQ(TextOf(dlg, IDC_STATIC_TIMESTAMP), kDefaultTimestamp);
    EXPECT_EQ(TextOf(dlg, IDC_STATIC_SYSTIME), SystemTimeLine(kClockReading));
    EXPECT_EQ(TextOf(dlg, IDC_IPADDRESS_SERVER), "162.159.200.123");
    EXPECT_EQ(TextOf(dlg, IDC_EDIT_REQUESTS), "4");
    EXPECT_EQ(TextOf(dlg, IDC_EDIT_PERIOD), "2");
    EXPECT_FALSE(ControlOf<QCheckBox>(dlg, IDC_CHECK_AUTOSYNC)->isChecked());
    EXPECT_EQ(TextOf(dlg, IDC_BUTTON_REQUEST), "Get Time");
    EXPECT_EQ(dlg.m_listResults.GetItemCount(), 0);
    // m_curTime is never shown while the hex text is pending.
    EXPECT_EQ(dlg.m_curTime, 0U);
    // The focus starts on OK, not on the first input; the Tab order test below counts from the
    // same place.
    EXPECT_EQ(FocusedId(dlg), IDOK);
  });
  // Checked after the loop has ended, so it covers the start-up display as well as the closing of
  // the dialog.
  EXPECT_THAT(boxes_.boxes, IsEmpty());
}

// One Convert with a text in the hex field.
struct ConvertCase {
  // Also becomes the suffix of the test's name through the generator at the end of the suite, so
  // it must be unique and hold only letters, digits and underscores.
  const char* name;
  // Typed as it stands; after a refusal the same text must be found selected in the field.
  const char* hex;
  const char* message;    // null: accepted
  const char* shown_hex;  // the hex field afterwards
  const char* line;       // the converter line afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ConvertCase. Without it a failing case would be reported as raw bytes.
void PrintTo(const ConvertCase& c, std::ostream* out) {
  *out << c.name;
}

// Deriving from the fixture gives each case a new dialog, clock and recorder, so a message from
// one case cannot appear in another.
class ConvertTest : public MainDialogTest, public ::testing::WithParamInterface<ConvertCase> {};

TEST_P(ConvertTest, ReadsTheHexFieldOrSaysWhyNot) {
  const ConvertCase& c = GetParam();
  // 37,000,000 ticks of 100 ns are 3.7 seconds. The clock moves on between opening and clicking,
  // so the system-time line tells whether the click led to a new display.
  constexpr std::uint64_t kLater = kClockReading + 37'000'000;
  Run([&](CPendrakeDlg& dlg) {
    SetEditText(dlg, IDC_EDIT_HEX, QString::fromLatin1(c.hex));
    clock_.SetNow(kLater);
    Click(dlg, IDC_BUTTON_CONVERT);

    EXPECT_EQ(TextOf(dlg, IDC_EDIT_HEX), c.shown_hex);
    EXPECT_EQ(TextOf(dlg, IDC_STATIC_TIMESTAMP), c.line);
    // A refusal shows exactly one box, puts the focus back on the hex field with its whole text
    // selected, and leaves the text pending.
    if (c.message != nullptr) {
      EXPECT_THAT(boxes_.boxes, ElementsAre(ErrorBox(c.message)));
      EXPECT_EQ(FocusedId(dlg), IDC_EDIT_HEX);
      EXPECT_EQ(SelectedText(dlg, IDC_EDIT_HEX), c.hex);
      EXPECT_EQ(dlg.m_bHexPending, 1);
      // No display exchange followed: the system-time line keeps the old reading.
      EXPECT_EQ(TextOf(dlg, IDC_STATIC_SYSTIME), SystemTimeLine(kClockReading));
    } else {
      EXPECT_THAT(boxes_.boxes, IsEmpty());
      EXPECT_EQ(dlg.m_bHexPending, 0);
      // The stored value is formatted back and compared with the field, so the display is tied to
      // m_curTime and not to the typed text. "EDCB9C5F00000000" with seven blanks after it comes
      // back as "ed cb 9c 5f 00 00 00 00".
      EXPECT_EQ(FormatNtpHex(NtpTimestamp::FromValue(dlg.m_curTime)), c.shown_hex);
      EXPECT_EQ(TextOf(dlg, IDC_STATIC_SYSTIME), SystemTimeLine(kLater));
    }
    // Holds for both branches: Convert does not end the dialog, whether the text is accepted or
    // refused.
    EXPECT_TRUE(dlg.IsRunningModal());
  });
}

// The checks fall in the order size, parsing, conversion. Sixteen characters fail on size, but
// with seven trailing blanks they make 23 and pass. "zz" has the right size and fails in parsing.
// Zero parses but lies before the anchor, as does 5e ff ff ff ff, which is 1/2^32 of a second
// below it. A fraction of 0x80000000 is half of 2^32, hence .500. The last case has a fraction
// just under one second, which is cut to .999 and not rounded up to the next second.
INSTANTIATE_TEST_SUITE_P(
    Converter, ConvertTest,
    ::testing::Values(
        ConvertCase{"TheAnchorRightAfterStart", kDefaultHex, nullptr, kDefaultHex,
                    "Timestamp (UTC): 04.06.2026 06:40:31.000"},
        ConvertCase{"SixteenCharacters", "EDCB9C5F00000000", "Size of the string ERROR.",
                    "EDCB9C5F00000000", kDefaultTimestamp},
        ConvertCase{"SixteenCharactersAndSevenBlanks", "EDCB9C5F00000000       ", nullptr,
                    kDefaultHex, "Timestamp (UTC): 04.06.2026 06:40:31.000"},
        ConvertCase{"NotHex", "ed cb 9c 5f 00 00 00 zz", "Can not parse HEX-string.",
                    "ed cb 9c 5f 00 00 00 zz", kDefaultTimestamp},
        ConvertCase{"Zero", "00 00 00 00 00 00 00 00", "Can not convert HEX-string.",
                    "00 00 00 00 00 00 00 00", kDefaultTimestamp},
        ConvertCase{"OneSecondBeforeTheAnchor", "ed cb 9c 5e ff ff ff ff",
                    "Can not convert HEX-string.", "ed cb 9c 5e ff ff ff ff", kDefaultTimestamp},
        ConvertCase{"HalfASecondAfterTheAnchor", "ED CB 9C 5F 80 00 00 00", nullptr,
                    "ed cb 9c 5f 80 00 00 00", "Timestamp (UTC): 04.06.2026 06:40:31.500"},
        ConvertCase{"TheLastInstantOfTheEra", "ff ff ff ff ff ff ff ff", nullptr,
                    "ff ff ff ff ff ff ff ff", "Timestamp (UTC): 07.02.2036 06:28:15.999"}),
    [](const ::testing::TestParamInfo<ConvertCase>& info) { return info.param.name; });

TEST_F(MainDialogTest, AFailedConvertLeavesTheTypedTextThroughLaterDisplays) {
  Run([&](CPendrakeDlg& dlg) {
    // Five characters fail on size, so the text stays pending, and a pending text must not be
    // overwritten by the display that follows.
    SetEditText(dlg, IDC_EDIT_HEX, "ed cb");
    Click(dlg, IDC_BUTTON_CONVERT);
    dlg.UpdateData(FALSE);
    EXPECT_EQ(TextOf(dlg, IDC_EDIT_HEX), "ed cb");
    EXPECT_EQ(TextOf(dlg, IDC_STATIC_TIMESTAMP), kDefaultTimestamp);
  });
}

// A display exchange runs at every send of a session; a field it writes
// unchanged keeps the caret where the user left it, one it changes shows the
// new value.
TEST_F(MainDialogTest, ADisplayMovesNoCaretInAFieldItLeavesUnchanged) {
  Run([&](CPendrakeDlg& dlg) {
    // One field shows a number and the other an address; both must skip a write that would change
    // nothing.
    for (const int id : {IDC_EDIT_PERIOD, IDC_IPADDRESS_SERVER}) {
      SCOPED_TRACE(id);
      // QLineEdit::setText moves the caret to the end even when the text is the same, so a caret
      // still at 0 after the display shows that the text was not set again.
      ControlOf<QLineEdit>(dlg, id)->setCursorPosition(0);
      dlg.UpdateData(FALSE);
      EXPECT_EQ(ControlOf<QLineEdit>(dlg, id)->cursorPosition(), 0);
    }
    // The opposite case: changed members must reach the fields. The address is held with its first
    // part in the highest byte, so 0x7F000001 shows as 127.0.0.1.
    dlg.m_nPeriod = 7;
    dlg.m_dwServerIP = 0x7F000001;
    dlg.UpdateData(FALSE);
    EXPECT_EQ(TextOf(dlg, IDC_EDIT_PERIOD), "7");
    EXPECT_EQ(TextOf(dlg, IDC_IPADDRESS_SERVER), "127.0.0.1");
  });
}

// A count field with a text that its check refuses.
struct CountCase {
  const char* name;
  int field;
  const char* text;
  // A string of its own rather than a pointer, because the expected messages are built by calls
  // and are not literals.
  std::string message;
};

void PrintTo(const CountCase& c, std::ostream* out) {
  *out << c.name;
}

class CountCheckTest : public MainDialogTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CountCheckTest, RefusesTheCountAndNeverStoresIt) {
  const CountCase& c = GetParam();
  // Both start at 0, which is neither expected value, so the checks below also fail if the box
  // never opened and the callback never ran.
  int requests_under_box = 0;
  int period_under_box = 0;
  // While the message is open a running session goes on reading both counts.
  boxes_.while_open = [&] {
    // Sampled while the box is open: checking only afterwards would miss a refused count that was
    // stored first and put back later. The callback holds references to locals of this test, so no
    // box may open after the test body ends.
    requests_under_box = dlg_.m_nRequests;
    period_under_box = dlg_.m_nPeriod;
  };
  Run([&](CPendrakeDlg& dlg) {
    SetEditText(dlg, c.field, QString::fromLatin1(c.text));
    // Convert is used here only to start an exchange. The default hex text is valid, so the
    // exchange gets past it and reaches the count fields.
    Click(dlg, IDC_BUTTON_CONVERT);

    EXPECT_THAT(boxes_.boxes, ElementsAre(ErrorBox(c.message)));
    EXPECT_EQ(FocusedId(dlg), c.field);
    // The refused text stays in the field and is selected, so the next key typed replaces it.
    EXPECT_EQ(SelectedText(dlg, c.field), c.text);
    EXPECT_EQ(requests_under_box, 4);
    EXPECT_EQ(period_under_box, 2);
    EXPECT_EQ(dlg.m_nRequests, 4);
    EXPECT_EQ(dlg.m_nPeriod, 2);
  });
}

// Requests may run from 1 to 10, the period from 2 to 10. A text that is no whole number gets the
// other message, and so does 99999999999, which exceeds the largest 32-bit integer, 2,147,483,647.
// "-1" is a valid integer and therefore fails on the range instead.
INSTANTIATE_TEST_SUITE_P(
    Counts, CountCheckTest,
    ::testing::Values(
        CountCase{"RequestsNotANumber", IDC_EDIT_REQUESTS, "abc", NotAnIntegerMessage().ToUtf8()},
        CountCase{"RequestsZero", IDC_EDIT_REQUESTS, "0", OutOfRangeMessage(1, 10).ToUtf8()},
        CountCase{"RequestsNegative", IDC_EDIT_REQUESTS, "-1", OutOfRangeMessage(1, 10).ToUtf8()},
        CountCase{"RequestsEleven", IDC_EDIT_REQUESTS, "11", OutOfRangeMessage(1, 10).ToUtf8()},
        CountCase{"RequestsTooBigForAnInteger", IDC_EDIT_REQUESTS, "99999999999",
                  NotAnIntegerMessage().ToUtf8()},
        CountCase{"PeriodNotANumber", IDC_EDIT_PERIOD, "2.5", NotAnIntegerMessage().ToUtf8()},
        CountCase{"PeriodOne", IDC_EDIT_PERIOD, "1", OutOfRangeMessage(2, 10).ToUtf8()},
        CountCase{"PeriodEleven", IDC_EDIT_PERIOD, "11", OutOfRangeMessage(2, 10).ToUtf8()},
        CountCase{"PeriodEmpty", IDC_EDIT_PERIOD, "", NotAnIntegerMessage().ToUtf8()}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return info.param.name; });

// Fields are taken over in the order hex, server, requests, period, and there is no rollback. When
// the period fails, the three values before it are already in the members, while the period keeps
// its old 2.
TEST_F(MainDialogTest, APeriodFailureKeepsWhatTheEarlierStepsTookOver) {
  Run([&](CPendrakeDlg& dlg) {
    SetEditText(dlg, IDC_EDIT_HEX, "ed cb 9c 5f 80 00 00 00");
    SetEditText(dlg, IDC_IPADDRESS_SERVER, "127.0.0.2");
    // Blanks around the number and a plus sign are allowed; this reads as 7.
    SetEditText(dlg, IDC_EDIT_REQUESTS, " +7 ");
    SetEditText(dlg, IDC_EDIT_PERIOD, "1");
    Click(dlg, IDC_BUTTON_CONVERT);

    EXPECT_THAT(boxes_.boxes, ElementsAre(ErrorBox(OutOfRangeMessage(2, 10).ToUtf8())));
    EXPECT_EQ(dlg.m_curTime, 0xEDCB9C5F80000000ULL);
    EXPECT_EQ(dlg.m_bHexPending, 0);
    EXPECT_EQ(dlg.m_dwServerIP, 0x7F000002U);
    EXPECT_EQ(dlg.m_nRequests, 7);
    EXPECT_EQ(dlg.m_nPeriod, 2);
    // No display exchange followed.
    EXPECT_EQ(TextOf(dlg, IDC_EDIT_HEX), "ed cb 9c 5f 80 00 00 00");
    // This is the telling field: a display would have rewritten it as "7". The hex text above
    // already has the form in which the dialog writes it, so it would look the same either way.
    EXPECT_EQ(TextOf(dlg, IDC_EDIT_REQUESTS), " +7 ");
    EXPECT_EQ(TextOf(dlg, IDC_STATIC_TIMESTAMP), kDefaultTimestamp);
  });
}

TEST_F(MainDialogTest, AGoodConvertStoresEverySettingAndShowsItAgain) {
  Run([&](CPendrakeDlg& dlg) {
    SetEditText(dlg, IDC_IPADDRESS_SERVER, "127.0.0.1");
    SetEditText(dlg, IDC_EDIT_REQUESTS, "10");
    // The leading blank is a marker. It is accepted on reading and is gone from the field once the
    // stored 10 has been displayed again. Both counts also sit at their upper limit.
    SetEditText(dlg, IDC_EDIT_PERIOD, " 10");
    Click(dlg, IDC_BUTTON_CONVERT);

    EXPECT_THAT(boxes_.boxes, IsEmpty());
    EXPECT_EQ(dlg.m_dwServerIP, 0x7F000001U);
    EXPECT_EQ(dlg.m_nRequests, 10);
    EXPECT_EQ(dlg.m_nPeriod, 10);
    EXPECT_EQ(TextOf(dlg, IDC_EDIT_PERIOD), "10");
  });
}

TEST_F(MainDialogTest, AutoSyncChangesOnlyTheRequestCaption) {
  Run([&](CPendrakeDlg& dlg) {
    SetEditText(dlg, IDC_EDIT_REQUESTS, "9");
    // Would be refused with a box for its size if the click ran an exchange, so the empty recorder
    // at the end proves that none ran.
    SetEditText(dlg, IDC_EDIT_HEX, "typed");

    Click(dlg, IDC_CHECK_AUTOSYNC);
    EXPECT_EQ(TextOf(dlg, IDC_BUTTON_REQUEST), "Sync Time");
    EXPECT_EQ(dlg.m_bAutoSync, 1);
    EXPECT_TRUE(ControlOf<QCheckBox>(dlg, IDC_CHECK_AUTOSYNC)->isChecked());

    Click(dlg, IDC_CHECK_AUTOSYNC);
    EXPECT_EQ(TextOf(dlg, IDC_BUTTON_REQUEST), "Get Time");
    EXPECT_EQ(dlg.m_bAutoSync, 0);

    // No exchange ran: typed texts stay, members keep their values.
    EXPECT_EQ(TextOf(dlg, IDC_EDIT_REQUESTS), "9");
    EXPECT_EQ(TextOf(dlg, IDC_EDIT_HEX), "typed");
    // The field says 9 but the member still has the start value, so the click did not read the
    // fields.
    EXPECT_EQ(dlg.m_nRequests, 4);
  });
  EXPECT_THAT(boxes_.boxes, IsEmpty());
}

TEST_F(MainDialogTest, DisplayingAutoSyncSetsTheMarkWithoutRunningTheHandler) {
  Run([&](CPendrakeDlg& dlg) {
    dlg.m_bAutoSync = 1;
    // The member leads here: with no click in between, the display has to bring both the mark and
    // the caption in line with it, and the member must still be 1 afterwards.
    dlg.UpdateData(FALSE);
    EXPECT_TRUE(ControlOf<QCheckBox>(dlg, IDC_CHECK_AUTOSYNC)->isChecked());
    EXPECT_EQ(TextOf(dlg, IDC_BUTTON_REQUEST), "Sync Time");
    EXPECT_EQ(dlg.m_bAutoSync, 1);
  });
}

TEST_F(MainDialogTest, OkWithAnInvalidFieldStaysOpenUntilItIsMended) {
  const INT_PTR result = Run([&](CPendrakeDlg& dlg) {
    // Eight characters, too short to be accepted. OK runs the same checks as Convert and must not
    // close the dialog when one of them fails.
    SetEditText(dlg, IDC_EDIT_HEX, "ed cb 9c");
    SetEditText(dlg, IDC_EDIT_PERIOD, "5");
    Click(dlg, IDOK);
    EXPECT_THAT(boxes_.boxes, ElementsAre(ErrorBox("Size of the string ERROR.")));
    EXPECT_TRUE(dlg.IsRunningModal());

    SetEditText(dlg, IDC_EDIT_HEX, kDefaultHex);
    Click(dlg, IDOK);
    // The loop is marked as ended at once, although this step is still running inside it; DoModal
    // hands back IDOK only after the step has returned.
    EXPECT_FALSE(dlg.IsRunningModal());
  });
  EXPECT_EQ(result, IDOK);
  // The period typed before the first, refused OK was never lost from the field and is stored by
  // the second one.
  EXPECT_EQ(dlg_.m_nPeriod, 5);
  EXPECT_EQ(dlg_.m_bHexPending, 0);
}

TEST_F(MainDialogTest, EnterInAFieldIsOk) {
  const INT_PTR result = Run([&](CPendrakeDlg& dlg) {
    QLineEdit* period = ControlOf<QLineEdit>(dlg, IDC_EDIT_PERIOD);
    period->setFocus();
    // The key goes to the edit field, not to the OK button, so it has to travel on to the dialog
    // and its default button. The default texts pass the checks, so the dialog can close.
    QTest::keyClick(period, Qt::Key_Return);
  });
  EXPECT_EQ(result, IDOK);
}

// Ways of cancelling the main dialog; none of them runs an exchange.
struct CancelCase {
  const char* name;
  // Runs inside the modal loop and has to end it, since the test expects IDCANCEL from DoModal.
  std::function<void(CPendrakeDlg&)> cancel;
};

void PrintTo(const CancelCase& c, std::ostream* out) {
  *out << c.name;
}

class CancelTest : public MainDialogTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, EndsWithCancelAndNoExchange) {
  const INT_PTR result = Run([&](CPendrakeDlg& dlg) {
    // Bait for an unwanted exchange: this text is not 23 characters long and would raise a box.
    // The 7 in the next line is valid and would show up in m_nRequests if the counts were read.
    SetEditText(dlg, IDC_EDIT_HEX, "not hex at all");
    SetEditText(dlg, IDC_EDIT_REQUESTS, "7");
    GetParam().cancel(dlg);
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_THAT(boxes_.boxes, IsEmpty());
  EXPECT_EQ(dlg_.m_nRequests, 4);
  // The member still has the start text, so what was typed has been dropped along with the window.
  EXPECT_EQ(dlg_.m_strHex, kDefaultHex);
  EXPECT_FALSE(dlg_.IsWindow());
}

INSTANTIATE_TEST_SUITE_P(
    Cancel, CancelTest,
    ::testing::Values(
        CancelCase{"CancelButton", [](CPendrakeDlg& dlg) { Click(dlg, IDCANCEL); }},
        CancelCase{"Escape",
                   [](CPendrakeDlg& dlg) {
                     // Sent to the edit field, so Escape must pass through it and reach the
                     // dialog.
                     QTest::keyClick(ControlOf<QLineEdit>(dlg, IDC_EDIT_HEX), Qt::Key_Escape);
                   }},
        CancelCase{"CloseBox", [](CPendrakeDlg& dlg) { dlg.GetSafeQWidget()->close(); }},
        CancelCase{"SystemCommandClose",
                   [](CPendrakeDlg& dlg) { SendMessageW(&dlg, WM_SYSCOMMAND, SC_CLOSE, 0); }}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

TEST_F(MainDialogTest, TheWindowMenuEndsWithTheAboutItem) {
  Run([&](CPendrakeDlg& dlg) {
    // FALSE asks for the window's own menu with its changes; TRUE would reset it to the standard
    // one and drop the added item.
    CMenu* menu = dlg.GetSystemMenu(FALSE);
    // A failed ASSERT leaves only this lambda. The modal loop and the statements after Run go on,
    // which holds for the other ASSERTs inside steps too.
    ASSERT_NE(menu, nullptr);
    std::vector<std::pair<UINT_PTR, std::string>> items;
    for (const CMenu::Item& item : menu->Items()) {
      items.emplace_back(item.id, (item.flags & MF_SEPARATOR) != 0 ? "-" : item.text.ToUtf8());
    }
    EXPECT_THAT(items,
                ElementsAre(std::pair<UINT_PTR, std::string>{SC_MINIMIZE, "Mi&nimize"},
                            std::pair<UINT_PTR, std::string>{SC_CLOSE, "&Close"},
                            std::pair<UINT_PTR, std::string>{0, "-"},
                            std::pair<UINT_PTR, std::string>{IDM_ABOUTBOX, "&About Pendrake..."}));
  });
}

// The window menu that is open now, or null.
QMenu* OpenWindowMenu() {
  // The cast gives null both when no popup is open and when the open popup is not a menu, so
  // callers test a single condition.
  return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// Compares the full text including the "&" that marks the access key, and gives null when no
// action matches.
QAction* ActionNamed(QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions()) {
    if (action->text() == text) {
      return action;
    }
  }
  return nullptr;
}

// What a test sees of the About box while it runs.
struct AboutSeen {
  // Stays 0 if the step never runs, so comparing it with IDD_ABOUTBOX also proves that the box
  // opened.
  UINT template_id = 0;
  std::string caption;
  std::vector<std::string> texts;
  bool has_icon = false;
  QSize icon_size;  // the icon's label, which ignores the template's size
};

// The returned step keeps a reference to `seen`, which must outlive the run, but its own copy of
// `close`. All readings are taken before `close`, which has to end the box's loop.
ModalScript::Step LookAtAboutThen(AboutSeen& seen, std::function<void(CDialogEx&)> close) {
  return [&seen, close](CDialogEx& about) {
    seen.template_id = about.GetTemplateId();
    seen.caption = about.GetWindowTextW().ToUtf8();
    for (QLabel* label : about.GetSafeQWidget()->findChildren<QLabel*>()) {
      // A label with a picture counts as the icon and the others as text. The order of the texts
      // follows the widget tree, which is why the test searches them with Contains.
      if (!label->pixmap().isNull()) {
        seen.has_icon = true;
        seen.icon_size = label->size();
      } else {
        seen.texts.push_back(label->text().toStdString());
      }
    }
    close(about);
  };
}

void CloseWithOk(CDialogEx& about) {
  Click(about, IDOK);
}

TEST_F(MainDialogTest, ARightClickOnTheBackgroundOpensTheWindowMenuAndItsAboutItem) {
  AboutSeen seen;
  Run(
      [&](CPendrakeDlg& dlg) {
        QWidget* window = dlg.GetSafeQWidget();
        const QPoint background(5, 5);
        // The event is sent straight to the window, so no child is looked up under the point. The
        // global position has to match the local one because a menu is placed in screen
        // coordinates.
        QContextMenuEvent click(QContextMenuEvent::Mouse, background,
                                window->mapToGlobal(background));
        QApplication::sendEvent(window, &click);
        QMenu* menu = OpenWindowMenu();
        ASSERT_NE(menu, nullptr);
        QAction* about = ActionNamed(menu, "&About Pendrake...");
        ASSERT_NE(about, nullptr);
        // The popup is closed first, so that it is not still open when the action starts the About
        // box. The nested step then closes that box, and the checks after trigger() look at the
        // main dialog again.
        menu->hide();
        about->trigger();
        // The main dialog goes on as it was.
        EXPECT_TRUE(dlg.IsRunningModal());
        EXPECT_EQ(TextOf(dlg, IDC_EDIT_HEX), kDefaultHex);
      },
      {LookAtAboutThen(seen, CloseWithOk)});
  // Lists the template ids in the order in which the dialogs opened: the main one first, then the
  // box nested in it.
  EXPECT_THAT(script_->started, ElementsAre(IDD_PENDRAKE_DIALOG, IDD_ABOUTBOX));
  EXPECT_EQ(seen.template_id, IDD_ABOUTBOX);
  EXPECT_EQ(seen.caption, "About Pendrake");
  EXPECT_TRUE(seen.has_icon);
  // Taken from the running style and not written as a number, because styles differ in the size of
  // a large icon.
  const int large_icon = QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize);
  EXPECT_EQ(seen.icon_size, QSize(large_icon, large_icon));
  EXPECT_THAT(seen.texts, ::testing::Contains("Pendrake, Version 1.01_v1.43"));
  EXPECT_THAT(seen.texts, ::testing::Contains(::testing::HasSubstr("1.0.0.1")));
}

// Keys that open the window menu from a push button.
class WindowMenuKeyTest : public MainDialogTest,
                          public ::testing::WithParamInterface<QKeyCombination> {};

TEST_P(WindowMenuKeyTest, OpensTheWindowMenu) {
  Run([&](CPendrakeDlg& dlg) {
    // Activation arrives asynchronously. Without the wait the focus and the key could come before
    // the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.GetSafeQWidget()));
    // A push button is used because a QLineEdit answers a context menu request with its own edit
    // menu.
    QWidget* cancel = widget_info::FindControl(dlg.GetSafeQWidget(), IDCANCEL);
    cancel->setFocus();
    QTest::keyClick(cancel, GetParam().key(), GetParam().keyboardModifiers());
    QMenu* menu = OpenWindowMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(ActionNamed(menu, "&About Pendrake..."), nullptr);
    menu->hide();
  });
}

INSTANTIATE_TEST_SUITE_P(Keys, WindowMenuKeyTest,
                         ::testing::Values(QKeyCombination(Qt::ShiftModifier, Qt::Key_F10),
                                           QKeyCombination(Qt::NoModifier, Qt::Key_Menu),
                                           QKeyCombination(Qt::AltModifier, Qt::Key_Space)));

TEST_F(MainDialogTest, EveryCommandIdFrom0x10To0x1FOpensTheAboutBox) {
  // Sized once and not changed afterwards, because the steps built below keep references to its
  // elements.
  std::vector<AboutSeen> seen(16);
  std::vector<ModalScript::Step> about_steps;
  for (AboutSeen& one : seen) {
    about_steps.push_back(LookAtAboutThen(one, CloseWithOk));
  }
  Run(
      [&](CPendrakeDlg& dlg) {
        // The system uses the low four bits of a WM_SYSCOMMAND id for itself, so ids that differ
        // only there are one command. Masked with 0xFFF0, 0x0010 and 0x001F both give 0x0010,
        // while 0x0020 stays different.
        for (UINT id = 0x0010; id <= 0x001F; ++id) {
          SendMessageW(&dlg, WM_SYSCOMMAND, id, 0);
        }
        // Ids next to the range open nothing.
        SendMessageW(&dlg, WM_SYSCOMMAND, 0x0020, 0);
        SendMessageW(&dlg, WM_SYSCOMMAND, 0x0000, 0);
        EXPECT_TRUE(dlg.IsRunningModal());
      },
      about_steps);
  // One main dialog and sixteen About boxes; a box opened by either neighbouring id would raise
  // the count.
  EXPECT_EQ(script_->started.size(), 17U);
  for (const AboutSeen& one : seen) {
    EXPECT_EQ(one.template_id, IDD_ABOUTBOX);
  }
}

// Ways of closing the About box; each returns to the main dialog unchanged.
struct AboutCloseCase {
  const char* name;
  // Has to end the box's own loop; otherwise the message sent by the test would not return.
  std::function<void(CDialogEx&)> close;
};

void PrintTo(const AboutCloseCase& c, std::ostream* out) {
  *out << c.name;
}

class AboutCloseTest : public MainDialogTest,
                       public ::testing::WithParamInterface<AboutCloseCase> {};

TEST_P(AboutCloseTest, ReturnsToTheMainDialog) {
  AboutSeen seen;
  const INT_PTR result = Run(
      [&](CPendrakeDlg& dlg) {
        SendMessageW(&dlg, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
        EXPECT_TRUE(dlg.IsRunningModal());
        // Ends the main dialog by a separate act. The IDCANCEL checked below therefore comes from
        // this click, not from the way the About box was closed.
        Click(dlg, IDCANCEL);
      },
      {LookAtAboutThen(seen, GetParam().close)});
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(seen.template_id, IDD_ABOUTBOX);
}

INSTANTIATE_TEST_SUITE_P(
    AboutBox, AboutCloseTest,
    ::testing::Values(AboutCloseCase{"Ok", CloseWithOk},
                      AboutCloseCase{"Escape",
                                     [](CDialogEx& about) {
                                       QTest::keyClick(about.GetSafeQWidget(), Qt::Key_Escape);
                                     }},
                      AboutCloseCase{"CloseBox",
                                     [](CDialogEx& about) { about.GetSafeQWidget()->close(); }}),
    [](const ::testing::TestParamInfo<AboutCloseCase>& info) { return info.param.name; });

TEST_F(MainDialogTest, MinimizeFromTheWindowMenuMinimizesWithoutAbout) {
  Run([&](CPendrakeDlg& dlg) {
    SendMessageW(&dlg, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    // Minimizing must not end the modal loop, so both states are checked together.
    EXPECT_TRUE(dlg.IsIconic());
    EXPECT_TRUE(dlg.IsRunningModal());
  });
  EXPECT_THAT(script_->started, ElementsAre(IDD_PENDRAKE_DIALOG));
}

TEST_F(MainDialogTest, TheWindowIconIsTheProgramIcon) {
  Run([&](CPendrakeDlg& dlg) {
    // TRUE asks for the large icon and FALSE for the small one; the same handle serves both.
    EXPECT_EQ(dlg.GetIcon(TRUE), dlg.m_hIcon);
    EXPECT_EQ(dlg.GetIcon(FALSE), dlg.m_hIcon);
    const QIcon icon = dlg.GetSafeQWidget()->windowIcon();
    EXPECT_THAT(icon.availableSizes(),
                ::testing::IsSupersetOf({QSize(16, 16), QSize(32, 32), QSize(256, 256)}));
  });
}

TEST_F(MainDialogTest, TheResultsListIsAReportWithFourEqualColumns) {
  Run([&](CPendrakeDlg& dlg) {
    CListCtrl& list = dlg.m_listResults;
    // The mask picks the view type out of the style word, so other style bits do not disturb the
    // comparison. The extended style below is compared whole.
    EXPECT_EQ(list.GetStyle() & LVS_TYPEMASK, LVS_REPORT);
    EXPECT_EQ(list.GetExtendedStyle(), LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);

    auto* table = ControlOf<QTableWidget>(dlg, IDC_LIST_RESULTS);
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->showGrid());
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(table->horizontalHeader()->isVisible());
    // An ASSERT, because the loop below uses the header items of four columns without a null
    // check.
    ASSERT_EQ(table->columnCount(), 4);

    RECT client{};
    list.GetClientRect(&client);
    EXPECT_EQ(client.right, table->contentsRect().width());
    // The expected width comes from the list's real client area: a width of 400, for example,
    // gives (400 - 20) / 4 = 95 for each column.
    const int width = ResultColumnWidth(client.right - client.left);
    EXPECT_GT(width, 0);
    std::vector<std::string> titles;
    for (int column = 0; column < 4; ++column) {
      titles.push_back(table->horizontalHeaderItem(column)->text().toStdString());
      EXPECT_EQ(list.GetColumnWidth(column), width);
      EXPECT_TRUE(table->horizontalHeaderItem(column)->textAlignment() & Qt::AlignLeft);
    }
    EXPECT_THAT(titles, ElementsAre("TxT, s", "RxT, s", "Delay, ms", "dt, s"));
  });
}

TEST_F(MainDialogTest, TheResultsListTakesRowsAsTheSessionWritesThem) {
  Run([&](CPendrakeDlg& dlg) {
    CListCtrl& list = dlg.m_listResults;
    for (int row = 0; row < 2; ++row) {
      // Inserting at the current count appends the row, and the returned index addresses it for
      // the other columns. The text passed here fills column 0.
      const int index = list.InsertItem(list.GetItemCount(), u"0.000");
      EXPECT_EQ(index, row);
      EXPECT_TRUE(list.SetItemText(index, 1, u"2.001"));
      EXPECT_TRUE(list.SetItemText(index, 2, u"20.00"));
      EXPECT_TRUE(list.SetItemText(index, 3, u"-1.500"));
    }
    // Only rows 0 and 1 exist. Writing to a missing row reports failure and must not create it, as
    // the count of 2 on the next line shows.
    EXPECT_FALSE(list.SetItemText(5, 0, u"no such row"));
    EXPECT_EQ(list.GetItemCount(), 2);
    EXPECT_EQ(list.GetItemText(1, 3), "-1.500");

    // Assistive tools read the headers and the cells.
    QAccessibleInterface* access =
        QAccessible::queryAccessibleInterface(ControlOf<QTableWidget>(dlg, IDC_LIST_RESULTS));
    ASSERT_NE(access, nullptr);
    QAccessibleTableInterface* table = access->tableInterface();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->columnCount(), 4);
    EXPECT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->columnDescription(2).toStdString(), "Delay, ms");
    // Row first, then column: the second row's last cell, the same one that GetItemText read
    // above.
    EXPECT_EQ(table->cellAt(1, 3)->text(QAccessible::Name).toStdString(), "-1.500");

    EXPECT_TRUE(list.DeleteAllItems());
    EXPECT_EQ(list.GetItemCount(), 0);
  });
}

TEST_F(MainDialogTest, ControlsStandWhereTheTemplatePutsThem) {
  Run([&](CPendrakeDlg& dlg) {
    const DialogTemplate* form = AfxFindDialogTemplate(IDD_PENDRAKE_DIALOG);
    ASSERT_NE(form, nullptr);
    QWidget* window = dlg.GetSafeQWidget();
    const QFontMetrics metrics(window->font());
    // Base units come from the font in use, so the expected pixels follow the machine's font and
    // no fixed sizes are needed. A horizontal dialog unit is a quarter of the base width, a
    // vertical one an eighth of the base height.
    const dialog_units::BaseUnits base = dialog_units::FromFontMetrics(
        metrics.horizontalAdvance(dialog_units::kAverageWidthSample), metrics.height());
    EXPECT_EQ(dlg.GetDialogBaseUnits(), base);
    EXPECT_EQ(window->size(),
              QSize(dialog_units::ToPixelsX(321, base), dialog_units::ToPixelsY(279, base)));
    for (const DialogItemTemplate& item : form->items) {
      // IDC_STATIC is the id that plain labels share, so such an item cannot be looked up by id.
      if (item.id == IDC_STATIC) {
        continue;
      }
      SCOPED_TRACE(item.id);
      const QRect expected(
          dialog_units::ToPixelsX(item.x, base), dialog_units::ToPixelsY(item.y, base),
          dialog_units::ToPixelsX(item.cx, base), dialog_units::ToPixelsY(item.cy, base));
      EXPECT_EQ(widget_info::FindControl(window, item.id)->geometry(), expected);
    }
  });
}

TEST_F(MainDialogTest, LabelsAreNeverCutShort) {
  Run([&](CPendrakeDlg& dlg) {
    for (QLabel* label : dlg.GetSafeQWidget()->findChildren<QLabel*>()) {
      // The labels are picked by their exact text, so a caption that changes in the template has
      // to change here too, or its label is no longer measured.
      if (label->text() == "HEX String:" || label->text() == "Server IP:" ||
          label->text() == "# of Requests:" || label->text() == "Request Period, s:") {
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
            << label->text().toStdString();
        QWidget* field = label->buddy();
        ASSERT_NE(field, nullptr);
        // QRect::right() is left + width - 1, so a label may touch its field but not overlap it: a
        // label at 0 with width 10 ends at 9 and passes for a field that starts at 10.
        EXPECT_LT(label->geometry().right(), field->geometry().left());
      }
    }
  });
}

std::string AccessibleName(QWidget* widget) {
  QAccessibleInterface* access = QAccessible::queryAccessibleInterface(widget);
  // The marker keeps a widget without an accessible interface apart from one whose name is empty.
  return access != nullptr ? access->text(QAccessible::Name).toStdString() : "<none>";
}

TEST_F(MainDialogTest, EveryInputIsNamedByItsLabel) {
  Run([&](CPendrakeDlg& dlg) {
    QWidget* window = dlg.GetSafeQWidget();
    EXPECT_EQ(AccessibleName(widget_info::FindControl(window, IDC_EDIT_HEX)), "HEX String:");
    EXPECT_EQ(AccessibleName(widget_info::FindControl(window, IDC_IPADDRESS_SERVER)), "Server IP:");
    EXPECT_EQ(AccessibleName(widget_info::FindControl(window, IDC_EDIT_REQUESTS)),
              "# of Requests:");
    EXPECT_EQ(AccessibleName(widget_info::FindControl(window, IDC_EDIT_PERIOD)),
              "Request Period, s:");
    EXPECT_EQ(AccessibleName(widget_info::FindControl(window, IDC_CHECK_AUTOSYNC)), "Auto Sync");
    // The address field is one text field to assistive tools, its value the whole address.
    QAccessibleInterface* address = QAccessible::queryAccessibleInterface(
        widget_info::FindControl(window, IDC_IPADDRESS_SERVER));
    EXPECT_EQ(address->role(), QAccessible::EditableText);
    // No children means that the parts of the address are not offered as separate fields.
    EXPECT_EQ(address->childCount(), 0);
    EXPECT_EQ(address->text(QAccessible::Value).toStdString(), "162.159.200.123");
    // The two lines the dialog writes are read with their current text.
    EXPECT_EQ(AccessibleName(widget_info::FindControl(window, IDC_STATIC_TIMESTAMP)),
              kDefaultTimestamp);
    EXPECT_EQ(AccessibleName(widget_info::FindControl(window, IDC_STATIC_SYSTIME)),
              SystemTimeLine(kClockReading));
    // The default hex text is valid, so this click changes the line, and the accessible name must
    // follow the new text and not the one from start-up.
    Click(dlg, IDC_BUTTON_CONVERT);
    EXPECT_EQ(AccessibleName(widget_info::FindControl(window, IDC_STATIC_TIMESTAMP)),
              "Timestamp (UTC): 04.06.2026 06:40:31.000");
  });
}

TEST_F(MainDialogTest, TabFollowsTheTemplateOrder) {
  std::vector<int> order;
  Run([&](CPendrakeDlg& dlg) {
    QWidget* window = dlg.GetSafeQWidget();
    order.push_back(FocusedId(dlg));
    // Ten Tabs after the starting focus give eleven entries; the last is IDOK again, which shows
    // that the order wraps round.
    for (int step = 0; step < 10; ++step) {
      // The receiver is looked up again at each step, since the previous Tab has moved the focus.
      QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
      order.push_back(FocusedId(dlg));
    }
  });
  EXPECT_THAT(order, ElementsAre(IDOK, IDCANCEL, IDC_EDIT_HEX, IDC_BUTTON_CONVERT,
                                 IDC_IPADDRESS_SERVER, IDC_EDIT_REQUESTS, IDC_EDIT_PERIOD,
                                 IDC_CHECK_AUTOSYNC, IDC_BUTTON_REQUEST, IDC_LIST_RESULTS, IDOK));
}

TEST_F(MainDialogTest, ClosingReleasesTheControlObjects) {
  Run([&](CPendrakeDlg& dlg) {
    // The control objects are attached to live widgets only while the dialog is open. dlg_ itself
    // lives on after Run, so the same members can be checked again once the window is gone.
    EXPECT_TRUE(dlg.m_listResults.IsWindow());
    EXPECT_TRUE(dlg.m_btnRequest.IsWindow());
    EXPECT_TRUE(dlg.m_staticSysTime.IsWindow());
    Click(dlg, IDCANCEL);
  });
  EXPECT_FALSE(dlg_.m_listResults.IsWindow());
  EXPECT_FALSE(dlg_.m_btnRequest.IsWindow());
  EXPECT_FALSE(dlg_.m_staticSysTime.IsWindow());
}

struct ColumnWidthCase {
  int client_width;
  // The result for one column, not for the four together.
  int column_width;
};

class ResultColumnWidthTest : public ::testing::TestWithParam<ColumnWidthCase> {};

// Twenty pixels are taken off and the rest is divided by four. 403 gives 383 / 4 = 95 and 404
// gives 96. A client area under 20 gives a negative width that is not clamped: 10 gives -10 / 4 =
// -2, because integer division drops the fraction towards zero, where rounding down would give -3.
TEST_P(ResultColumnWidthTest, LeavesTwentyPixelsAndTruncates) {
  EXPECT_EQ(ResultColumnWidth(GetParam().client_width), GetParam().column_width);
}

INSTANTIATE_TEST_SUITE_P(Widths, ResultColumnWidthTest,
                         ::testing::Values(ColumnWidthCase{400, 95}, ColumnWidthCase{403, 95},
                                           ColumnWidthCase{404, 96}, ColumnWidthCase{20, 0},
                                           ColumnWidthCase{10, -2}));

}  // namespace

}  // namespace pendrake
