// Every way in reaches the program as a click or an edit does: the mouse, the
// keyboard and an assistive tool's actions on the controls of both dialogs,
// while the program's own writes give it no command. The server address
// field holds to the typist's rules whatever route its text comes by, and
// never becomes another address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QTableWidget>
#include <QTest>
#include <QtEndian>

#include <set>

#include "dialog/pendrake_dlg.h"
#include "ntp/ntp_anchor.h"
#include "ntp/text_forms.h"
#include "system/socket_system.h"
#include "tests/support/fake_clock.h"
#include "tests/support/widget_test_support.h"
#include "ui/data_exchange.h"

namespace pendrake {

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint64_t kClockReading = NtpAnchor::kFileTime + 3'600ULL * kTicksPerSecond;
constexpr std::chrono::milliseconds kWait{3000};

const QString kPress = QAccessibleActionInterface::pressAction();
const QString kToggle = QAccessibleActionInterface::toggleAction();

// The main dialog, keeping every command that reaches it as (control id, code).
class CommandSpyDlg : public CPendrakeDlg {
 public:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_COMMAND) {
      commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
    }
    return CPendrakeDlg::HandleMessage(message, wParam, lParam);
  }
  std::vector<std::pair<int, int>> commands;
};

// Datagrams go nowhere; each send is kept as "address:port".
class SendRecorder : public SocketSystem {
 public:
  long SendTo(int, const void*, std::size_t length, int, const SocketAddress& to) override {
    sent.push_back(to.ToText());
    return static_cast<long>(length);
  }
  std::vector<std::string> sent;
};

QAccessibleInterface* Access(const CWnd& dialog, int id) {
  return QAccessible::queryAccessibleInterface(
      widget_info::FindControl(dialog.GetSafeQWidget(), id));
}

// An assistive tool's action on a control. Press clicks after a short
// animation; the event loop runs until the click has reached the dialog.
void DoAction(CommandSpyDlg& dlg, int id, const QString& action) {
  const std::size_t before = dlg.commands.size();
  Access(dlg, id)->actionInterface()->doAction(action);
  if (action == kPress) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.commands.size() > before; }, kWait.count()));
  }
}

// The text routes of an assistive tool: set the value, or edit the text.
void SetValueAsTool(const CWnd& dlg, int id, const QString& text) {
  Access(dlg, id)->setText(QAccessible::Value, text);
}
void ReplaceAllAsTool(const CWnd& dlg, int id, const QString& text) {
  QAccessibleInterface* access = Access(dlg, id);
  access->editableTextInterface()->replaceText(0, access->textInterface()->characterCount(), text);
}
void InsertAsTool(const CWnd& dlg, int id, int offset, const QString& text) {
  Access(dlg, id)->editableTextInterface()->insertText(offset, text);
}
void DeleteAsTool(const CWnd& dlg, int id, int start, int end) {
  Access(dlg, id)->editableTextInterface()->deleteText(start, end);
}

bool WaitForText(const CWnd& dlg, int id, const std::string& text) {
  return QTest::qWaitFor([&] { return TextOf(dlg, id) == text; }, kWait.count());
}

MessageBoxRecorder::Box ErrorBox(const CString& text) {
  return {text.ToUtf8(), "Pendrake", MB_ICONERROR};
}

std::pair<int, int> ClickOf(int id) {
  return {id, BN_CLICKED};
}

// What a test sees afterwards.
struct Seen {
  const MessageBoxRecorder& boxes;
  const SendRecorder& sends;
};

// One way in on one control.
struct RouteCase {
  const char* name;
  int control;
  // The user's action, with the event loop run until it has been delivered.
  std::function<void(CommandSpyDlg&)> act;
  // The commands the action gives the program: a click's, or none for an edit.
  std::vector<std::pair<int, int>> commands;
  // What the program then shows.
  std::function<void(CommandSpyDlg&, const Seen&)> shows;
  INT_PTR result = IDABORT;  // how the dialog ends; IDABORT: the test ends it
};

