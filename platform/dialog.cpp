#include "platform/dialog.h"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTimer>

#include "platform/ipv4_address_edit.h"
#include "platform/menu.h"
#include "platform/qt_widgets.h"
#include "platform/resource_module.h"

namespace pendrake {

namespace {

// Dialogs whose modal loop runs, innermost last.
std::vector<CDialogEx*> g_modal_dialogs;
ModalDialogObserver* g_observer = nullptr;

// The smallest size at which the dialog font stays comfortable to read.
constexpr qreal kMinimumPointSize = 9.0;
// The template point size that stands for the desktop's normal size.
constexpr qreal kShellFontPointSize = 8.0;

// "MS Shell Dlg" is no font but the system's dialog font; its 8 points are
// the normal dialog size there. Here that is the desktop's own UI font at the
// desktop's size, never below kMinimumPointSize; other sizes scale from it.
QFont DialogFont(const DialogTemplate& dialog) {
  QFont font = QApplication::font();
  const qreal desktop_size = std::max(font.pointSizeF(), kMinimumPointSize);
  const qreal wanted = dialog.point_size > 0 ? dialog.point_size : kShellFontPointSize;
  font.setPointSizeF(desktop_size * wanted / kShellFontPointSize);
  font.setWeight(dialog.weight > 0 ? static_cast<QFont::Weight>(dialog.weight) : QFont::Normal);
  font.setItalic(dialog.italic);
  return font;
}

dialog_units::BaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  return dialog_units::FromFontMetrics(
      metrics.horizontalAdvance(QString::fromLatin1(dialog_units::kAverageWidthSample)),
      metrics.height());
}

QRect ToPixels(const DialogItemTemplate& item, dialog_units::BaseUnits base) {
  return QRect(dialog_units::ToPixelsX(item.x, base), dialog_units::ToPixelsY(item.y, base),
               dialog_units::ToPixelsX(item.cx, base), dialog_units::ToPixelsY(item.cy, base));
}

QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QString WithoutAccessKeyMarks(QString text) {
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(u'&');
  text.replace(u'\x01', u'&');
  return text;
}

struct MadeControl {
  const DialogItemTemplate* item;
  QWidget* widget;
};

bool IsLabel(const DialogItemTemplate& item) {
  return item.window_class == kStaticClass && (item.style & SS_TYPEMASK) != SS_ICON;
}

bool IsGroupBox(const DialogItemTemplate& item) {
  return item.window_class == kButtonClass && (item.style & BS_TYPEMASK) == BS_GROUPBOX;
}

bool TakesInput(const DialogItemTemplate& item) {
  return item.window_class == kEditClass || item.window_class == kIpAddressClass ||
         item.window_class == kListViewClass;
}

// Dialog templates do not say which text labels which field; assistive tools
// need it. A field's label is the nearest static text to its left on the same
// line; a field with none takes the caption of the group box around it.
void NameFieldsByTheirLabels(const std::vector<MadeControl>& controls) {
  for (const MadeControl& field : controls) {
    if (!TakesInput(*field.item)) {
      continue;
    }
    const DialogItemTemplate& f = *field.item;
    const MadeControl* label = nullptr;
    for (const MadeControl& candidate : controls) {
      const DialogItemTemplate& c = *candidate.item;
      const bool left_of_field = c.x + c.cx <= f.x;
      const bool same_line = c.y < f.y + f.cy && f.y < c.y + c.cy;
      if (IsLabel(c) && left_of_field && same_line &&
          (label == nullptr || c.x + c.cx > label->item->x + label->item->cx)) {
        label = &candidate;
      }
    }
    if (label != nullptr) {
      field.widget->setAccessibleName(WithoutAccessKeyMarks(ToQString(label->item->text)));
      static_cast<QLabel*>(label->widget)->setBuddy(field.widget);
      continue;
    }
    const MadeControl* group = nullptr;
    for (const MadeControl& candidate : controls) {
      const DialogItemTemplate& g = *candidate.item;
      const bool around =
          g.x <= f.x && g.y <= f.y && f.x + f.cx <= g.x + g.cx && f.y + f.cy <= g.y + g.cy;
      if (IsGroupBox(g) && around &&
          (group == nullptr || g.cx * g.cy < group->item->cx * group->item->cy)) {
        group = &candidate;
      }
    }
    if (group != nullptr) {
      field.widget->setAccessibleName(WithoutAccessKeyMarks(ToQString(group->item->text)));
    }
  }
}

// A template's label widths were chosen for the template's font. Where the
// desktop font draws a label wider, the label grows to the right into free
// space, never past the next control on its line, instead of clipping its text.
void WidenClippedLabels(const std::vector<MadeControl>& controls, int dialog_width) {
  constexpr int kGap = 2;
  for (const MadeControl& made : controls) {
    if (!IsLabel(*made.item)) {
      continue;
    }
    auto* label = static_cast<QLabel*>(made.widget);
    const QRect rect = label->geometry();
    const int needed = label->fontMetrics().horizontalAdvance(label->text()) + kGap;
    if (label->wordWrap() || needed <= rect.width()) {
      continue;
    }
    int limit = dialog_width;
    for (const MadeControl& other : controls) {
      const QRect r = other.widget->geometry();
      const bool same_line = r.top() < rect.bottom() && rect.top() < r.bottom();
      if (&other != &made && !IsGroupBox(*other.item) && same_line && r.left() >= rect.right()) {
        limit = std::min(limit, r.left() - kGap);
      }
    }
    label->resize(std::max(rect.width(), std::min(needed, limit - rect.left())), rect.height());
  }
}

}  // namespace

