// The Qt widgets behind the user-interface layer. Included only by ui/'s
// own sources and by tests that look at the widgets themselves.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QTableWidget>
#include <QVariant>
#include <string_view>

#include "ui/window_types.h"

namespace pendrake {

class CWnd;
class CMenu;

// The program's UTF-16 texts (CString, templates, string table) as Qt's.
QString ToQString(std::u16string_view text);

// What a template says about a control (or a dialog), kept on its widget.
namespace widget_info {
inline constexpr char kId[] = "pendrake_id";
inline constexpr char kStyle[] = "pendrake_style";

int Id(const QWidget* widget);
DWORD Style(const QWidget* widget);
// The child of `parent` with control id `id`, or null.
QWidget* FindControl(const QWidget* parent, int id);
}  // namespace widget_info

// A dialog's window. Qt's own dialog behaviour is turned into the messages
// the dialog classes handle: Escape is WM_COMMAND IDCANCEL, the close box is
// WM_SYSCOMMAND SC_CLOSE, the context menu is the window menu.
class DialogWindow : public QDialog {
 public:
  DialogWindow(CWnd& owner, CMenu* window_menu, QWidget* parent, Qt::WindowFlags flags);

  void reject() override;
  // Pops the window menu up at `global_pos`; each item sends WM_SYSCOMMAND.
  void ShowWindowMenu(const QPoint& global_pos);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  CWnd& owner_;
  CMenu* window_menu_;
};

// A control written by the program itself (the data exchange setting a check
// mark) gives the dialog no command: while one of these lives, a control's
// change of state is the program's own, not a user's.
class ProgramWrite {
 public:
  ProgramWrite() { ++depth_; }
  ~ProgramWrite() { --depth_; }
  ProgramWrite(const ProgramWrite&) = delete;
  ProgramWrite& operator=(const ProgramWrite&) = delete;

  static bool InProgress() { return depth_ > 0; }

 private:
  static inline int depth_ = 0;
};

// A list view: a read-only table with a header in report view. Its rows can
// be copied for pasting into a spreadsheet or a ticket: Ctrl+C, or Copy on the
// menu that a right click on the list (header included), the context-menu
// key or Shift+F10 opens there; Ctrl+A selects every row. Copy takes the
// column titles, then the selected rows (every row when none is selected)
// from top to bottom, each cell as it is shown, cells separated by a tab,
// each line ending in a line feed.
class ListViewWidget : public QTableWidget {
 public:
  // The list's extended style (LVS_EX_*), kept on the widget under this name.
  static constexpr char kListExStyle[] = "pendrake_list_ex_style";

  explicit ListViewWidget(QWidget* parent);
  // Shows the view and extended styles that the style bits name.
  void ApplyStyles(DWORD style, DWORD ex_style);

 protected:
  bool event(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString RowsAsText() const;
  void CopyRows() const;
  QPoint KeyboardMenuPosition() const;
  void ShowCopyMenu(const QPoint& global_pos);
};

// The one text of a window or control: a dialog's caption, a button's or
// group box's caption, a label's or an edit field's text.
void SetWidgetText(QWidget* widget, const QString& text);
QString WidgetText(const QWidget* widget);

// The icon of the resources as a Qt icon with all its sizes; null icon for null.
QIcon ToQIcon(HICON icon);

}  // namespace pendrake
