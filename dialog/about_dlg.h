// The About box: the program's icon, name and version, opened from the main
// dialog's window menu. Everything it does is the dialog base's.
#pragma once

#include "res/resource.h"
#include "ui/dialog.h"

namespace pendrake {

class CAboutDlg : public CDialogEx {
 public:
  CAboutDlg();
  ~CAboutDlg() override;

  enum { IDD = IDD_ABOUTBOX };

 protected:
  static const MessageMap* GetThisMessageMap();
  const MessageMap* GetMessageMap() const override;
};

}  // namespace pendrake
