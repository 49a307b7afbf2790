#include "ui/qt_widgets.h"

#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

#include "ui/menu.h"
#include "ui/resource_module.h"
#include "ui/window.h"

namespace pendrake {

QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

namespace widget_info {

int Id(const QWidget* widget) {
  return widget->property(kId).toInt();
}

DWORD Style(const QWidget* widget) {
  return widget->property(kStyle).toUInt();
}

QWidget* FindControl(const QWidget* parent, int id) {
  if (parent == nullptr) {
    return nullptr;
  }
  for (QObject* child : parent->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget != nullptr && widget->property(kId).isValid() && Id(widget) == id) {
      return widget;
    }
  }
  return nullptr;
}

}  // namespace widget_info

DialogWindow::DialogWindow(CWnd& owner, CMenu* window_menu, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), owner_(owner), window_menu_(window_menu) {}

void DialogWindow::reject() {
  owner_.HandleMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(IDCANCEL), BN_CLICKED), 0);
}

void DialogWindow::closeEvent(QCloseEvent* event) {
  // The dialog decides: the close box is the window menu's Close.
  event->ignore();
  owner_.HandleMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
}

void DialogWindow::contextMenuEvent(QContextMenuEvent* event) {
  if (window_menu_ == nullptr) {
    QDialog::contextMenuEvent(event);
    return;
  }
  const QPoint at =
      event->reason() == QContextMenuEvent::Mouse ? event->globalPos() : mapToGlobal(QPoint(0, 0));
  ShowWindowMenu(at);
  event->accept();
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
  // The context-menu keys reach the dialog when the focused control has no
  // menu of its own (an edit field has); not every platform turns them into a
  // context-menu event.
  const bool menu_key = event->key() == Qt::Key_Menu ||
                        (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
  if (menu_key && window_menu_ != nullptr) {
    ShowWindowMenu(mapToGlobal(QPoint(0, 0)));
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void DialogWindow::paintEvent(QPaintEvent* event) {
  owner_.HandleMessage(WM_PAINT, 0, 0);
  QDialog::paintEvent(event);
}

void DialogWindow::ShowWindowMenu(const QPoint& global_pos) {
  // One window menu at a time, however many ways asked for it.
  if (window_menu_ == nullptr || QApplication::activePopupWidget() != nullptr) {
    return;
  }
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setAccessibleName(QStringLiteral("Window menu"));
  for (const CMenu::Item& item : window_menu_->Items()) {
    if ((item.flags & MF_SEPARATOR) != 0) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(ToQString(item.text.str()));
    const UINT_PTR id = item.id;
    connect(action, &QAction::triggered, this,
            [this, id] { owner_.HandleMessage(WM_SYSCOMMAND, static_cast<WPARAM>(id), 0); });
  }
  menu->popup(global_pos);
}

ListViewWidget::ListViewWidget(QWidget* parent) : QTableWidget(parent) {
  setEditTriggers(NoEditTriggers);
  // Tab moves on to the next control, as in any dialog, not from cell to cell.
  setTabKeyNavigation(false);
  setWordWrap(false);
  setSelectionMode(ExtendedSelection);
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  horizontalHeader()->setStretchLastSection(false);
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setMinimumSectionSize(0);
}

QString ListViewWidget::RowsAsText() const {
  const auto text_of = [](const QTableWidgetItem* item) {
    return item != nullptr ? item->text() : QString();
  };
  QStringList titles;
  for (int column = 0; column < columnCount(); ++column) {
    titles.append(text_of(horizontalHeaderItem(column)));
  }
  QString text = titles.join(u'\t') + u'\n';

  std::vector<int> rows;
  for (int row = 0; row < rowCount(); ++row) {
    if (selectionModel()->rowIntersectsSelection(row, rootIndex())) {
      rows.push_back(row);
    }
  }
  if (rows.empty()) {
    for (int row = 0; row < rowCount(); ++row) {
      rows.push_back(row);
    }
  }
  for (const int row : rows) {
    QStringList cells;
    for (int column = 0; column < columnCount(); ++column) {
      cells.append(text_of(item(row, column)));
    }
    text += cells.join(u'\t') + u'\n';
  }
  return text;
}

void ListViewWidget::CopyRows() const {
  QGuiApplication::clipboard()->setText(RowsAsText());
}

bool ListViewWidget::event(QEvent* event) {
  // A right click on the header, or the context-menu key, reaches the list
  // here; a scroll area lets both go on to the dialog, whose window menu
  // belongs to its background.
  if (event->type() == QEvent::ContextMenu) {
    contextMenuEvent(static_cast<QContextMenuEvent*>(event));
    return true;
  }
  return QTableWidget::event(event);
}

void ListViewWidget::contextMenuEvent(QContextMenuEvent* event) {
  ShowCopyMenu(event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                           : KeyboardMenuPosition());
  event->accept();
}

void ListViewWidget::keyPressEvent(QKeyEvent* event) {
  // The view's own Copy takes the current cell alone.
  if (event->matches(QKeySequence::Copy)) {
    CopyRows();
    event->accept();
    return;
  }
  // Not every platform turns these keys into a context-menu event; left to
  // the view they would open the dialog's window menu.
  if (event->key() == Qt::Key_Menu ||
      (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
    ShowCopyMenu(KeyboardMenuPosition());
    event->accept();
    return;
  }
  QTableWidget::keyPressEvent(event);
}

QPoint ListViewWidget::KeyboardMenuPosition() const {
  // Under the current row, or at the top of the rows when there is none.
  const QRect current = visualRect(currentIndex());
  return viewport()->mapToGlobal(current.isValid() ? current.bottomLeft() : QPoint(0, 0));
}

void ListViewWidget::ShowCopyMenu(const QPoint& global_pos) {
  // One menu at a time, however many ways asked for it.
  if (QApplication::activePopupWidget() != nullptr) {
    return;
  }
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setAccessibleName(QStringLiteral("Results menu"));
  QAction* copy = menu->addAction(QStringLiteral("&Copy"));
  // Shown beside the item; the list's own key handling does the copying.
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetShortcut);
  connect(copy, &QAction::triggered, this, [this] { CopyRows(); });
  menu->popup(global_pos);
}

void ListViewWidget::ApplyStyles(DWORD style, DWORD ex_style) {
  setProperty(kListExStyle, static_cast<uint>(ex_style));
  // Only the report view draws anything; the other views never show rows here.
  horizontalHeader()->setVisible((style & LVS_TYPEMASK) == LVS_REPORT);
  setShowGrid((ex_style & LVS_EX_GRIDLINES) != 0);
  setSelectionBehavior((ex_style & LVS_EX_FULLROWSELECT) != 0 ? SelectRows : SelectItems);
  setFrameShape((style & WS_BORDER) != 0 ? QFrame::StyledPanel : QFrame::NoFrame);
}

void SetWidgetText(QWidget* widget, const QString& text) {
  if (widget->isWindow()) {
    widget->setWindowTitle(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(text);
  } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    group->setTitle(text);
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    // A text written again unchanged is left alone: rewriting it lays the
    // text out and repaints it for nothing, and a display exchange rewrites
    // every field while a request's reply is on its way.
    if (label->text() != text)
      label->setText(text);
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    if (edit->text() != text)
      edit->setText(text);
  }
}

QString WidgetText(const QWidget* widget) {
  if (widget->isWindow()) {
    return widget->windowTitle();
  }
  if (auto* button = qobject_cast<const QAbstractButton*>(widget)) {
    return button->text();
  }
  if (auto* group = qobject_cast<const QGroupBox*>(widget)) {
    return group->title();
  }
  if (auto* label = qobject_cast<const QLabel*>(widget)) {
    return label->text();
  }
  if (auto* edit = qobject_cast<const QLineEdit*>(widget)) {
    return edit->text();
  }
  return {};
}

QIcon ToQIcon(HICON icon) {
  QIcon result;
  if (icon != nullptr) {
    for (std::string_view image : icon->images) {
      result.addFile(QString::fromUtf8(image.data(), static_cast<qsizetype>(image.size())));
    }
  }
  return result;
}

}  // namespace pendrake