void PrintTo(const RouteCase& c, std::ostream* out) {
  *out << c.name;
}

void ShowsSyncTime(CommandSpyDlg& dlg, const Seen& seen) {
  EXPECT_EQ(TextOf(dlg, IDC_BUTTON_REQUEST), "Sync Time");
  EXPECT_EQ(dlg.m_bAutoSync, 1);
  EXPECT_TRUE(ControlOf<QCheckBox>(dlg, IDC_CHECK_AUTOSYNC)->isChecked());
  EXPECT_THAT(seen.boxes.boxes, IsEmpty());
}

// Get Time runs a session whose first request goes to `address`.
void SessionAsks(CommandSpyDlg& dlg, const Seen& seen, const std::string& address) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.m_session.sent() == 1; }, kWait.count()));
  EXPECT_THAT(seen.sends.sent, ElementsAre(address + ":123"));
  EXPECT_EQ(TextOf(dlg, IDC_EDIT_HEX), FormatNtpHex(dlg.m_session.last_tx()));
}

// Get Time refuses the address field as it stands and starts no session.
void GetTimeRefusesTheAddress(CommandSpyDlg& dlg, const Seen& seen, const std::string& shown) {
  Click(dlg, IDC_BUTTON_REQUEST);
  EXPECT_THAT(seen.boxes.boxes, ElementsAre(ErrorBox(NotAnAddressMessage())));
  EXPECT_EQ(dlg.m_pSocket, nullptr);
  EXPECT_EQ(dlg.m_dwServerIP, kDefaultNtpServer);
  EXPECT_EQ(FocusedId(dlg), IDC_IPADDRESS_SERVER);
  EXPECT_EQ(ControlOf<QLineEdit>(dlg, IDC_IPADDRESS_SERVER)->selectedText().toStdString(), shown);
  EXPECT_THAT(seen.sends.sent, IsEmpty());
}

void AddRows(CListCtrl& list, int count) {
  for (int row = 0; row < count; ++row) {
    const int index = list.InsertItem(list.GetItemCount(), CString(std::to_string(row) + ".000"));
    list.SetItemText(index, 1, u"2.001");
    list.SetItemText(index, 2, u"20.00");
    list.SetItemText(index, 3, u"-1.500");
  }
}

