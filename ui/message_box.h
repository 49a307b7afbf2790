// Modal message boxes. Every box goes through one replaceable presenter: the
// real one shows a Qt message box and runs its nested event loop (timers and
// socket notifications go on being handled under it); tests install one that
// records the box and dismisses it at once.
#pragma once

#include "system/scoped_replacement.h"
#include "ui/window_text.h"
#include "ui/window_types.h"

namespace pendrake {

// Buttons and icons; the program only ever asks for an OK button.
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
inline constexpr UINT MB_ICONMASK = 0x000000F0;

class MessageBoxPresenter {
 public:
  virtual ~MessageBoxPresenter() = default;
  // Shows `text` under `caption` with the icon that `type` names, returns when
  // the user has dismissed it, and gives the button that dismissed it (IDOK).
  virtual int Show(const CString& text, const CString& caption, UINT type) = 0;
};

// The installed presenter: Qt's message boxes unless a replacement is alive.
MessageBoxPresenter*& MessageBoxPresenterSlot();
// Installs a presenter for the lifetime of this object.
using ScopedMessageBoxPresenter = ScopedReplacement<MessageBoxPresenter, MessageBoxPresenterSlot>;

// A modal box with `text`, an OK button and the icon of `type` (none for
// MB_OK alone), captioned with the application's name. Returns IDOK. The help
// id is accepted for the callers' sake; there is no help.
int AfxMessageBox(const CString& text, UINT type = MB_OK, UINT help_id = 0);
// The same with string `prompt_id` of the resources as the text.
int AfxMessageBox(UINT prompt_id, UINT type = MB_OK, UINT help_id = static_cast<UINT>(-1));

}  // namespace pendrake
