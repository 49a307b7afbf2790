// CPendrakeApp: the application. Its start-up prepares the sockets, runs the
// main dialog as the program's only window and lets the program end when the
// dialog has closed.
#pragma once

#include "ui/win_app.h"

namespace pendrake {

class CPendrakeApp : public CWinApp {
 public:
  CPendrakeApp();

  // Always FALSE: the program ends when the main dialog has closed, so no
  // application-wide event loop is ever entered.
  BOOL InitInstance() override;
};

}  // namespace pendrake