const std::vector<RouteCase>& Routes() {
  static const std::vector<RouteCase> routes{
      {"OkPress",
       IDOK,
       [](CommandSpyDlg& dlg) { DoAction(dlg, IDOK, kPress); },
       {ClickOf(IDOK)},
       [](CommandSpyDlg& dlg, const Seen&) { EXPECT_FALSE(dlg.IsRunningModal()); },
       IDOK},
      {"CancelPress",
       IDCANCEL,
       [](CommandSpyDlg& dlg) { DoAction(dlg, IDCANCEL, kPress); },
       {ClickOf(IDCANCEL)},
       [](CommandSpyDlg& dlg, const Seen&) { EXPECT_FALSE(dlg.IsRunningModal()); },
       IDCANCEL},
      {"ConvertPress",
       IDC_BUTTON_CONVERT,
       [](CommandSpyDlg& dlg) { DoAction(dlg, IDC_BUTTON_CONVERT, kPress); },
       {ClickOf(IDC_BUTTON_CONVERT)},
       [](CommandSpyDlg& dlg, const Seen&) {
         EXPECT_EQ(TextOf(dlg, IDC_STATIC_TIMESTAMP), "Timestamp (UTC): 04.06.2026 06:40:31.000");
       }},
      {"RequestPress",
       IDC_BUTTON_REQUEST,
       [](CommandSpyDlg& dlg) {
         SetEditText(dlg, IDC_IPADDRESS_SERVER, "127.0.0.77");
         DoAction(dlg, IDC_BUTTON_REQUEST, kPress);
       },
       {ClickOf(IDC_BUTTON_REQUEST)},
       [](CommandSpyDlg& dlg, const Seen& seen) { SessionAsks(dlg, seen, "127.0.0.77"); }},
      // Auto Sync: the mouse, the space bar and both of a tool's actions.
      {"AutoSyncMouse",
       IDC_CHECK_AUTOSYNC,
       [](CommandSpyDlg& dlg) {
         QTest::mouseClick(ControlOf<QCheckBox>(dlg, IDC_CHECK_AUTOSYNC), Qt::LeftButton);
       },
       {ClickOf(IDC_CHECK_AUTOSYNC)},
       ShowsSyncTime},
      {"AutoSyncSpaceBar",
       IDC_CHECK_AUTOSYNC,
       [](CommandSpyDlg& dlg) {
         QCheckBox* box = ControlOf<QCheckBox>(dlg, IDC_CHECK_AUTOSYNC);
         box->setFocus();
         QTest::keyClick(box, Qt::Key_Space);
       },
       {ClickOf(IDC_CHECK_AUTOSYNC)},
       ShowsSyncTime},
      {"AutoSyncToggle",
       IDC_CHECK_AUTOSYNC,
       [](CommandSpyDlg& dlg) { DoAction(dlg, IDC_CHECK_AUTOSYNC, kToggle); },
       {ClickOf(IDC_CHECK_AUTOSYNC)},
       ShowsSyncTime},
      {"AutoSyncPress",
       IDC_CHECK_AUTOSYNC,
       [](CommandSpyDlg& dlg) { DoAction(dlg, IDC_CHECK_AUTOSYNC, kPress); },
       {ClickOf(IDC_CHECK_AUTOSYNC)},
       ShowsSyncTime},
      {"AutoSyncToggleTwice",
       IDC_CHECK_AUTOSYNC,
       [](CommandSpyDlg& dlg) {
         DoAction(dlg, IDC_CHECK_AUTOSYNC, kToggle);
         DoAction(dlg, IDC_CHECK_AUTOSYNC, kToggle);
       },
       {ClickOf(IDC_CHECK_AUTOSYNC), ClickOf(IDC_CHECK_AUTOSYNC)},
       [](CommandSpyDlg& dlg, const Seen&) {
         EXPECT_EQ(TextOf(dlg, IDC_BUTTON_REQUEST), "Get Time");
         EXPECT_EQ(dlg.m_bAutoSync, 0);
         EXPECT_FALSE(ControlOf<QCheckBox>(dlg, IDC_CHECK_AUTOSYNC)->isChecked());
       }},
      // The edit fields: a tool's text is read by the next exchange, as typed text is.
      {"HexReplaceText",
       IDC_EDIT_HEX,
       [](CommandSpyDlg& dlg) { ReplaceAllAsTool(dlg, IDC_EDIT_HEX, "ED CB 9C 5F 80 00 00 00"); },
       {},
       [](CommandSpyDlg& dlg, const Seen& seen) {
         Click(dlg, IDC_BUTTON_CONVERT);
         EXPECT_THAT(seen.boxes.boxes, IsEmpty());
         EXPECT_EQ(TextOf(dlg, IDC_EDIT_HEX), "ed cb 9c 5f 80 00 00 00");
         EXPECT_EQ(TextOf(dlg, IDC_STATIC_TIMESTAMP), "Timestamp (UTC): 04.06.2026 06:40:31.500");
       }},
      {"RequestsSetValue",
       IDC_EDIT_REQUESTS,
       [](CommandSpyDlg& dlg) { SetValueAsTool(dlg, IDC_EDIT_REQUESTS, "7"); },
       {},
       [](CommandSpyDlg& dlg, const Seen& seen) {
         Click(dlg, IDC_BUTTON_CONVERT);
         EXPECT_THAT(seen.boxes.boxes, IsEmpty());
         EXPECT_EQ(dlg.m_nRequests, 7);
       }},
      {"PeriodInsertText",
       IDC_EDIT_PERIOD,
       [](CommandSpyDlg& dlg) { InsertAsTool(dlg, IDC_EDIT_PERIOD, 0, "1"); },
       {},
       [](CommandSpyDlg& dlg, const Seen& seen) {
         EXPECT_EQ(TextOf(dlg, IDC_EDIT_PERIOD), "12");
         Click(dlg, IDC_BUTTON_CONVERT);
         EXPECT_THAT(seen.boxes.boxes, ElementsAre(ErrorBox(OutOfRangeMessage(2, 10))));
         EXPECT_EQ(FocusedId(dlg), IDC_EDIT_PERIOD);
         EXPECT_EQ(dlg.m_nPeriod, 2);
       }},
      {"PeriodDeleteText",
       IDC_EDIT_PERIOD,
       [](CommandSpyDlg& dlg) { DeleteAsTool(dlg, IDC_EDIT_PERIOD, 0, 1); },
       {},
       [](CommandSpyDlg& dlg, const Seen& seen) {
         Click(dlg, IDC_BUTTON_CONVERT);
         EXPECT_THAT(seen.boxes.boxes, ElementsAre(ErrorBox(NotAnIntegerMessage())));
         EXPECT_EQ(dlg.m_nPeriod, 2);
       }},
      // The address field: what a typist could enter is taken, anything else refused.
      {"AddressSetValue",
       IDC_IPADDRESS_SERVER,
       [](CommandSpyDlg& dlg) { SetValueAsTool(dlg, IDC_IPADDRESS_SERVER, "127.0.0.2"); },
       {},
       [](CommandSpyDlg& dlg, const Seen& seen) {
         Click(dlg, IDC_BUTTON_REQUEST);
         SessionAsks(dlg, seen, "127.0.0.2");
         EXPECT_EQ(dlg.m_dwServerIP, 0x7F000002U);
       }},
      {"AddressReplaceWithAPartAbove255",
       IDC_IPADDRESS_SERVER,
       [](CommandSpyDlg& dlg) {
         SetEditText(dlg, IDC_IPADDRESS_SERVER, "127.0.0.5");
         ReplaceAllAsTool(dlg, IDC_IPADDRESS_SERVER, "127.0.0.999");
         EXPECT_TRUE(WaitForText(dlg, IDC_IPADDRESS_SERVER, "127.0.0.5"));
       },
       {},
       [](CommandSpyDlg& dlg, const Seen& seen) {
         Click(dlg, IDC_BUTTON_REQUEST);
         SessionAsks(dlg, seen, "127.0.0.5");
       }},
      {"AddressReplacedThenGetTimeAtOnce",
       IDC_IPADDRESS_SERVER,
       [](CommandSpyDlg& dlg) {
         SetEditText(dlg, IDC_IPADDRESS_SERVER, "127.0.0.5");
         ReplaceAllAsTool(dlg, IDC_IPADDRESS_SERVER, "127.0.0.999");
       },
       {},
       [](CommandSpyDlg& dlg, const Seen& seen) {
         // Before the field has gone back to its text, Get Time refuses the one it holds.
         GetTimeRefusesTheAddress(dlg, seen, "127.0.0.999");
         EXPECT_TRUE(WaitForText(dlg, IDC_IPADDRESS_SERVER, "127.0.0.5"));
       }},
      {"AddressInsertLetters",
       IDC_IPADDRESS_SERVER,
       [](CommandSpyDlg& dlg) {
         InsertAsTool(dlg, IDC_IPADDRESS_SERVER, 0, "time.example.");
         EXPECT_TRUE(WaitForText(dlg, IDC_IPADDRESS_SERVER, "162.159.200.123"));
       },
       {},
       [](CommandSpyDlg& dlg, const Seen& seen) {
         Click(dlg, IDC_BUTTON_CONVERT);
         EXPECT_THAT(seen.boxes.boxes, IsEmpty());
         EXPECT_EQ(dlg.m_dwServerIP, kDefaultNtpServer);
       }},
      {"AddressDeleteTheLastPart",
       IDC_IPADDRESS_SERVER,
       [](CommandSpyDlg& dlg) {
         SetEditText(dlg, IDC_IPADDRESS_SERVER, "127.0.0.5");
         DeleteAsTool(dlg, IDC_IPADDRESS_SERVER, 8, 9);
       },
       {},
       [](CommandSpyDlg& dlg, const Seen& seen) {
         // A typist can leave a part blank too; it stays in the field, but
         // is no address to ask.
         QCoreApplication::processEvents();
         EXPECT_EQ(TextOf(dlg, IDC_IPADDRESS_SERVER), "127.0.0.");
         GetTimeRefusesTheAddress(dlg, seen, "127.0.0.");
       }},
      // The results list: a tool selects rows, the keyboard copies them.
      {"ResultsSelectRow",
       IDC_LIST_RESULTS,
       [](CommandSpyDlg& dlg) {
         AddRows(dlg.m_listResults, 3);
         Access(dlg, IDC_LIST_RESULTS)->tableInterface()->selectRow(1);
       },
       {},
       [](CommandSpyDlg& dlg, const Seen&) {
         auto* list = ControlOf<QTableWidget>(dlg, IDC_LIST_RESULTS);
         list->setFocus();
         QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
         EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
                   "TxT, s\tRxT, s\tDelay, ms\tdt, s\n1.000\t2.001\t20.00\t-1.500\n");
       }},
  };
  return routes;
}

