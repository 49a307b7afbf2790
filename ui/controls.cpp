/*
 * Carries out the calls of a Win32-style list control on a Qt table widget. The widget holds all
 * the state, and each method finds it anew through ListOf, answering with a neutral value such as
 * 0, -1, FALSE or empty text when there is none. Columns must be inserted before rows are filled,
 * because text is accepted only for a column that exists.
 */
#include "ui/controls.h"

#include <algorithm>

#include <QHeaderView>
#include <QTableWidgetItem>

#include "ui/qt_widgets.h"

namespace pendrake {

namespace {

// Every column is LVCFMT_LEFT, the only format there is.
constexpr Qt::Alignment kCellAlignment = Qt::AlignLeft | Qt::AlignVCenter;

// Null both when the window has no widget and when its widget is of another kind.
ListViewWidget* ListOf(const CWnd& window) {
  return dynamic_cast<ListViewWidget*>(window.GetSafeQWidget());
}
}  // namespace

DWORD CListCtrl::GetExtendedStyle() const {
  ListViewWidget* list = ListOf(*this);
  return list != nullptr ? list->property(ListViewWidget::kListExStyle).toUInt() : 0;
}

DWORD CListCtrl::SetExtendedStyle(DWORD ex_style) {
  ListViewWidget* list = ListOf(*this);
  if (list == nullptr) {
    return 0;
  }
  // Read before the new style is applied, as the caller is owed the old one.
  const DWORD previous = GetExtendedStyle();
  list->ApplyStyles(GetStyle(), ex_style);
  return previous;
}

int CListCtrl::InsertColumn(int index, const LVCOLUMNW* column) {
  ListViewWidget* list = ListOf(*this);
  if (list == nullptr || column == nullptr || index < 0) {
    return -1;
  }
  // An index past the end appends: with 3 columns, 10 becomes 3, and 3 is returned.
  index = std::min(index, list->columnCount());
  list->insertColumn(index);
  // The text pointer is looked at only when the mask declares it. The table takes ownership of the
  // header item.
  auto* header = new QTableWidgetItem((column->mask & LVCF_TEXT) != 0 && column->pszText != nullptr
                                          ? QString::fromUtf16(column->pszText)
                                          : QString());
  header->setTextAlignment(kCellAlignment);
  list->setHorizontalHeaderItem(index, header);
  if ((column->mask & LVCF_WIDTH) != 0) {
    list->setColumnWidth(index, column->cx);
  }
  return index;
}

int CListCtrl::GetColumnWidth(int column) const {
  ListViewWidget* list = ListOf(*this);
  return list != nullptr && column >= 0 && column < list->columnCount() ? list->columnWidth(column)
                                                                        : 0;
}

int CListCtrl::InsertItem(int index, const CString& text) {
  ListViewWidget* list = ListOf(*this);
  if (list == nullptr || index < 0) {
    return -1;
  }
  const int row = std::min(index, list->rowCount());
  list->insertRow(row);
  // In a list without columns the text is refused, yet the row stays and its index is returned.
  SetItemText(row, 0, text);
  return row;
}

BOOL CListCtrl::SetItemText(int item, int sub_item, const CString& text) {
  ListViewWidget* list = ListOf(*this);
  if (list == nullptr || item < 0 || item >= list->rowCount() || sub_item < 0 ||
      sub_item >= list->columnCount()) {
    return FALSE;
  }
  auto* cell = new QTableWidgetItem(ToQString(text.str()));
  // Leaving out the editable flag keeps users from changing the text in place.
  cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  cell->setTextAlignment(kCellAlignment);
  // The table owns the cell and deletes the one it replaces.
  list->setItem(item, sub_item, cell);
  return TRUE;
}

CString CListCtrl::GetItemText(int item, int sub_item) const {
  ListViewWidget* list = ListOf(*this);
  // A position out of range and a cell never filled both give null, and so empty text.
  const QTableWidgetItem* cell = list != nullptr ? list->item(item, sub_item) : nullptr;
  return cell != nullptr ? CString(cell->text().toStdU16String()) : CString();
}

BOOL CListCtrl::DeleteAllItems() {
  ListViewWidget* list = ListOf(*this);
  if (list == nullptr) {
    return FALSE;
  }
  // Removes the rows with their cells but keeps the columns and headers.
  list->setRowCount(0);
  return TRUE;
}

int CListCtrl::GetItemCount() const {
  ListViewWidget* list = ListOf(*this);
  return list != nullptr ? list->rowCount() : 0;
}

}  // namespace pendrake
