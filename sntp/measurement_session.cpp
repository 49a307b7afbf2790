// The measurement session: the Request command, the 25 ms tick with its three
// states, the end of a session by a missing reply, and the release of a
// running session when the dialog's window goes.
#include <new>

#include "dialog/pendrake_dlg.h"
#include "ntp/text_forms.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "sntp/ntp_packet.h"
#include "sntp/udp_socket.h"

namespace {

constexpr UINT kTickMs = 25;

// Milliseconds between two tick readings from their millisecond fields alone:
// 0..999, whole seconds between them are not counted.
int ElapsedMs(const SYSTEMTIME& previous, const SYSTEMTIME& now) {
  int elapsed = now.wMilliseconds - previous.wMilliseconds;
  if (elapsed < 0)
    elapsed += 1000;
  return elapsed;
}

}  // namespace

void CPendrakeDlg::OnRequest() {
  // Every field is read and checked first, the converter's text included.
  if (!UpdateData(TRUE))
    return;
  if (m_pSocket != nullptr) {
    // The running session goes on, with the values just stored.
    AfxMessageBox(u"Session is not completed.", MB_ICONERROR);
    return;
  }
  m_pSocket = new (std::nothrow) CUDPSocket;
  if (m_pSocket == nullptr) {
    AfxMessageBox(u"Can not Create UPD-socket.", MB_ICONERROR);
    return;
  }
  if (!m_pSocket->m_bCreated) {
    const int error = WSAGetLastError();  // before any other socket call
    CString text;
    text.Format("Create error %d.", error);
    AfxMessageBox(text, MB_ICONERROR);
    ReleaseSession();
    return;
  }
  m_lastTick = GetSystemTime();
  m_nSent = 0;
  m_nState = 0;
  m_nCountdownMs = 0;
  m_nTimerID = SetTimer(NTP_TIMER_ID, kTickMs, nullptr);
  if (m_nTimerID == 0) {
    // Without a tick the session would hold its endpoint for ever and refuse
    // every later Request.
    ReleaseSession();
    AfxMessageBox(u"Can not start the session timer.", MB_ICONERROR);
  }
}

void CPendrakeDlg::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent == m_nTimerID && m_pSocket != nullptr) {
    const SYSTEMTIME now = GetSystemTime();
    const int elapsed = ElapsedMs(m_lastTick, now);
    m_lastTick = now;

    bool expired = false;
    if (m_nCountdownMs > 0) {  // a countdown of 0 never expires
      if (m_nCountdownMs > elapsed) {
        m_nCountdownMs -= elapsed;
      } else {
        m_nCountdownMs = 0;
        expired = true;
      }
    }

    switch (m_nState) {
      case 0:
        SendRequest();
        break;
      case 1:
        if (expired)
          EndSessionByTimeout();
        break;
      case 2:
        if (expired)
          m_nState = 0;  // the request goes out at the next tick
        break;
    }
  }
  CDialogEx::OnTimer(nIDEvent);
}

void CPendrakeDlg::SendRequest() {
  const NtpRequest request = BuildNtpRequest();
  const std::string server = FormatServerAddress(m_dwServerIP);
  const int sent = m_pSocket->SendTo(request.bytes.data(), static_cast<int>(request.bytes.size()),
                                     kNtpServerPort, server.c_str(), 0);
  if (sent == static_cast<int>(request.bytes.size())) {
    m_prevTx = m_nSent == 0 ? request.transmit : m_lastTx;
    m_lastTx = request.transmit;
    m_curTime = request.transmit.Value();
    m_bHexPending = 0;
    UpdateData(FALSE);  // the converter shows the request just sent
  }
  // A request not sent whole still counts: its period runs and ends without a reply.
  ++m_nSent;
  m_nCountdownMs = m_nPeriod * 1000;
  m_nState = 1;
}

void CPendrakeDlg::EndSessionByTimeout() {
  ReleaseSession();
  AfxMessageBox(u"No NTP-ack!", MB_ICONWARNING);
}

void CPendrakeDlg::ReleaseSession() {
  // The tick is stopped and the endpoint closed before anything else can run,
  // so nothing of the session happens under a message box that follows.
  if (m_nTimerID != 0)
    KillTimer(m_nTimerID);
  delete m_pSocket;
  m_pSocket = nullptr;
}

void CPendrakeDlg::OnDestroy() {
  CDialogEx::OnDestroy();
  if (m_pSocket != nullptr)
    ReleaseSession();
}