class RouteTest : public ::testing::Test {
 protected:
  INT_PTR Run(std::function<void(CommandSpyDlg&)> step,
              std::vector<ModalScript::Step> nested = {}) {
    return RunScripted(dlg_, script_, std::move(step), std::move(nested));
  }

  FakeClock clock_{kClockReading};
  MessageBoxRecorder boxes_;
  SendRecorder sends_;
  ScopedSocketSystem sockets_{sends_};
  std::unique_ptr<ModalScript> script_;
  CommandSpyDlg dlg_;
};

class RouteTableTest : public RouteTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(RouteTableTest, ReachesTheProgramAsAClickOrAnEditDoes) {
  const RouteCase& c = GetParam();
  const INT_PTR result = Run([&](CommandSpyDlg& dlg) {
    c.act(dlg);
    EXPECT_EQ(dlg.commands, c.commands);
    c.shows(dlg, Seen{boxes_, sends_});
  });
  EXPECT_EQ(result, c.result);
}

INSTANTIATE_TEST_SUITE_P(EveryControl, RouteTableTest, ::testing::ValuesIn(Routes()),
                         [](const ::testing::TestParamInfo<RouteCase>& info) {
                           return info.param.name;
                         });

TEST_F(RouteTest, TheAboutBoxClosesOnItsOkButtonsPress) {
  bool about_ran = false;
  Run(
      [&](CommandSpyDlg& dlg) {
        SendMessageW(&dlg, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
        EXPECT_TRUE(about_ran);
        EXPECT_TRUE(dlg.IsRunningModal());
      },
      {[&](CDialogEx& about) {
        about_ran = true;
        Access(about, IDOK)->actionInterface()->doAction(kPress);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !about.IsRunningModal(); }, kWait.count()));
      }});
  EXPECT_THAT(script_->started, ElementsAre(IDD_PENDRAKE_DIALOG, IDD_ABOUTBOX));
}

