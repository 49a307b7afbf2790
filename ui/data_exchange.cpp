/*
 * Carries values between controls and dialog members. Each operation first obtains its widget
 * through PrepareCtrl or PrepareEditCtrl, which also records it as the place where Fail puts the
 * focus. Failure travels as an exception, so operations after a failed one do not run, while
 * members stored before it keep their new values.
 */
#include "ui/data_exchange.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QWidget>

#include "ui/ipv4_address_edit.h"
#include "ui/message_box.h"
#include "ui/qt_widgets.h"
#include "ui/window.h"

namespace pendrake {

CDataExchange::CDataExchange(CWnd* dialog, BOOL save_and_validate)
    : m_bSaveAndValidate(save_and_validate), dialog_(dialog) {}

QWidget* CDataExchange::PrepareCtrl(int id) {
  QWidget* control = widget_info::FindControl(dialog_->GetSafeQWidget(), id);
  if (control == nullptr) {
    qFatal("data exchange: the dialog has no control %d", id);
  }
  last_control_ = id;
  last_is_edit_ = false;
  return control;
}

QWidget* CDataExchange::PrepareEditCtrl(int id) {
  QWidget* control = PrepareCtrl(id);
  // Set after PrepareCtrl, which clears the flag.
  last_is_edit_ = true;
  return control;
}

void CDataExchange::Fail() {
  QWidget* control = widget_info::FindControl(dialog_->GetSafeQWidget(), last_control_);
  if (control != nullptr) {
    control->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(control); edit != nullptr && last_is_edit_) {
      edit->selectAll();
    }
  }
  throw DataExchangeFailure{};
}

void DDX_Text(CDataExchange* pDX, int id, CString& value) {
  QWidget* control = pDX->PrepareEditCtrl(id);
  if (pDX->m_bSaveAndValidate) {
    value = CString(WidgetText(control).toStdU16String());
  } else {
    SetWidgetText(control, QString::fromStdU16String(value.str()));
  }
}

void DDX_Text(CDataExchange* pDX, int id, int& value) {
  QWidget* control = pDX->PrepareEditCtrl(id);
  if (!pDX->m_bSaveAndValidate) {
    SetWidgetText(control, QString::number(value));
    return;
  }
  const std::optional<int> read = ParseDialogInteger(WidgetText(control).toStdU16String());
  if (!read) {
    // The message comes first because Fail throws; that throw also keeps an empty `read` from
    // being dereferenced below.
    AfxMessageBox(NotAnIntegerMessage(), MB_ICONERROR);
    pDX->Fail();
  }
  value = *read;
}

void DDX_Check(CDataExchange* pDX, int id, BOOL& value) {
  auto* button = qobject_cast<QAbstractButton*>(pDX->PrepareCtrl(id));
  if (button == nullptr) {
    return;
  }
  if (pDX->m_bSaveAndValidate) {
    value = button->isChecked() ? 1 : 0;
  } else {
    // Setting the mark is no click: the box's command handler does not run.
    const ProgramWrite own_write;
    // setChecked emits toggled before it returns, and the check box's handler tests
    // ProgramWrite::InProgress, so own_write must still be alive here.
    button->setChecked(value != 0);
  }
}

void DDX_IPAddress(CDataExchange* pDX, int id, DWORD& value) {
  auto* field = dynamic_cast<Ipv4AddressEdit*>(pDX->PrepareEditCtrl(id));
  if (field == nullptr) {
    return;
  }
  if (pDX->m_bSaveAndValidate) {
    if (ClassifyIpv4Text(field->text().toStdU16String()) != Ipv4TextState::kAcceptable) {
      AfxMessageBox(NotAnAddressMessage(), MB_ICONERROR);
      pDX->Fail();
    }
    value = field->address();
  } else {
    field->SetAddress(value);
  }
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
  QWidget* widget = pDX->PrepareCtrl(id);
  if (!control.IsWindow()) {
    control.AttachControl(widget);
  }
}

// Belongs right after the DDX_Text of the same field, because Fail goes to whichever control was
// prepared last. Both bounds are themselves allowed. DDX_Text has already stored the number, so
// the member keeps an out-of-range value after a failure.
void DDV_MinMaxInt(CDataExchange* pDX, int value, int min_value, int max_value) {
  if (!pDX->m_bSaveAndValidate) {
    return;
  }
  if (value < min_value || value > max_value) {
    AfxMessageBox(OutOfRangeMessage(min_value, max_value), MB_ICONERROR);
    pDX->Fail();
  }
}

// Strips outer blanks, takes at most one sign, then accumulates digits: " -12 " becomes "-12",
// then magnitude 12, then -12. A second sign or an inner blank, as in "+-5" or "- 5", fails as a
// non-digit.
std::optional<int> ParseDialogInteger(std::u16string_view text) {
  const auto is_blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  while (!text.empty() && is_blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_blank(text.back())) {
    text.remove_suffix(1);
  }
  bool negative = false;
  if (!text.empty() && (text.front() == u'+' || text.front() == u'-')) {
    negative = text.front() == u'-';
    text.remove_prefix(1);
  }
  // Catches blank text and a lone sign, which would otherwise come out as 0.
  if (text.empty()) {
    return std::nullopt;
  }
  long long magnitude = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') {
      return std::nullopt;
    }
    magnitude = magnitude * 10 + (c - u'0');
    // Checked after each digit, so magnitude cannot overflow however long the text is. 2147483648
    // itself passes because -2147483648 is a valid int; the test after the loop rejects it without
    // a minus sign.
    if (magnitude > 2147483648LL) {
      return std::nullopt;
    }
  }
  const long long value = negative ? -magnitude : magnitude;
  if (value > 2147483647LL) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

CString NotAnIntegerMessage() {
  return CString(u"Please enter a whole number.");
}

CString OutOfRangeMessage(int min_value, int max_value) {
  CString text;
  text.Format("Please enter a whole number from %d to %d.", min_value, max_value);
  return text;
}

CString NotAnAddressMessage() {
  return CString(u"Please enter an IPv4 address: four numbers from 0 to 255, separated by dots.");
}

}  // namespace pendrake
