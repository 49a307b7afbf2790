#include "ui/dialog_controls.h"

#include <algorithm>
#include <vector>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "ui/ipv4_address_edit.h"
#include "ui/qt_widgets.h"
#include "ui/resource_module.h"
#include "ui/window.h"

namespace pendrake {

namespace {

QRect ToPixels(const DialogItemTemplate& item, dialog_units::BaseUnits base) {
  return QRect(dialog_units::ToPixelsX(item.x, base), dialog_units::ToPixelsY(item.y, base),
               dialog_units::ToPixelsX(item.cx, base), dialog_units::ToPixelsY(item.cy, base));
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

void SendClicked(CWnd& commands, int id) {
  commands.HandleMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0);
}

QWidget* MakeButton(const DialogItemTemplate& item, QWidget& window, CWnd& commands,
                    bool& default_button_chosen) {
  const QString text = ToQString(item.text);
  const int id = item.id;
  const DWORD type = item.style & BS_TYPEMASK;
  if (type == BS_GROUPBOX) {
    return new QGroupBox(text, &window);
  }
  if (type == BS_AUTOCHECKBOX) {
    auto* box = new QCheckBox(text, &window);
    // A click, the space bar and an assistive tool's Toggle all change the
    // mark, but Toggle emits no clicked: the change of the mark is the box's
    // command, unless the program made it.
    QObject::connect(box, &QAbstractButton::toggled, &window, [&commands, id] {
      if (!ProgramWrite::InProgress()) {
        SendClicked(commands, id);
      }
    });
    return box;
  }
  auto* push = new QPushButton(text, &window);
  push->setAutoDefault(true);
  // Of two default push buttons, the first in the template is the default.
  if (type == BS_DEFPUSHBUTTON && !default_button_chosen) {
    push->setDefault(true);
    default_button_chosen = true;
  }
  // Mouse, keyboard, the default button's Enter and an assistive tool's
  // Press all end in a click.
  QObject::connect(push, &QAbstractButton::clicked, &window,
                   [&commands, id] { SendClicked(commands, id); });
  return push;
}

QWidget* MakeStatic(const DialogItemTemplate& item, QWidget& window) {
  auto* label = new QLabel(&window);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  if ((item.style & SS_TYPEMASK) == SS_ICON) {
    // An icon static takes the size of a large icon, whatever the template says.
    const int size = window.style()->pixelMetric(QStyle::PM_LargeIconSize);
    label->setPixmap(ToQIcon(AfxLoadIcon(item.text_resource)).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
  }
  label->setTextFormat(Qt::PlainText);
  label->setText(ToQString(item.text));
  // A static of two lines or more wraps its text; a one-line static never does.
  label->setWordWrap(item.cy >= 16);
  return label;
}

QWidget* MakeControl(const DialogTemplate& dialog, const DialogItemTemplate& item, QWidget& window,
                     CWnd& commands, bool& default_button_chosen) {
  if (item.window_class == kButtonClass) {
    return MakeButton(item, window, commands, default_button_chosen);
  }
  if (item.window_class == kStaticClass) {
    return MakeStatic(item, window);
  }
  if (item.window_class == kEditClass) {
    auto* edit = new QLineEdit(ToQString(item.text), &window);
    edit->setFrame((item.style & WS_BORDER) != 0);
    return edit;
  }
  if (item.window_class == kIpAddressClass) {
    return new Ipv4AddressEdit(&window);
  }
  if (item.window_class == kListViewClass) {
    auto* list = new ListViewWidget(&window);
    list->ApplyStyles(item.style, 0);
    return list;
  }
  qFatal("dialog %u: unknown control class", dialog.id);
}

}  // namespace

void MakeTemplateControls(const DialogTemplate& dialog, QWidget& window,
                          dialog_units::BaseUnits base, CWnd& commands) {
  bool default_button_chosen = false;
  std::vector<MadeControl> made;
  for (const DialogItemTemplate& item : dialog.items) {
    QWidget* control = MakeControl(dialog, item, window, commands, default_button_chosen);
    control->setProperty(widget_info::kId, item.id);
    control->setProperty(widget_info::kStyle, static_cast<uint>(item.style));
    control->setGeometry(ToPixels(item, base));  // a fixed size (an icon's) stays
    if ((item.style & WS_TABSTOP) != 0) {
      control->setFocusPolicy(Qt::StrongFocus);
    } else if (control->focusPolicy() != Qt::NoFocus) {
      control->setFocusPolicy(Qt::ClickFocus);
    }
    control->setVisible((item.style & WS_VISIBLE) != 0);
    made.push_back(MadeControl{&item, control});
  }
  NameFieldsByTheirLabels(made);
  WidenClippedLabels(made, window.width());
}

}  // namespace pendrake
