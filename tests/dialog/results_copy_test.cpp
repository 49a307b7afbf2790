// Copying the results list for a spreadsheet or a ticket: Ctrl+C copies the
// selected rows, or every row when none is selected, under the column titles,
// cells exactly as shown and separated by tabs; Ctrl+A selects every row; the
// list's own menu offers Copy, while the dialog's background keeps its window menu.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QTableWidget>
#include <QTest>

#include "dialog/pendrake_dlg.h"
#include "tests/support/fake_clock.h"
#include "tests/support/widget_test_support.h"

namespace pendrake {

namespace {

using ::testing::ElementsAre;

// Opens the real dialog modally and compares the whole clipboard text after a copy by keyboard or
// by menu. Run arms a script and shows the dialog; the step it carries fills the list, selects
// rows and asks for the copy. CopyTest takes the Ctrl+C path with different contents and
// selections, ListMenuTest takes the popup menu reached in several ways, and a last test asks for
// a menu away from the list. The clipboard outlives a single test, so both copying paths first put
// a marker text on it.
constexpr char kTitles[] = "TxT, s\tRxT, s\tDelay, ms\tdt, s\n";
// Three rows as a session writes them, one line each as the clipboard has them.
constexpr const char16_t* kRows[][4] = {
    {u"0.000", u"0.000", u"0.52", u"-0.000"},
    {u"2.001", u"2.000", u"20.00", u"-1.500"},
    {u"1.999", u"2.001", u"113.07", u"12.250"},
};
// kLines[i] is kRows[i] with tabs between the cells and a newline after the last, so a change in
// one table needs the same change in the other.
constexpr const char* kLines[] = {
    "0.000\t0.000\t0.52\t-0.000\n",
    "2.001\t2.000\t20.00\t-1.500\n",
    "1.999\t2.001\t113.07\t12.250\n",
};

// `row` picks from kRows and is not the position in the list: the new row goes to the end, and
// InsertItem's result says where the other three cells belong. On a list just cleared,
// AddRow(list, 1) fills list row 0.
void AddRow(CListCtrl& list, int row) {
  const int index = list.InsertItem(list.GetItemCount(), kRows[row][0]);
  for (int column = 1; column < 4; ++column) {
    list.SetItemText(index, column, kRows[row][column]);
  }
}

QTableWidget* ListOf(const CWnd& dlg) {
  return ControlOf<QTableWidget>(dlg, IDC_LIST_RESULTS);
}

// Selects `row` as a Ctrl+click does, adding it to the selection.
void CtrlClickRow(const CWnd& dlg, int row) {
  QTableWidget* list = ListOf(dlg);
  // visualRect answers in viewport coordinates, which is why the click goes to the viewport and
  // not to the table itself.
  const QRect cell = list->visualRect(list->model()->index(row, 1));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, cell.center());
}

std::string Clipboard() {
  return QGuiApplication::clipboard()->text().toStdString();
}

void PressCtrlC(const CWnd& dlg) {
  // A copy that never happens leaves this text behind and fails the comparison, instead of passing
  // on what an earlier case copied.
  QGuiApplication::clipboard()->setText("left over");
  ListOf(dlg)->setFocus();
  QTest::keyClick(ListOf(dlg), Qt::Key_C, Qt::ControlModifier);
}

class ResultsCopyTest : public ::testing::Test {
 protected:
  void Run(std::function<void(CPendrakeDlg&)> step) {
    // DoModal blocks until the dialog closes, so the script has to be in place first. The step
    // gets dlg_ rather than the script's argument because it needs the members of CPendrakeDlg.
    ModalScript script({[&](CDialogEx&) { step(dlg_); }});
    dlg_.DoModal();
  }

