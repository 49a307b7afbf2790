/*
 * Runs a template-built window as a modal dialog on a nested Qt event loop. DoModal creates the
 * window, lets OnInitDialog fill it, shows it and blocks in the loop; EndDialog stores the result,
 * sets end_requested_ and leaves the loop, after which DoModal destroys the window. OK, Cancel and
 * the close command arrive as WM_COMMAND through the message map. The stack g_modal_dialogs
 * supplies an owner for dialogs opened without one.
 */
#include "ui/dialog.h"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeySequence>
#include <QShortcut>
#include <QTimer>

#include "ui/dialog_controls.h"
#include "ui/menu.h"
#include "ui/qt_widgets.h"
#include "ui/resource_module.h"

namespace pendrake {

namespace {

// Dialogs whose modal loop runs, innermost last.
std::vector<CDialogEx*> g_modal_dialogs;
ModalDialogObserver* g_observer = nullptr;

// The smallest size at which the dialog font stays comfortable to read.
constexpr qreal kMinimumPointSize = 9.0;

// Both templates ask for the system's dialog font at its normal size
// (DS_SHELLFONT): here that is the desktop's own UI font, never below
// kMinimumPointSize.
QFont DialogFont() {
  // A desktop font of 8 points becomes 9 and one of 11 stays 11; a font sized in pixels reports -1
  // and so also gets 9.
  QFont font = QApplication::font();
  font.setPointSizeF(std::max(font.pointSizeF(), kMinimumPointSize));
  return font;
}

dialog_units::BaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  return dialog_units::FromFontMetrics(
      metrics.horizontalAdvance(QString::fromLatin1(dialog_units::kAverageWidthSample)),
      metrics.height());
}

}  // namespace

struct CDialogEx::Run {
  QEventLoop loop;
};

CDialogEx::CDialogEx(UINT template_id, CWnd* parent) : template_id_(template_id), parent_(parent) {}

CDialogEx::~CDialogEx() {
  DestroyWindow();
}

// The rows hold pointers to virtual members, so an override of OnOK or OnCancel runs without a row
// of its own.
const MessageMap* CDialogEx::GetThisMessageMap() {
  using Rows = MessageMapRows<CDialogEx>;
  static constexpr MessageMapEntry kEntries[] = {
      Rows::Clicked<IDOK, &CDialogEx::OnOK>(),
      Rows::Clicked<IDCANCEL, &CDialogEx::OnCancel>(),
  };
  static constexpr MessageMap kMap{&CWnd::GetThisMessageMap, kEntries};
  return &kMap;
}

const MessageMap* CDialogEx::GetMessageMap() const {
  return GetThisMessageMap();
}

BOOL CDialogEx::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialogEx::OnOK() {
  if (!UpdateData(TRUE)) {
    return;
  }
  EndDialog(IDOK);
}

void CDialogEx::OnCancel() {
  EndDialog(IDCANCEL);
}

LRESULT CDialogEx::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_SYSCOMMAND || GetSafeQWidget() == nullptr) {
    return CWnd::DefWindowProc(message, wParam, lParam);
  }
  // The low four bits of a system command are reserved for the system, so they are masked off
  // before comparing: 0xF063 gives 0xF060.
  switch (static_cast<UINT>(wParam) & 0xFFF0) {
    case SC_MINIMIZE:
      GetSafeQWidget()->showMinimized();
      break;
    case SC_RESTORE:
      GetSafeQWidget()->showNormal();
      break;
    case SC_CLOSE:
      HandleMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(IDCANCEL), BN_CLICKED), 0);
      break;
    default:
      break;
  }
  return 0;
}

INT_PTR CDialogEx::DoModal() {
  if (QApplication::instance() == nullptr || IsWindow() || !CreateFromTemplate()) {
    return -1;
  }
  // Reset before OnInitDialog, which may already call EndDialog; a later reset would lose that
  // result.
  modal_result_ = 0;
  end_requested_ = false;
  // Pushed after CreateFromTemplate, so the dialog cannot be picked as its own owner, and before
  // OnInitDialog, so that a dialog opened there without a parent is owned by this one.
  g_modal_dialogs.push_back(this);
  const BOOL focus_first = OnInitDialog();
  if (!end_requested_ && IsWindow()) {
    QWidget* window = GetSafeQWidget();
    window->show();
    if (focus_first) {
      FocusFirstTabStop();
    }
    Run run;
    run_ = &run;
    // A zero timer fires only once events are processed, so the observer is called from inside the
    // loop. With the window as context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, window, [this] {
      if (g_observer != nullptr && IsRunningModal()) {
        g_observer->OnModalLoopStarted(*this);
      }
    });
    // Showing or focusing may run handlers that call EndDialog. QEventLoop forgets an exit
    // requested before exec, so entering the loop then would leave a hidden dialog waiting.
    if (!end_requested_) {
      run.loop.exec(QEventLoop::DialogExec);
    }
    run_ = nullptr;
  }
  g_modal_dialogs.erase(std::find(g_modal_dialogs.begin(), g_modal_dialogs.end(), this));
  DestroyWindow();
  return modal_result_;
}

