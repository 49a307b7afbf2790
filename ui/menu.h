// CMenu: a window menu as data, items in order. The dialog base shows it as a
// pop-up menu and sends WM_SYSCOMMAND with the id of the item chosen.
#pragma once

#include <vector>

#include "ui/window_text.h"
#include "ui/window_types.h"

namespace pendrake {

inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_SEPARATOR = 0x0800;

class CMenu {
 public:
  struct Item {
    UINT flags;
    UINT_PTR id;   // 0 for a separator
    CString text;  // "&" marks the access key
  };

  // Appends a text item with command `id`, or a separator (MF_SEPARATOR,
  // which takes neither id nor text), at the end. Always TRUE.
  BOOL AppendMenuW(UINT flags, UINT_PTR id = 0, const CString& text = {});

  const std::vector<Item>& Items() const { return items_; }

 private:
  std::vector<Item> items_;
};

}  // namespace pendrake