  // Members are built in this order and destroyed in reverse, so the fake clock and the recorder
  // exist for the dialog's whole life.
  FakeClock clock_{NtpAnchor::kFileTime};
  MessageBoxRecorder boxes_;
  CPendrakeDlg dlg_;
};

// What the list holds and what is selected before Ctrl+C.
struct CopyCase {
  // Becomes the last part of the test's name, so it must be unique in the suite and hold no spaces
  // or punctuation.
  const char* name;
  // Runs inside the open dialog, before PressCtrlC replaces the clipboard's text.
  std::function<void(CPendrakeDlg&)> arrange;
  std::string copied;
};

// GoogleTest finds this through the argument's type, so it stays in the namespace of CopyCase; a
// failure then shows the case's name instead of its bytes.
void PrintTo(const CopyCase& c, std::ostream* out) {
  *out << c.name;
}

class CopyTest : public ResultsCopyTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyTest, CopiesTheTitlesAndTheRowsAsShown) {
  Run([&](CPendrakeDlg& dlg) {
    GetParam().arrange(dlg);
    PressCtrlC(dlg);
    EXPECT_EQ(Clipboard(), GetParam().copied);
  });
}

INSTANTIATE_TEST_SUITE_P(
    CtrlC, CopyTest,
    ::testing::Values(CopyCase{"NoSelectionCopiesEveryRow",
                               [](CPendrakeDlg& dlg) {
                                 for (int row = 0; row < 3; ++row)
                                   AddRow(dlg.m_listResults, row);
                               },
                               std::string(kTitles) + kLines[0] + kLines[1] + kLines[2]},
                      CopyCase{"SelectedRowsTopToBottom",
                               [](CPendrakeDlg& dlg) {
                                 for (int row = 0; row < 3; ++row)
                                   AddRow(dlg.m_listResults, row);
                                 CtrlClickRow(dlg, 2);
                                 CtrlClickRow(dlg, 0);
                               },
                               std::string(kTitles) + kLines[0] + kLines[2]},
                      CopyCase{"AnEmptyListGivesTheTitles", [](CPendrakeDlg&) {}, kTitles},
                      CopyCase{"ARowAddedWhileRowsAreSelectedStaysOut",
                               [](CPendrakeDlg& dlg) {
                                 AddRow(dlg.m_listResults, 0);
                                 AddRow(dlg.m_listResults, 1);
                                 CtrlClickRow(dlg, 0);
                                 CtrlClickRow(dlg, 1);
                                 // Comes after the clicks on purpose: with rows 0 and 1 selected,
                                 // the new row must neither join the selection nor be copied.
                                 AddRow(dlg.m_listResults, 2);
                               },
                               std::string(kTitles) + kLines[0] + kLines[1]},
                      CopyCase{"CtrlASelectsEveryRow",
                               [](CPendrakeDlg& dlg) {
                                 for (int row = 0; row < 3; ++row)
                                   AddRow(dlg.m_listResults, row);
                                 CtrlClickRow(dlg, 1);
                                 ListOf(dlg)->setFocus();
                                 QTest::keyClick(ListOf(dlg), Qt::Key_A, Qt::ControlModifier);
                                 // The clipboard alone cannot prove the selection, since an empty
                                 // one copies every row too.
                                 EXPECT_EQ(ListOf(dlg)->selectionModel()->selectedRows().size(), 3);
                               },
                               std::string(kTitles) + kLines[0] + kLines[1] + kLines[2]},
                      CopyCase{"ANewSessionsRowsAfterTheListWasCleared",
                               [](CPendrakeDlg& dlg) {
                                 AddRow(dlg.m_listResults, 0);
                                 CtrlClickRow(dlg, 0);
                                 // The selected row goes away with the rest, and the next one
                                 // takes its index 0. The copy must show the new row's text.
                                 dlg.m_listResults.DeleteAllItems();
                                 AddRow(dlg.m_listResults, 1);
                               },
                               std::string(kTitles) + kLines[1]}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return info.param.name; });

