#include "app/pendrake_app.h"

#include "dialog/pendrake_dlg.h"
#include "res/resource.h"
#include "system/network_init.h"
#include "system/window_message.h"
#include "ui/message_box.h"

namespace pendrake {

// The restart-manager registration of the class library has no counterpart
// here: a Linux session restores programs by their desktop entry.
CPendrakeApp::CPendrakeApp() = default;

BOOL CPendrakeApp::InitInstance() {
  // The common controls need no registration: the dialog's controls are Qt widgets.
  CWinApp::InitInstance();

  if (!AfxSocketInit()) {
    AfxMessageBox(IDP_SOCKETS_INIT_FAILED, MB_OK, static_cast<UINT>(-1));
    return FALSE;
  }

  // No shell manager, visual manager or registry key: the dialog has no shell
  // controls, Qt draws its controls in the desktop's style, and the program
  // stores no setting anywhere.

  CPendrakeDlg dlg;
  AfxSetMainWnd(&dlg);
  dlg.DoModal();
  // DoModal has destroyed the window, which also stopped it being the main window.
  return FALSE;
}

}  // namespace pendrake
