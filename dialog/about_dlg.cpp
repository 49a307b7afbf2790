#include "dialog/about_dlg.h"

namespace pendrake {

CAboutDlg::CAboutDlg() : CDialogEx(IDD) {}

CAboutDlg::~CAboutDlg() = default;

const MessageMap* CAboutDlg::GetThisMessageMap() {
  // No rows of its own: OK, Cancel and the window menu are the base's.
  static constexpr MessageMap kMap{&CDialogEx::GetThisMessageMap, {}};
  return &kMap;
}

const MessageMap* CAboutDlg::GetMessageMap() const {
  return GetThisMessageMap();
}

}  // namespace pendrake
