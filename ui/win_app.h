// CWinApp: the application object. The program defines one global object of
// a class derived from it; its entry, AfxWinMain, makes the Qt application,
// calls InitInstance, runs an application-wide event loop only if
// InitInstance asks for one, and calls ExitInstance.
#pragma once

#include <memory>

#include "ui/window_types.h"

class QApplication;

namespace pendrake {

class CWinApp {
 public:
  // Registers this object as the application (AfxGetApp).
  CWinApp();
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // The program's start-up. TRUE runs the application's event loop until
  // the program quits; FALSE ends the program once it returns.
  virtual BOOL InitInstance();
  // Gives the process's exit status.
  virtual int ExitInstance();

 private:
  friend int AfxWinMain(int argc, char** argv);
  int Run(int argc, char** argv);

  int argc_ = 0;  // QApplication keeps a reference to it
  std::unique_ptr<QApplication> qt_app_;
};

// The application object, or null when none exists.
CWinApp* AfxGetApp();

// The program's entry: main() hands over to it. Without a display it prints
// what to do and returns 1 instead of letting Qt abort.
int AfxWinMain(int argc, char** argv);

}  // namespace pendrake