void CDialogEx::EndDialog(int result) {
  modal_result_ = result;
  end_requested_ = true;
  if (QWidget* window = GetSafeQWidget()) {
    window->hide();
  }
  // Null while OnInitDialog runs; DoModal then sees end_requested_ and skips the loop. If a nested
  // dialog is running, this loop returns only after the inner one has ended.
  if (run_ != nullptr) {
    run_->loop.exit(0);
  }
}

bool CDialogEx::IsRunningModal() const {
  return run_ != nullptr && !end_requested_;
}

void CDialogEx::FocusFirstTabStop() {
  // Children are listed in creation order, which is the template's tab order.
  for (QObject* child : GetSafeQWidget()->children()) {
    auto* control = qobject_cast<QWidget*>(child);
    if (control != nullptr && control->property(widget_info::kStyle).isValid() &&
        (widget_info::Style(control) & WS_TABSTOP) != 0 && control->isEnabled() &&
        !control->isHidden()) {
      control->setFocus(Qt::TabFocusReason);
      return;
    }
  }
}

bool CDialogEx::CreateFromTemplate() {
  const DialogTemplate* dialog = AfxFindDialogTemplate(template_id_);
  if (dialog == nullptr) {
    return false;
  }
  QWidget* owner = parent_ != nullptr ? parent_->GetSafeQWidget() : nullptr;
  if (owner == nullptr && !g_modal_dialogs.empty()) {
    owner = g_modal_dialogs.back()->GetSafeQWidget();
  }

  std::unique_ptr<CMenu> window_menu;
  if ((dialog->style & WS_SYSMENU) != 0) {
    window_menu = std::make_unique<CMenu>();
    if ((dialog->style & WS_MINIMIZEBOX) != 0) {
      window_menu->AppendMenuW(MF_STRING, SC_MINIMIZE, u"Mi&nimize");
    }
    window_menu->AppendMenuW(MF_STRING, SC_CLOSE, u"&Close");
  }

  // A window of its own in the task bar, or a dialog that stays over its owner.
  Qt::WindowFlags flags = (dialog->ex_style & WS_EX_APPWINDOW) != 0 ? Qt::Window : Qt::Dialog;
  flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if ((dialog->style & WS_SYSMENU) != 0) {
    flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  }
  if ((dialog->style & WS_MINIMIZEBOX) != 0) {
    flags |= Qt::WindowMinimizeButtonHint;
  }
  auto* window = new DialogWindow(*this, window_menu.get(), owner, flags);
  window->setProperty(widget_info::kStyle, static_cast<uint>(dialog->style));
  window->setWindowModality(Qt::ApplicationModal);
  window->setWindowTitle(ToQString(dialog->caption));
  // Set before the controls are made, so that they inherit it and the base units match the font
  // they draw with.
  window->setFont(DialogFont());
  base_units_ = BaseUnitsOf(window->font());
  // The template gives the client area; no sizing border, so it never changes.
  window->setFixedSize(dialog_units::ToPixelsX(dialog->cx, base_units_),
                       dialog_units::ToPixelsY(dialog->cy, base_units_));
  auto* menu_key = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), window);
  QObject::connect(menu_key, &QShortcut::activated, window,
                   [window] { window->ShowWindowMenu(window->mapToGlobal(QPoint(0, 0))); });

  MakeTemplateControls(*dialog, *window, base_units_, *this);
  // Moving the unique_ptr leaves the CMenu at the same address, so the raw pointer given to
  // DialogWindow still points to it.
  AttachOwnedWindow(window, std::move(window_menu));
  return true;
}

ModalDialogObserver*& ModalDialogObserverSlot() {
  return g_observer;
}

}  // namespace pendrake
