// CDialogEx: a modal dialog built from a template of the installed resources.
//
// DoModal makes the window and its controls from the template (dialog units
// turned into pixels through the dialog font's metrics), calls OnInitDialog,
// shows the window and runs a nested event loop until EndDialog; then it
// destroys the window (WM_DESTROY) and gives EndDialog's result. While it
// runs, every other window of the program is blocked for input, but timers
// and socket notifications go on being handled.
//
// The window layer's defaults: OK (IDOK, also Enter) runs UpdateData(TRUE) and
// ends with IDOK only when it succeeded; Cancel (IDCANCEL, also Escape) ends
// with IDCANCEL without any exchange; the close box sends WM_SYSCOMMAND
// SC_CLOSE, whose default handling is Cancel. A right click on the dialog's
// background, the context-menu key or Alt+Space opens the window menu
// (Minimize where the template allows it, Close, and whatever OnInitDialog
// appends); each item sends WM_SYSCOMMAND with its id.
#pragma once

#include "system/scoped_replacement.h"
#include "ui/dialog_units.h"
#include "ui/window.h"
#include "ui/window_types.h"

namespace pendrake {

class CDialogEx : public CWnd {
 public:
  // Nothing is made until DoModal. Without a parent, the dialog's owner is
  // the innermost dialog running modally, if any.
  explicit CDialogEx(UINT template_id, CWnd* parent = nullptr);
  ~CDialogEx() override;

  // Runs the dialog modally; gives the result passed to EndDialog, or -1 when
  // the template is missing.
  INT_PTR DoModal();
  // Ends the modal run with `result` (also when called from OnInitDialog).
  void EndDialog(int result);

  UINT GetTemplateId() const { return template_id_; }
  // True from the start of the modal loop until EndDialog.
  bool IsRunningModal() const;
  // The dialog font's base units; meaningful while the window exists.
  dialog_units::BaseUnits GetDialogBaseUnits() const { return base_units_; }

 protected:
  static const MessageMap* GetThisMessageMap();
  const MessageMap* GetMessageMap() const override;

  // Called once the window and its controls exist, before the window shows.
  // The base runs UpdateData(FALSE). TRUE puts the focus on the first control
  // in tab order.
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();

  // System commands: minimize, restore and close (as Cancel).
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  struct Run;
  bool CreateFromTemplate();
  void FocusFirstTabStop();

  UINT template_id_;
  CWnd* parent_;
  dialog_units::BaseUnits base_units_{};
  int modal_result_ = 0;
  bool end_requested_ = false;
  Run* run_ = nullptr;
};

// Told each time a dialog's modal loop has started, from inside that loop.
// Tests and tools use it to act on a dialog that DoModal is running.
class ModalDialogObserver {
 public:
  virtual ~ModalDialogObserver() = default;
  virtual void OnModalLoopStarted(CDialogEx& dialog) = 0;
};

// The installed observer, or null.
ModalDialogObserver*& ModalDialogObserverSlot();
// Installs an observer for the lifetime of this object; the innermost one is told.
using ScopedModalDialogObserver = ScopedReplacement<ModalDialogObserver, ModalDialogObserverSlot>;

}  // namespace pendrake
