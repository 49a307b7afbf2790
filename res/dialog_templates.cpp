// The two dialog templates, control by control as the resource script has
// them: ids, classes, texts, styles, and positions and sizes in dialog units.
#include "res/pendrake_resources.h"
#include "res/resource.h"
#include "res/version.h"

namespace pendrake {

namespace {

// Styles, named after what they make; each equals the template's number.
constexpr DWORD kMainDialogStyle =
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SHELLFONT;
// The high half adds up from popup 0x80000000, visible 0x10000000, caption 0x00C00000, system menu
// 0x00080000 and minimize box 0x00020000; the low half from modal frame 0x80 and shell font 0x48.
// A style edited without its number stops the build.
static_assert(kMainDialogStyle == 0x90CA00C8);
constexpr DWORD kAboutDialogStyle =
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT;
// Without the visible and minimize box bits, 0x90CA becomes 0x80CA less 0x0002, that is 0x80C8.
static_assert(kAboutDialogStyle == 0x80C800C8);

constexpr DWORD kDefaultButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
static_assert(kDefaultButton == 0x50010001);
// BS_PUSHBUTTON is 0, so only the last digit tells this from the default button.
constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
static_assert(kButton == 0x50010000);
// WS_GROUP is the same bit as WS_MINIMIZEBOX, 0x00020000: on a child control it starts a group, on
// a top-level window it adds the box.
constexpr DWORD kLabel = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;
static_assert(kLabel == 0x50020000);
// ES_AUTOHSCROLL lets the text scroll sideways when it is longer than the field.
constexpr DWORD kEdit = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
static_assert(kEdit == 0x50810080);
// A group box is a titled frame of the button class; with no WS_TABSTOP the Tab key passes it by.
constexpr DWORD kGroupBox = WS_CHILD | WS_VISIBLE | BS_GROUPBOX;
static_assert(kGroupBox == 0x50000007);
// The number equals kButton's because the low 16 bits belong to each class, and here none are set.
constexpr DWORD kAddressField = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
static_assert(kAddressField == 0x50010000);
constexpr DWORD kCheckBox = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
static_assert(kCheckBox == 0x50010003);
// LVS_ALIGNLEFT is 0x0800; the bits that choose the view stay 0, which is LVS_ICON.
constexpr DWORD kListView = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | LVS_ALIGNLEFT;
static_assert(kListView == 0x50810800);

constexpr DWORD kIcon = WS_CHILD | WS_VISIBLE | SS_ICON;
static_assert(kIcon == 0x50000003);
// SS_NOPREFIX shows an ampersand as it is instead of underlining the next letter.
constexpr DWORD kLabelNoPrefix = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT | SS_NOPREFIX;
static_assert(kLabelNoPrefix == 0x50020080);
constexpr DWORD kDefaultButtonGroup =
    WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON;
static_assert(kDefaultButtonGroup == 0x50030001);

// Item fields: id, class, text, text resource, style, x, y, width, height.
constexpr DialogItemTemplate kMainItems[] = {
    {IDOK, kButtonClass, u"OK", 0, kDefaultButton, 209, 258, 50, 14},
    {IDCANCEL, kButtonClass, u"Cancel", 0, kButton, 264, 258, 50, 14},
    {IDC_STATIC, kStaticClass, u"HEX String:", 0, kLabel, 22, 22, 37, 8},
    {IDC_EDIT_HEX, kEditClass, u"", 0, kEdit, 66, 19, 186, 14},
    {IDC_BUTTON_CONVERT, kButtonClass, u"Convert", 0, kDefaultButton, 258, 19, 50, 14},
    {IDC_STATIC_TIMESTAMP, kStaticClass, u"Timestamp:", 0, kLabel, 22, 43, 228, 8},
    {IDC_STATIC, kButtonClass, u"System Time", 0, kGroupBox, 18, 60, 284, 35},
    {IDC_STATIC_SYSTIME, kStaticClass, u"Static", 0, kLabel, 29, 75, 267, 8},
    {IDC_STATIC, kButtonClass, u"NTP", 0, kGroupBox, 18, 107, 284, 144},
    {IDC_IPADDRESS_SERVER, kIpAddressClass, u"", 0, kAddressField, 69, 119, 100, 15},
    {IDC_STATIC, kStaticClass, u"Server IP:", 0, kLabel, 29, 122, 34, 8},
    {IDC_STATIC, kStaticClass, u"# of Requests:", 0, kLabel, 188, 121, 50, 8},
    {IDC_EDIT_REQUESTS, kEditClass, u"", 0, kEdit, 251, 118, 40, 14},
    {IDC_STATIC, kStaticClass, u"Request Period, s:", 0, kLabel, 178, 139, 60, 8},
    {IDC_EDIT_PERIOD, kEditClass, u"", 0, kEdit, 251, 136, 40, 14},
    {IDC_CHECK_AUTOSYNC, kButtonClass, u"Auto Sync", 0, kCheckBox, 120, 138, 49, 10},
    {IDC_BUTTON_REQUEST, kButtonClass, u"Request", 0, kButton, 29, 136, 50, 14},
    {IDC_LIST_RESULTS, kListViewClass, u"", 0, kListView, 29, 156, 264, 88},
};

// The icon row names its picture by resource id and has no text; the other rows have 0 there. The
// version row relies on adjacent literals being joined, so PENDRAKE_VERSION_TEXT must stay a
// string literal.
constexpr DialogItemTemplate kAboutItems[] = {
    {IDC_STATIC, kStaticClass, u"", IDR_MAINFRAME, kIcon, 14, 14, 20, 20},
    {IDC_STATIC, kStaticClass, u"Pendrake, Version 1.01_v1.43", 0, kLabelNoPrefix, 42, 14, 140, 8},
    {IDC_STATIC, kStaticClass, u"Program version " PENDRAKE_VERSION_TEXT, 0, kLabel, 42, 26, 140,
     8},
    {IDOK, kButtonClass, u"OK", 0, kDefaultButtonGroup, 146, 42, 50, 14},
    {IDC_STATIC, kStaticClass, u"NTP clock checker", 0, kLabel, 42, 38, 91, 8},
};

// The two numbers before the items are width and height. Both dialogs end 7 units past their
// lowest right button: 264 + 50 + 7 = 321 and 258 + 14 + 7 = 279 for the main one, 146 + 50 + 7 =
// 203 and 42 + 14 + 7 = 63 for About. Moving those buttons means changing the size as well.
constexpr DialogTemplate kTemplates[] = {
    {IDD_ABOUTBOX, u"About Pendrake", kAboutDialogStyle, 0, 203, 63, kAboutItems},
    {IDD_PENDRAKE_DIALOG, u"Pendrake", kMainDialogStyle, WS_EX_APPWINDOW, 321, 279, kMainItems},
};

}  // namespace

std::span<const DialogTemplate> PendrakeDialogTemplates() {
  // The span points into a constant array with static storage, so it stays valid for the whole run
  // and nothing is copied.
  return kTemplates;
}

}  // namespace pendrake
