// Resource ids: dialog templates (IDD_), strings (IDS_, IDP_), the icon
// (IDR_), controls (IDC_) and the window menu's own command (IDM_).
#pragma once

#include "ui/window_types.h"

namespace pendrake {

inline constexpr UINT IDD_ABOUTBOX = 100;
inline constexpr UINT IDS_ABOUTBOX = 101;
inline constexpr UINT IDD_PENDRAKE_DIALOG = 102;
inline constexpr UINT IDP_SOCKETS_INIT_FAILED = 103;
inline constexpr UINT IDR_MAINFRAME = 128;

inline constexpr int IDC_EDIT_HEX = 1000;
inline constexpr int IDC_BUTTON_CONVERT = 1001;
inline constexpr int IDC_STATIC_TIMESTAMP = 1002;
inline constexpr int IDC_STATIC_SYSTIME = 1004;
inline constexpr int IDC_IPADDRESS_SERVER = 1005;
inline constexpr int IDC_EDIT_REQUESTS = 1006;
inline constexpr int IDC_EDIT_PERIOD = 1007;
inline constexpr int IDC_CHECK_AUTOSYNC = 1008;
inline constexpr int IDC_BUTTON_REQUEST = 1009;
inline constexpr int IDC_LIST_RESULTS = 1010;

// The window menu's About item. Its low four bits are zero: the system keeps
// those of a window-menu command for itself, so every id from 0x0010 to
// 0x001F means this item.
inline constexpr UINT IDM_ABOUTBOX = 0x0010;

}  // namespace pendrake
