// The control classes a dialog binds members to with DDX_Control. Each stands
// for a control of the dialog's template; the dialog owns the control itself.
#pragma once

#include "ui/window.h"
#include "ui/window_text.h"
#include "ui/window_types.h"

namespace pendrake {

// A static text (its text: SetWindowTextW).
class CStatic : public CWnd {};

// A push button or check box.
class CButton : public CWnd {};

// Columns of a list view in report view.
inline constexpr UINT LVCF_FMT = 0x1;
inline constexpr UINT LVCF_WIDTH = 0x2;
inline constexpr UINT LVCF_TEXT = 0x4;
inline constexpr UINT LVCF_SUBITEM = 0x8;
// The program's columns are all left-aligned; no other format is drawn.
inline constexpr int LVCFMT_LEFT = 0x0;

struct LVCOLUMNW {
  UINT mask;
  int fmt;
  int cx;  // width in pixels
  const char16_t* pszText;
  int cchTextMax;
  int iSubItem;  // each column shows the sub-item of its own index
};

// A list view. In report view (LVS_REPORT) it is a table of rows under
// column headers; the rows are read-only texts. The view and the extended
// styles (grid lines, whole-row selection) follow the style bits.
class CListCtrl : public CWnd {
 public:
  DWORD GetExtendedStyle() const;
  // Replaces the extended style; gives the previous one. LVS_EX_CHECKBOXES
  // is kept but draws nothing: the program never turns it on.
  DWORD SetExtendedStyle(DWORD ex_style);

  // Inserts a column at `index` (texts, formats and widths as the mask says);
  // gives its index, or -1.
  int InsertColumn(int index, const LVCOLUMNW* column);
  int GetColumnWidth(int column) const;

  // Inserts a row at `index` (clamped to the row count) with `text` in
  // column 0; gives the new row's index, or -1.
  int InsertItem(int index, const CString& text);
  BOOL SetItemText(int item, int sub_item, const CString& text);
  CString GetItemText(int item, int sub_item) const;
  BOOL DeleteAllItems();
  int GetItemCount() const;
};

}  // namespace pendrake
