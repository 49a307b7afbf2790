// Dialog templates kept as data: the window and its controls as a resource
// script describes them, in dialog units. The dialog base class builds a
// dialog from one of these; nothing about a dialog's layout lives in code.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ui/window_types.h"

namespace pendrake {

// Window classes a template's controls may name.
inline constexpr std::u16string_view kButtonClass = u"button";
inline constexpr std::u16string_view kStaticClass = u"static";
inline constexpr std::u16string_view kEditClass = u"edit";
inline constexpr std::u16string_view kIpAddressClass = u"SysIPAddress32";
inline constexpr std::u16string_view kListViewClass = u"SysListView32";

struct DialogItemTemplate {
  int id;  // IDC_STATIC (-1) for a control nobody addresses
  std::u16string_view window_class;
  std::u16string_view text;
  UINT text_resource;  // nonzero: the text is this resource (an icon for SS_ICON)
  DWORD style;
  short x, y, cx, cy;  // dialog units
};

struct DialogTemplate {
  UINT id;
  std::u16string_view caption;
  DWORD style;  // with DS_SHELLFONT: the desktop's dialog font
  DWORD ex_style;
  short cx, cy;  // dialog units; the client area's size (where it opens is the desktop's choice)
  std::span<const DialogItemTemplate> items;  // in creation order, which is the tab order
};

}  // namespace pendrake
