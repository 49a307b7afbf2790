// The main dialog apart from its measurement session: its message table, the
// data exchange that is also the timestamp converter, the set-up of its
// controls, the window menu, and the Convert and Auto Sync commands. The
// session's handlers are in pendrake_dlg_session.cpp.
#include "dialog/pendrake_dlg.h"

#include <variant>

#include "dialog/about_dlg.h"
#include "dialog/result_columns.h"
#include "ntp/ntp_time.h"
#include "ntp/text_forms.h"
#include "ui/data_exchange.h"
#include "ui/menu.h"
#include "ui/message_box.h"
#include "ui/resource_module.h"

namespace pendrake {

namespace {

constexpr char16_t kGetTimeCaption[] = u"Get Time";
constexpr char16_t kSyncTimeCaption[] = u"Sync Time";

// A count is checked before it is stored: a running session reads these
// members at every tick and reply, and a period below 2 or a request count
// below 1 would stall it or make its average divide by zero.
void ExchangeCount(CDataExchange* pDX, int id, int& member, SessionCount count) {
  int value = member;
  DDX_Text(pDX, id, value);
  DDV_MinMaxInt(pDX, value, count.low, count.high);
  member = value;
}

}  // namespace

CPendrakeDlg::CPendrakeDlg() : CDialogEx(IDD, nullptr) {
  m_hIcon = AfxLoadIcon(IDR_MAINFRAME);
  SystemTimeToFileTime(m_anchorTime, &m_anchorFileTime);
}

CPendrakeDlg::~CPendrakeDlg() = default;

const MessageMap* CPendrakeDlg::GetThisMessageMap() {
  using Rows = MessageMapRows<CPendrakeDlg>;
  static constexpr MessageMapEntry kEntries[] = {
      Rows::SysCommand<&CPendrakeDlg::OnSysCommand>(),
      Rows::Paint<&CPendrakeDlg::OnPaint>(),
      // OnQueryDragIcon: no Linux window system asks a window for its drag icon.
      Rows::Message<WM_NTP_REPLY, &CPendrakeDlg::OnNtpReply>(),
      Rows::Clicked<IDC_BUTTON_CONVERT, &CPendrakeDlg::OnConvert>(),
      Rows::Clicked<IDC_CHECK_AUTOSYNC, &CPendrakeDlg::OnAutoSync>(),
      Rows::Clicked<IDC_BUTTON_REQUEST, &CPendrakeDlg::OnRequest>(),
      Rows::Destroy<&CPendrakeDlg::OnDestroy>(),
      Rows::Timer<&CPendrakeDlg::OnTimer>(),
  };
  static constexpr MessageMap kMap{&CDialogEx::GetThisMessageMap, kEntries};
  return &kMap;
}

const MessageMap* CPendrakeDlg::GetMessageMap() const {
  return GetThisMessageMap();
}

void CPendrakeDlg::DoDataExchange(CDataExchange* pDX) {
  CDialogEx::DoDataExchange(pDX);
  const bool save = pDX->m_bSaveAndValidate != FALSE;
  const auto anchor_seconds = static_cast<std::uint32_t>(m_anchorNtp >> 32);

  // 1. Render the converter from m_curTime, unless the hex text is what it shows.
  if (!save && !m_bHexPending) {
    const NtpTimestamp current = NtpTimestamp::FromValue(m_curTime);
    m_strHex = FormatNtpHex(current);
    if (current.Seconds() >= anchor_seconds) {
      if (const auto calendar = NtpToCalendar(current.Seconds(), current.Fraction())) {
        m_strTimestamp = FormatTimestampLine(*calendar);
      }
    }
  }
  // 2. The hexadecimal field.
  DDX_Text(pDX, IDC_EDIT_HEX, m_strHex);
  // 3. Read the timestamp from it. Every failure leaves the focus in the hex field.
  if (save) {
    m_bHexPending = 1;
    const std::variant<NtpTimestamp, HexParseError> parsed = ParseNtpHex(m_strHex.str());
    if (const auto* error = std::get_if<HexParseError>(&parsed)) {
      // The texts are kept word for word (docs/behaviour.md).
      AfxMessageBox(*error == HexParseError::kTooShort ? u"Size of the string ERROR."
                                                       : u"Can not parse HEX-string.",
                    MB_ICONERROR);
      pDX->Fail();
    }
    m_curTime = std::get<NtpTimestamp>(parsed).Value();
    if (static_cast<std::uint32_t>(m_curTime >> 32) < anchor_seconds) {
      AfxMessageBox(u"Can not convert HEX-string.", MB_ICONERROR);
      pDX->Fail();
    }
    m_bHexPending = 0;
  }
  // 4. The converter line.
  DDX_Text(pDX, IDC_STATIC_TIMESTAMP, m_strTimestamp);
  // 5, 6. The system-time line: one clock reading, both of its forms.
  DDX_Control(pDX, IDC_STATIC_SYSTIME, m_staticSysTime);
  if (!save) {
    const FILETIME now = GetSystemTimeAsFileTime();
    SYSTEMTIME calendar{};
    FileTimeToSystemTime(now, &calendar);
    m_staticSysTime.SetWindowTextW(FormatSystemTimeLine(calendar, now));
  }
  // 7 to 10. The NTP settings.
  DDX_IPAddress(pDX, IDC_IPADDRESS_SERVER, m_dwServerIP);
  ExchangeCount(pDX, IDC_EDIT_REQUESTS, m_nRequests, kSessionRequests);
  ExchangeCount(pDX, IDC_EDIT_PERIOD, m_nPeriod, kSessionPeriod);
  DDX_Check(pDX, IDC_CHECK_AUTOSYNC, m_bAutoSync);
  // 11, 12. The Request button and its caption.
  DDX_Control(pDX, IDC_BUTTON_REQUEST, m_btnRequest);
  ShowRequestCaption();
  // 13. The results list.
  DDX_Control(pDX, IDC_LIST_RESULTS, m_listResults);
}

BOOL CPendrakeDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();

