// The dialog data exchange: DoDataExchange calls the DDX_ operations in a
// fixed order, and UpdateData runs it in one of two directions. Display
// (save_and_validate FALSE) writes members into controls; save reads the
// controls into members and checks them. A check that fails shows its message
// and calls Fail, which ends the exchange at once with the focus on the
// control exchanged last (its text selected when it is an edit field);
// UpdateData then gives FALSE.
#pragma once

#include <optional>
#include <string_view>

#include "ui/window_text.h"
#include "ui/window_types.h"

class QWidget;

namespace pendrake {

class CWnd;

// What Fail throws and UpdateData catches; nothing else sees it.
struct DataExchangeFailure {};

class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL save_and_validate);

  // Nonzero in the save direction (controls to members), zero in the display direction.
  const BOOL m_bSaveAndValidate;

  // The dialog's control `id`, which becomes the control exchanged last.
  // A missing control is a fault of the template or the code: it stops the program.
  QWidget* PrepareCtrl(int id);
  // The same for an edit field, whose text Fail selects.
  QWidget* PrepareEditCtrl(int id);

  // Abandons the exchange: focus to the control exchanged last, its whole
  // text selected if it is an edit field. Does not return.
  [[noreturn]] void Fail();

 private:
  CWnd* const dialog_;
  int last_control_ = 0;
  bool last_is_edit_ = false;
};

// Text of a static, edit or button: display sets it, save reads it.
void DDX_Text(CDataExchange* pDX, int id, CString& value);
// An integer in an edit field: display writes it in decimal; save reads it
// (ParseDialogInteger) or, when the text is no integer, says so, fails, and
// leaves `value` as it was.
void DDX_Text(CDataExchange* pDX, int id, int& value);
// A check box: display sets the mark from `value` (0 clear, otherwise set);
// save stores 0 or 1.
void DDX_Check(CDataExchange* pDX, int id, BOOL& value);
// The IPv4 address field, first octet in bits 31..24. Save takes only a whole
// address: with a part left blank (or a text no typist could enter) it says
// so, fails, and leaves `value` as it was, since the field's address would
// then be another than the one shown.
void DDX_IPAddress(CDataExchange* pDX, int id, DWORD& value);
// Binds `control` to the dialog's control `id` at the first exchange; later
// exchanges leave it bound.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
// Save direction only: a value outside min..max is reported and fails the
// exchange at the control exchanged last.
void DDV_MinMaxInt(CDataExchange* pDX, int value, int min_value, int max_value);

// The ways of writing an integer that a count field accepts: blanks around it,
// an optional sign, decimal digits, a value that fits 32 bits.
std::optional<int> ParseDialogInteger(std::u16string_view text);

// The window layer's own messages for a count that is not an integer or is out of
// range, and for an address field that holds no whole address.
CString NotAnIntegerMessage();
CString OutOfRangeMessage(int min_value, int max_value);
CString NotAnAddressMessage();

}  // namespace pendrake
