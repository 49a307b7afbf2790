/*
 * Collects a window menu's items in call order, storing a separator with id 0 and empty text.
 */
#include "ui/menu.h"

namespace pendrake {

BOOL CMenu::AppendMenuW(UINT flags, UINT_PTR id, const CString& text) {
  if ((flags & MF_SEPARATOR) != 0) {
    items_.push_back(Item{flags, 0, CString()});
  } else {
    items_.push_back(Item{flags, id, text});
  }
  return TRUE;
}

}  // namespace pendrake