// The menu open now: its accessible name and its items' texts.
std::pair<std::string, std::vector<std::string>> OpenMenu() {
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  if (menu == nullptr) {
    return {"<no menu>", {}};
  }
  std::vector<std::string> items;
  for (QAction* action : menu->actions()) {
    // A separator is marked "-" so that its place among the items can be checked as well.
    items.push_back(action->isSeparator() ? "-" : action->text().toStdString());
  }
  return {menu->accessibleName().toStdString(), items};
}

// Chooses `text` on the open menu, as a click on it does.
void Choose(const std::string& text) {
  // ASSERT_NE and FAIL return from this function alone, so the caller goes on after a failure; its
  // clipboard check then still finds the marker text.
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  for (QAction* action : menu->actions()) {
    // The text is compared with its mnemonic mark, so the caller passes "&Copy", not "Copy".
    if (action->text().toStdString() == text) {
      menu->hide();
      action->trigger();
      return;
    }
  }
  FAIL() << "no item " << text;
}

// Sends just the context menu event, without a mouse press, so the selection stays as it was.
// sendEvent delivers it before returning, and the callers look for the open menu right afterwards.
void RightClick(QWidget* widget, QPoint at) {
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
  QApplication::sendEvent(widget, &click);
}

// Ways of asking the list for its menu.
struct MenuCase {
  const char* name;
  std::function<void(QTableWidget*)> ask;
};

void PrintTo(const MenuCase& c, std::ostream* out) {
  *out << c.name;
}

class ListMenuTest : public ResultsCopyTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(ListMenuTest, OffersCopy) {
  Run([&](CPendrakeDlg& dlg) {
    // The keyboard cases rely on setFocus, which gives a widget the keyboard focus only while its
    // window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.GetSafeQWidget()));
    AddRow(dlg.m_listResults, 0);
    AddRow(dlg.m_listResults, 1);
    CtrlClickRow(dlg, 1);
    QGuiApplication::clipboard()->setText("left over");

    GetParam().ask(ListOf(dlg));
    EXPECT_EQ(OpenMenu(),
              (std::pair<std::string, std::vector<std::string>>{"Results menu", {"&Copy"}}));
    Choose("&Copy");
    EXPECT_EQ(Clipboard(), std::string(kTitles) + kLines[1]);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ListMenuTest,
    ::testing::Values(MenuCase{"RightClickOnARow",
                               [](QTableWidget* list) {
                                 RightClick(list->viewport(),
                                            list->visualRect(list->model()->index(0, 0)).center());
                               }},
                      MenuCase{"RightClickBelowTheRows",
                               [](QTableWidget* list) {
                                 // Four pixels in from the viewport's bottom left corner, clear of
                                 // the two rows at the top.
                                 RightClick(list->viewport(),
                                            list->viewport()->rect().bottomLeft() + QPoint(4, -4));
                               }},
                      MenuCase{"RightClickOnTheHeader",
                               [](QTableWidget* list) {
                                 // The header is a widget of its own with its own viewport, so its
                                 // events do not start at the list's viewport.
                                 RightClick(list->horizontalHeader()->viewport(), QPoint(5, 5));
                               }},
                      MenuCase{"ContextMenuKey",
                               [](QTableWidget* list) {
                                 list->setFocus();
                                 QTest::keyClick(list, Qt::Key_Menu);
                               }},
                      MenuCase{"ShiftF10",
                               [](QTableWidget* list) {
                                 list->setFocus();
                                 QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
                               }}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return info.param.name; });

TEST_F(ResultsCopyTest, TheBackgroundKeepsTheWindowMenu) {
  Run([&](CPendrakeDlg& dlg) {
    // Sent to the dialog's own widget, not the list, so the menu's name and items must be those of
    // the window.
    RightClick(dlg.GetSafeQWidget(), QPoint(5, 5));
    const auto [name, items] = OpenMenu();
    EXPECT_EQ(name, "Window menu");
    EXPECT_THAT(items, ElementsAre("Mi&nimize", "&Close", "-", "&About Pendrake..."));
    QApplication::activePopupWidget()->hide();
  });
}

}  // namespace

}  // namespace pendrake
