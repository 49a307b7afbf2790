// CPendrakeDlg: the program's only main window. The dialog object holds the
// whole state of the program: the converter's texts and timestamp, the
// user's NTP settings, the controls it talks to, the measurement session's
// state, the NtpAnchor, and the results of the last exchanges.
//
// All values the user sees or edits live in members and reach the controls
// only through DoDataExchange. A measurement session runs on the members of
// the "session" group; its handlers (OnRequest, OnTimer, OnNtpReply and the
// release in OnDestroy) belong to the SNTP client.
#pragma once

#include <cstdint>

#include "ntp/ntp_anchor.h"
#include "ntp/ntp_timestamp.h"
#include "platform/clock.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/window_text.h"
#include "res/resource.h"
#include "sntp/ntp_reply_message.h"  // WM_NTP_REPLY

class CUDPSocket;
struct NtpReplyTimes;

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
  CString m_strHex{u"ed cb 9c 5f 00 00 00 00"};                       // edit 1000
  CString m_strTimestamp{u"Timestamp: Jun  4, 2026 06:40:31.0 UTC"};  // static 1002
  // NTP seconds in the upper 32 bits, fraction in the lower 32.
  std::uint64_t m_curTime = 0;
  // Nonzero while the hex text, not m_curTime, is what the converter shows.
  BOOL m_bHexPending = 1;
  CStatic m_staticSysTime;  // static 1004

  // The user's NTP settings. A session reads them afresh each time it uses them.
  DWORD m_dwServerIP = kDefaultNtpServer;  // first octet in bits 31..24; address field 1005
  int m_nRequests = 4;                     // edit 1006, 1..10
  int m_nPeriod = 2;                       // edit 1007, seconds, 2..10
  BOOL m_bAutoSync = 0;                    // check box 1008
  CButton m_btnRequest;                    // button 1009: "Get Time" or "Sync Time"
  CListCtrl m_listResults;                 // list 1010

  // The measurement session's state.
  SYSTEMTIME m_lastTick{};  // UTC reading of the previous tick; only wMilliseconds is read
  int m_nSent = 0;          // requests sent in this session
  int m_nState = 0;         // 0 send, 1 await reply, 2 await end of period
  int m_nCountdownMs = 0;   // milliseconds left in the current period

  HICON m_hIcon = nullptr;  // the program icon, IDR_MAINFRAME; shared, never destroyed

  // The NtpAnchor, in the four forms the conversions read; they never change.
  std::uint64_t m_anchorNtp = NtpAnchor::kTimestamp.Value();  // seconds in the upper half
  std::uint64_t m_anchorNtpSec = NtpAnchor::kSeconds;         // seconds in the lower half
  SYSTEMTIME m_anchorTime = NtpAnchor::kTime;  // 2026-06-04 06:40:31.000 UTC, day of week 0
  FILETIME m_anchorFileTime{};                 // m_anchorTime, converted by the constructor

  // The session's exchanges.

  NtpTimestamp m_lastTx{};          // Transmit Timestamp of the last request sent
  NtpTimestamp m_prevTx{};          // Transmit Timestamp of the request before it
  NtpTimestamp m_prevRx{};          // the server's Receive Timestamp of the previous reply
  double m_dtSum = 0.0;             // running sum of the clock differences, then their average
  CUDPSocket* m_pSocket = nullptr;  // owned; the running session's endpoint, or null
  UINT_PTR m_nTimerID = 0;          // the id SetTimer gave the session's tick
  // How many dt values m_dtSum holds: the divisor of the average, which stays
  // right when the request count is changed while a session runs.
  int m_nSummed = 0;

 protected:
  static const MessageMap* GetThisMessageMap();
  const MessageMap* GetMessageMap() const override;
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;

  void OnSysCommand(UINT nID, LPARAM lParam);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  LRESULT OnNtpReply(WPARAM wParam, LPARAM lParam);
  void OnConvert();
  void OnAutoSync();
  void OnRequest();
  void OnDestroy();
  void OnTimer(UINT_PTR nIDEvent);

 private:
  // The caption of the Request button for the Auto Sync setting.
  void ShowRequestCaption();

  // The measurement session's steps (sntp/measurement_session.cpp).
  void SendRequest();
  void EndSessionByTimeout();
  // Stops the tick and releases the endpoint, before anything else may run.
  void ReleaseSession();
  // The evaluation of an accepted reply and the end of a session after its
  // last one (sntp/reply_evaluation.cpp).
  void EvaluateReply(const NtpReplyTimes& reply);
  void EndSession();
};