struct CDialogEx::Run {
  QEventLoop loop;
};

CDialogEx::CDialogEx(UINT template_id, CWnd* parent) : template_id_(template_id), parent_(parent) {}

CDialogEx::~CDialogEx() {
  DestroyWindow();
}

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
  modal_result_ = 0;
  end_requested_ = false;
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
    QTimer::singleShot(0, window, [this] {
      if (g_observer != nullptr && IsRunningModal()) {
        g_observer->OnModalLoopStarted(*this);
      }
    });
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
  if (run_ != nullptr) {
    run_->loop.exit(0);
  }
}

bool CDialogEx::IsRunningModal() const {
  return run_ != nullptr && !end_requested_;
}

void CDialogEx::FocusFirstTabStop() {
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
  window->setProperty(widget_info::kExStyle, static_cast<uint>(dialog->ex_style));
  window->setWindowModality(Qt::ApplicationModal);
  window->setWindowTitle(ToQString(dialog->caption));
  window->setFont(DialogFont(*dialog));
  base_units_ = BaseUnitsOf(window->font());
  // The template gives the client area; no sizing border, so it never changes.
  window->setFixedSize(dialog_units::ToPixelsX(dialog->cx, base_units_),
                       dialog_units::ToPixelsY(dialog->cy, base_units_));
  auto* menu_key = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), window);
  QObject::connect(menu_key, &QShortcut::activated, window,
                   [window] { window->ShowWindowMenu(window->mapToGlobal(QPoint(0, 0))); });

  bool default_button_chosen = false;
  std::vector<MadeControl> made;
  for (const DialogItemTemplate& item : dialog->items) {
    QWidget* control = nullptr;
    const QString text = ToQString(item.text);
    const int id = item.id;
    if (item.window_class == kButtonClass) {
      const DWORD type = item.style & BS_TYPEMASK;
      if (type == BS_GROUPBOX) {
        control = new QGroupBox(text, window);
      } else {
        QAbstractButton* button = nullptr;
        if (type == BS_AUTOCHECKBOX) {
          button = new QCheckBox(text, window);
          // A click, the space bar and an assistive tool's Toggle all change
          // the mark, but Toggle emits no clicked: the change of the mark is
          // the box's command, unless the program made it.
          QObject::connect(button, &QAbstractButton::toggled, window, [this, id] {
            if (!ProgramWrite::InProgress()) {
              HandleMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0);
            }
          });
        } else {
          auto* push = new QPushButton(text, window);
          push->setAutoDefault(true);
          if (type == BS_DEFPUSHBUTTON && !default_button_chosen) {
            push->setDefault(true);
            default_button_chosen = true;
          }
          // Mouse, keyboard, the default button's Enter and an assistive
          // tool's Press all end in a click.
          QObject::connect(push, &QAbstractButton::clicked, window, [this, id] {
            HandleMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0);
          });
          button = push;
        }
        control = button;
      }
    } else if (item.window_class == kStaticClass) {
      auto* label = new QLabel(window);
      if ((item.style & SS_TYPEMASK) == SS_ICON) {
        // An icon static takes the size of a large icon, whatever the template says.
        const int size = window->style()->pixelMetric(QStyle::PM_LargeIconSize);
        label->setPixmap(ToQIcon(AfxLoadIcon(item.text_resource)).pixmap(size, size));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      } else {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // A static of two lines or more wraps its text; a one-line static never does.
        label->setWordWrap(item.cy >= 16);
      }
      control = label;
    } else if (item.window_class == kEditClass) {
      auto* edit = new QLineEdit(text, window);
      edit->setFrame((item.style & WS_BORDER) != 0);
      control = edit;
    } else if (item.window_class == kIpAddressClass) {
      control = new Ipv4AddressEdit(window);
    } else if (item.window_class == kListViewClass) {
      auto* list = new ListViewWidget(window);
      list->ApplyStyles(item.style, 0);
      control = list;
    } else {
      qFatal("dialog %u: unknown control class", template_id_);
    }

    control->setProperty(widget_info::kId, id);
    control->setProperty(widget_info::kStyle, static_cast<uint>(item.style));
    control->setProperty(widget_info::kExStyle, static_cast<uint>(item.ex_style));
    control->setGeometry(ToPixels(item, base_units_));
    if ((item.style & SS_TYPEMASK) == SS_ICON && item.window_class == kStaticClass) {
      const int size = window->style()->pixelMetric(QStyle::PM_LargeIconSize);
      control->resize(size, size);
    }
    if ((item.style & WS_TABSTOP) != 0) {
      control->setFocusPolicy(Qt::StrongFocus);
    } else if (control->focusPolicy() != Qt::NoFocus) {
      control->setFocusPolicy(Qt::ClickFocus);
    }
    control->setEnabled((item.style & WS_DISABLED) == 0);
    control->setVisible((item.style & WS_VISIBLE) != 0);
    made.push_back(MadeControl{&item, control});
  }
  NameFieldsByTheirLabels(made);
  WidenClippedLabels(made, window->width());
  AttachOwnedWindow(window, std::move(window_menu));
  return true;
}

ModalDialogObserver*& ModalDialogObserverSlot() {
  return g_observer;
}

}  // namespace pendrake