// What an assistive tool can do to a control: its actions (focus aside) and
// whether it edits the text, sets a value or selects rows.
std::string WaysIn(QWidget* control) {
  QAccessibleInterface* access = QAccessible::queryAccessibleInterface(control);
  std::vector<std::string> ways;
  if (QAccessibleActionInterface* actions = access->actionInterface()) {
    for (const QString& name : actions->actionNames()) {
      if (name != QAccessibleActionInterface::setFocusAction()) {
        ways.push_back(name.toStdString());
      }
    }
  }
  if (access->editableTextInterface() != nullptr) {
    ways.emplace_back("edit text");
  }
  if (access->valueInterface() != nullptr) {
    ways.emplace_back("set value");
  }
  if (access->tableInterface() != nullptr) {
    ways.emplace_back("select rows");
  }
  std::string joined;
  for (const std::string& way : ways) {
    joined += (joined.empty() ? "" : ", ") + way;
  }
  return joined;
}

// Every control of both dialogs, by template order, with what a tool can do to it.
std::vector<std::pair<int, std::string>> ControlsAndWaysIn(const CWnd& dialog) {
  std::vector<std::pair<int, std::string>> controls;
  for (QObject* child : dialog.GetSafeQWidget()->children()) {
    auto* control = qobject_cast<QWidget*>(child);
    if (control != nullptr && control->property(widget_info::kId).isValid()) {
      controls.emplace_back(widget_info::Id(control), WaysIn(control));
    }
  }
  return controls;
}

