// What assistive tools are told when the dialog changes what it shows: a new
// row in the results list, the converter's line after Convert, the
// system-time line and the Request button's caption. Qt tells all of these
// itself, as long as the controls change through it (a label's text set, a
// row inserted); these tests keep it so. Qt tells anything only where its
// accessibility is live, never on the offscreen platform: run them through
// tests/support/run_with_accessibility_bus.sh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QAccessible>
#include <QTableWidget>
#include <QTest>

#include "dialog/pendrake_dlg.h"
#include "ntp/ntp_anchor.h"
#include "tests/support/fake_clock.h"
#include "tests/support/widget_test_support.h"

namespace pendrake {

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One event as an assistive tool gets it.
struct Told {
  QObject* object;
  QAccessible::Event type;
  // A table's change: its kind and the cells it covers; -1 for other events.
  int change = -1;
  int first_row = -1, last_row = -1, first_column = -1, last_column = -1;
  friend bool operator==(const Told&, const Told&) = default;
};

std::ostream& operator<<(std::ostream& out, const Told& told) {
  out << "{" << (told.object != nullptr ? told.object->metaObject()->className() : "null") << " 0x"
      << std::hex << told.type << std::dec;
  if (told.change >= 0) {
    out << " change " << told.change << " rows " << told.first_row << ".." << told.last_row
        << " columns " << told.first_column << ".." << told.last_column;
  }
  return out << "}";
}

std::vector<Told> g_told;

void Record(QAccessibleEvent* event) {
  Told told{event->object(), event->type()};
  if (event->type() == QAccessible::TableModelChanged) {
    auto* change = static_cast<QAccessibleTableModelChangeEvent*>(event);
    told.change = change->modelChangeType();
    told.first_row = change->firstRow();
    told.last_row = change->lastRow();
    told.first_column = change->firstColumn();
    told.last_column = change->lastColumn();
  }
  g_told.push_back(told);
}

// The events told about `object` since the last Clear.
std::vector<Told> ToldAbout(const QObject* object) {
  std::vector<Told> about;
  for (const Told& told : g_told) {
    if (told.object == object) {
      about.push_back(told);
    }
  }
  return about;
}

class AccessibilityEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The AT-SPI bridge comes up with the event loop, once it has found the bus.
    static const bool live = QTest::qWaitFor([] { return QAccessible::isActive(); }, 10'000);
    if (!live) {
      GTEST_SKIP() << "Qt's accessibility is not live here; run through "
                      "tests/support/run_with_accessibility_bus.sh";
    }
    g_told.clear();
    QAccessible::installUpdateHandler(&Record);
  }
  void TearDown() override { QAccessible::installUpdateHandler(nullptr); }

  void Run(std::function<void(CPendrakeDlg&)> step) {
    ModalScript script({[&](CDialogEx&) {
      g_told.clear();
      step(dlg_);
    }});
    dlg_.DoModal();
  }

  FakeClock clock_{NtpAnchor::kFileTime + 3'600ULL * kTicksPerSecond};
  MessageBoxRecorder boxes_;
  CPendrakeDlg dlg_;
};

Told RowsInserted(QObject* list, int row) {
  return {list,
          QAccessible::TableModelChanged,
          QAccessibleTableModelChangeEvent::RowsInserted,
          row,
          row,
          -1,
          -1};
}

Told CellChanged(QObject* list, int row, int column) {
  return {list,
          QAccessible::TableModelChanged,
          QAccessibleTableModelChangeEvent::DataChanged,
          row,
          row,
          column,
          column};
}

Told NameChanged(QObject* object) {
  return {object, QAccessible::NameChanged};
}

QAccessibleInterface* Access(QObject* object) {
  return QAccessible::queryAccessibleInterface(object);
}

TEST_F(AccessibilityEventsTest, ANewRowIsToldWithEachOfItsCells) {
  Run([&](CPendrakeDlg& dlg) {
    QObject* list = ControlOf<QTableWidget>(dlg, IDC_LIST_RESULTS);
    for (int row = 0; row < 2; ++row) {
      SCOPED_TRACE(row);
      g_told.clear();
      // As the evaluation of a reply writes it.
      CListCtrl& results = dlg.m_listResults;
      const int index = results.InsertItem(results.GetItemCount(), u"2.001");
      results.SetItemText(index, 1, u"2.000");
      results.SetItemText(index, 2, u"20.00");
      results.SetItemText(index, 3, u"-1.500");
      EXPECT_THAT(ToldAbout(list), ElementsAre(RowsInserted(list, row), CellChanged(list, row, 0),
                                               CellChanged(list, row, 1), CellChanged(list, row, 2),
                                               CellChanged(list, row, 3)));
      EXPECT_EQ(Access(list)->tableInterface()->cellAt(row, 3)->text(QAccessible::Name), "-1.500");
    }
  });
}

TEST_F(AccessibilityEventsTest, TheConverterLineIsToldAfterAConvertThatChangesIt) {
  Run([&](CPendrakeDlg& dlg) {
    QObject* line = widget_info::FindControl(dlg.GetSafeQWidget(), IDC_STATIC_TIMESTAMP);
    Click(dlg, IDC_BUTTON_CONVERT);
    EXPECT_THAT(ToldAbout(line), ElementsAre(NameChanged(line)));
    EXPECT_EQ(Access(line)->text(QAccessible::Name), "Timestamp (UTC): 04.06.2026 06:40:31.000");

    // The same timestamp again changes nothing, and tells nothing.
    g_told.clear();
    Click(dlg, IDC_BUTTON_CONVERT);
    EXPECT_THAT(ToldAbout(line), IsEmpty());
  });
}

TEST_F(AccessibilityEventsTest, TheSystemTimeLineIsToldWhenItMoves) {
  Run([&](CPendrakeDlg& dlg) {
    QObject* line = widget_info::FindControl(dlg.GetSafeQWidget(), IDC_STATIC_SYSTIME);
    const QString before = Access(line)->text(QAccessible::Name);
    clock_.AdvanceMs(1'500);
    dlg.UpdateData(FALSE);  // as every request sent does
    EXPECT_THAT(ToldAbout(line), ElementsAre(NameChanged(line)));
    EXPECT_NE(Access(line)->text(QAccessible::Name), before);

    g_told.clear();
    dlg.UpdateData(FALSE);
    EXPECT_THAT(ToldAbout(line), IsEmpty());
  });
}

TEST_F(AccessibilityEventsTest, AutoSyncsToggleIsToldWithTheNewCaption) {
  Run([&](CPendrakeDlg& dlg) {
    QObject* box = widget_info::FindControl(dlg.GetSafeQWidget(), IDC_CHECK_AUTOSYNC);
    QObject* request = widget_info::FindControl(dlg.GetSafeQWidget(), IDC_BUTTON_REQUEST);
    Access(box)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_THAT(ToldAbout(box), Contains(Told{box, QAccessible::StateChanged}));
    EXPECT_THAT(ToldAbout(request), ElementsAre(NameChanged(request)));
    EXPECT_EQ(Access(request)->text(QAccessible::Name), "Sync Time");
  });
}

}  // namespace

}  // namespace pendrake