  if (CMenu* window_menu = GetSystemMenu(FALSE)) {
    CString about_item;
    about_item.LoadString(IDS_ABOUTBOX);
    if (!about_item.IsEmpty()) {
      window_menu->AppendMenuW(MF_SEPARATOR);
      window_menu->AppendMenuW(MF_STRING, IDM_ABOUTBOX, about_item);
    }
  }

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  m_listResults.ModifyStyle(LVS_TYPEMASK, LVS_REPORT);
  DWORD list_style = m_listResults.GetExtendedStyle();
  list_style &= ~LVS_EX_CHECKBOXES;
  list_style |= LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES;
  m_listResults.SetExtendedStyle(list_style);

  RECT client{};
  m_listResults.GetClientRect(&client);
  const int width = ResultColumnWidth(client.right - client.left);
  for (int index = 0; index < kResultColumnCount; ++index) {
    const LVCOLUMNW column{LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM,
                           LVCFMT_LEFT,
                           width,
                           kResultColumns[index],
                           0,
                           index};
    m_listResults.InsertColumn(index, &column);
  }
  return TRUE;
}

void CPendrakeDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  } else {
    CDialogEx::OnSysCommand(nID, lParam);
  }
}

void CPendrakeDlg::OnPaint() {
  // Only the normal painting: X11 and Wayland show a minimized window by its
  // window icon and never ask it to paint one.
  CDialogEx::OnPaint();
}

void CPendrakeDlg::OnConvert() {
  if (UpdateData(TRUE)) {
    UpdateData(FALSE);
  }
}

void CPendrakeDlg::OnAutoSync() {
  // The check box toggles its own mark; the member follows it click by click.
  m_bAutoSync = m_bAutoSync ? 0 : 1;
  ShowRequestCaption();
}

void CPendrakeDlg::ShowRequestCaption() {
  m_btnRequest.SetWindowTextW(m_bAutoSync ? kSyncTimeCaption : kGetTimeCaption);
}

}  // namespace pendrake
