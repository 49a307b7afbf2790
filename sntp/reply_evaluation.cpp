// The evaluation of a reply: whether a datagram is the awaited reply, the
// row it adds to the results table, and the end of a session after its last
// reply, where the clock may be set.
#include <cmath>
#include <cstdint>

#include "dialog/pendrake_dlg.h"
#include "ntp/ntp_time.h"
#include "ntp/text_forms.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "sntp/ntp_packet.h"
#include "sntp/udp_socket.h"

namespace {

// The server's address (first octet in the top byte) as a socket address
// holds it, in network order.
bool FromAddress(const SOCKADDR_IN& sender, DWORD server) {
  return sender.sin_addr == htonl(server);
}

}  // namespace

LRESULT CPendrakeDlg::OnNtpReply(WPARAM, LPARAM) {
  // Test 1: a session runs.
  if (m_pSocket == nullptr)
    return 0;
  const CUDPSocket& endpoint = *m_pSocket;
  // Test 2: it comes from the NTP port ...
  if (endpoint.m_sender.sin_port != htons(kNtpServerPort))
    return 0;
  // Test 3: ... of the server we asked.
  if (!FromAddress(endpoint.m_sender, m_dwServerIP))
    return 0;
  // Test 4: it holds a whole NTP header; anything after it is ignored.
  const std::optional<NtpReplyTimes> reply = ReadNtpReply(endpoint.m_buffer, endpoint.m_nReceived);
  if (!reply)
    return 0;
  // Test 5: a request is awaiting its reply; a second copy finds state 2.
  if (m_nState != 1)
    return 0;
  // Test 6: it answers the request sent last, not an earlier one.
  if (reply->originate != m_lastTx)
    return 0;

  EvaluateReply(*reply);
  return 0;
}

void CPendrakeDlg::EvaluateReply(const NtpReplyTimes& reply) {
  const NtpTimestamp t4 = NowAsNtp().ntp;
  const bool first = m_nSent == 1;

  double txt = 0.0;
  double rxt = 0.0;
  if (first) {
    // The table keeps the previous session's rows until this session has one.
    m_listResults.DeleteAllItems();
  } else {
    txt = NtpDiffSeconds(m_lastTx, m_prevTx);
    rxt = NtpDiffSeconds(reply.receive, m_prevRx);
  }
  m_prevRx = reply.receive;

  const int row = m_listResults.InsertItem(m_listResults.GetItemCount(), FormatResultSeconds(txt));
  m_listResults.SetItemText(row, 1, FormatResultSeconds(rxt));

  const double delay = NtpDiffSeconds(t4, m_lastTx);
  m_listResults.SetItemText(row, 2, FormatResultMilliseconds(delay * 1000));

  // The local clock minus the server's, at the middle of the round trip.
  NtpTimestamp midpoint = reply.originate;
  NtpAddSeconds(midpoint, delay * 0.5);
  double dt = NtpDiffSeconds(midpoint, reply.receive);
  if (dt < 0)
    dt = 0 - NtpDiffSeconds(reply.receive, midpoint);
  m_listResults.SetItemText(row, 3, FormatResultSeconds(dt));

  if (first) {
    m_dtSum = dt;
    m_nSummed = 1;
  } else {
    m_dtSum += dt;
    ++m_nSummed;
  }

  if (m_nSent < m_nRequests) {
    m_nState = 2;  // the next request goes out when the period has run out
    return;
  }
  EndSession();
}

void CPendrakeDlg::EndSession() {
  // We are inside the endpoint's own notification; it touches nothing of
  // itself once this returns, so it may go now.
  ReleaseSession();
  // Averaged over the values summed: the request count may have been changed
  // while the session ran.
  m_dtSum = m_dtSum / m_nSummed;
  if (!m_bAutoSync)
    return;

  const NtpNow now = NowAsNtp();
  NtpTimestamp corrected = now.ntp;
  NtpAddSeconds(corrected, -m_dtSum);
  FILETIME target = now.read;  // kept when the corrected time lies before the anchor
  NtpToFileTime(corrected, target);
  SYSTEMTIME st{};
  FileTimeToSystemTime(target, &st);
  // The same change as an amount, for a setter that applies it later (after a
  // password prompt, say): the clock moves by it, whenever that is. Taken from
  // the target, so that a target held at the reading moves nothing.
  const auto change_ticks =
      static_cast<std::int64_t>(FileTimeValue(target) - FileTimeValue(now.read));
  const auto correction_us = static_cast<std::int64_t>(std::llround(change_ticks / 10.0));
  // The answer may come from the event loop, after this dialog has gone on
  // (or away), so the message keeps its own copies of what it shows.
  SetSystemTime(ClockChange{st, correction_us}, [average = m_dtSum, st](bool set) {
    AfxMessageBox(FormatClockSetMessage(set, average, st), MB_ICONINFORMATION);
  });
}
