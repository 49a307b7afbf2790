// CPendrakeDlg: the program's only main window. The dialog object holds the
// whole state of the program: the converter's texts and timestamp, the
// user's NTP settings, the controls it talks to, the measurement session's
// state, the NtpAnchor, and the results of the last exchanges.
//
// All values the user sees or edits live in members and reach the controls
// only through DoDataExchange. A measurement session is m_session, driven by
// the handlers OnRequest, OnTimer, OnNtpReply and OnDestroy
// (dialog/pendrake_dlg_session.cpp), which own its endpoint and its tick.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "endpoint/endpoint_transport.h"
#include "endpoint/ntp_reply_message.h"  // WM_NTP_REPLY
#include "ntp/ntp_anchor.h"
#include "ntp/ntp_timestamp.h"
#include "res/resource.h"
#include "sntp/burst_estimate.h"
#include "sntp/measurement_session.h"
#include "system/realtime_clock.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/window_text.h"

namespace pendrake {

class CUDPSocket;

// The id of the session's 25 ms tick.
inline constexpr UINT_PTR NTP_TIMER_ID = 5;

// The server a session asks unless the user enters another: time.cloudflare.com,
// 162.159.200.123, a public NTP server on an anycast address.
inline constexpr DWORD kDefaultNtpServer = 0xA29FC87B;

class CPendrakeDlg : public CDialogEx {
 public:
  // The dialog has no parent: it is the program's main window.
  CPendrakeDlg();
  // Releases neither the endpoint nor the tick: the window's destruction
  // (OnDestroy) has done that before.
  ~CPendrakeDlg() override;

  enum { IDD = IDD_PENDRAKE_DIALOG };

  // Every member starts as its default here; those without one start zeroed.

  // The converter.
  CString m_strHex{u"ed cb 9c 5f 00 00 00 00"};  // edit 1000
  // Not the form a conversion writes, on purpose (docs/behaviour.md).
  CString m_strTimestamp{u"Timestamp: Jun  4, 2026 06:40:31.0 UTC"};  // static 1002
  // NTP seconds in the upper 32 bits, fraction in the lower 32.
  std::uint64_t m_curTime = 0;
  // Nonzero while the hex text, not m_curTime, is what the converter shows.
  BOOL m_bHexPending = 1;
  CStatic m_staticSysTime;  // static 1004

  // The user's NTP settings. A session reads them afresh each time it uses them.
  DWORD m_dwServerIP = kDefaultNtpServer;      // first octet in bits 31..24; address field 1005
  int m_nRequests = kSessionRequests.initial;  // edit 1006
  int m_nPeriod = kSessionPeriod.initial;      // edit 1007, seconds
  BOOL m_bAutoSync = 0;                        // check box 1008
  CButton m_btnRequest;                        // button 1009: "Get Time" or "Sync Time"
  CListCtrl m_listResults;                     // list 1010

  // The NTP port of the server; tests serve on an unprivileged one.
  std::uint16_t m_nServerPort = kNtpServerPort;

  HICON m_hIcon = nullptr;  // the program icon, IDR_MAINFRAME; shared, never destroyed

  // The NtpAnchor, in the four forms the conversions read; they never change.
  std::uint64_t m_anchorNtp = NtpAnchor::kTimestamp.Value();  // seconds in the upper half
  std::uint64_t m_anchorNtpSec = NtpAnchor::kSeconds;         // seconds in the lower half
  SYSTEMTIME m_anchorTime = NtpAnchor::kTime;  // 2026-06-04 06:40:31.000 UTC, day of week 0
  FILETIME m_anchorFileTime{};                 // m_anchorTime, converted by the constructor

  // The measurement session: its schedule, its exchanges and its results, on
  // the network through its endpoint.
  CUDPSocket* m_pSocket = nullptr;  // owned; the running session's endpoint, or null
  EndpointTransport m_transport{m_pSocket};
  MeasurementSession m_session{m_transport};
  std::vector<BurstRow>
      m_burstRows;          // this session's rows, checked before Auto Sync sets the clock
  UINT_PTR m_nTimerID = 0;  // the id SetTimer gave the session's tick
  // Sees anyone else set the clock, from a session's start until its
  // correction is made.
  std::shared_ptr<ClockStepWatch> m_clockStepWatch;

 protected:
  static const MessageMap* GetThisMessageMap();
  const MessageMap* GetMessageMap() const override;
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;

  void OnSysCommand(UINT nID, LPARAM lParam);
  void OnPaint();
  LRESULT OnNtpReply(WPARAM wParam, LPARAM lParam);
  void OnConvert();
  void OnAutoSync();
  void OnRequest();
  void OnDestroy();
  void OnTimer(UINT_PTR nIDEvent);

 private:
  // The caption of the Request button for the Auto Sync setting.
  void ShowRequestCaption();

  // The session's settings as the user last stored them. m_dwServerIP
  // becomes the session's server address here, and nowhere else.
  SessionSettings CurrentSessionSettings() const;
  // Stops the tick and releases the endpoint, before anything else may run.
  void ReleaseSession();
  // Appends the row of an evaluated reply.
  void ShowResultRow(const ResultRow& row);
  // With Auto Sync, moves the clock by the session's average and says so;
  // says why not: a reply doubted its own time, the clock was set by someone
  // else during the session, the target lies before the anchor, or the
  // setter refused.
  void SetClockFromAverage();
};

}  // namespace pendrake