TEST_F(RouteTest, TheTableCoversEveryControlAToolCanChange) {
  using Control = std::pair<int, std::string>;
  std::vector<Control> main_controls;
  std::vector<Control> about_controls;
  Run(
      [&](CommandSpyDlg& dlg) {
        main_controls = ControlsAndWaysIn(dlg);
        SendMessageW(&dlg, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
      },
      {[&](CDialogEx& about) { about_controls = ControlsAndWaysIn(about); }});

  // Texts, labels, group boxes and the icon offer nothing to change.
  EXPECT_THAT(
      main_controls,
      ElementsAre(Control{IDOK, "Press"}, Control{IDCANCEL, "Press"}, Control{IDC_STATIC, ""},
                  Control{IDC_EDIT_HEX, "edit text"}, Control{IDC_BUTTON_CONVERT, "Press"},
                  Control{IDC_STATIC_TIMESTAMP, ""}, Control{IDC_STATIC, ""},
                  Control{IDC_STATIC_SYSTIME, ""}, Control{IDC_STATIC, ""},
                  Control{IDC_IPADDRESS_SERVER, "edit text"}, Control{IDC_STATIC, ""},
                  Control{IDC_STATIC, ""}, Control{IDC_EDIT_REQUESTS, "edit text"},
                  Control{IDC_STATIC, ""}, Control{IDC_EDIT_PERIOD, "edit text"},
                  Control{IDC_CHECK_AUTOSYNC, "Toggle"}, Control{IDC_BUTTON_REQUEST, "Press"},
                  Control{IDC_LIST_RESULTS, "select rows"}));
  EXPECT_THAT(about_controls,
              ElementsAre(Control{IDC_STATIC, ""}, Control{IDC_STATIC, ""}, Control{IDC_STATIC, ""},
                          Control{IDOK, "Press"}, Control{IDC_STATIC, ""}));

  std::set<int> routed;
  for (const RouteCase& route : Routes()) {
    routed.insert(route.control);
  }
  for (const auto& [id, ways] : main_controls) {
    if (!ways.empty()) {
      EXPECT_TRUE(routed.count(id)) << "no route for control " << id;
    }
  }
}

TEST_F(RouteTest, TheProgramsOwnWritesGiveNoCommand) {
  Run([&](CommandSpyDlg& dlg) {
    QCheckBox* box = ControlOf<QCheckBox>(dlg, IDC_CHECK_AUTOSYNC);
    // The display exchange writes the mark from the member, both ways.
    dlg.m_bAutoSync = 1;
    dlg.UpdateData(FALSE);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(TextOf(dlg, IDC_BUTTON_REQUEST), "Sync Time");
    dlg.m_bAutoSync = 0;
    dlg.UpdateData(FALSE);
    EXPECT_FALSE(box->isChecked());

    EXPECT_THAT(dlg.commands, IsEmpty());
    EXPECT_EQ(dlg.m_bAutoSync, 0);
    EXPECT_EQ(TextOf(dlg, IDC_BUTTON_REQUEST), "Get Time");
  });
}

}  // namespace

}  // namespace pendrake
