// The dialog's side of a measurement session: the Request command, the 25 ms
// tick, the replies the endpoint hands over, the release of a running session
// when the window goes, and the clock setting at the end. The schedule, the
// acceptance tests and the arithmetic are m_session's (sntp/measurement_session.h);
// here are the endpoint, the tick, the rows, the messages and the clock.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "dialog/pendrake_dlg.h"
#include "endpoint/datagram_trace.h"
#include "endpoint/session_endpoint.h"
#include "endpoint/udp_socket.h"
#include "ntp/ntp_time.h"
#include "ntp/text_forms.h"
#include "sntp/clock_setting.h"
#include "system/clock_refusal.h"
#include "system/realtime_clock.h"
#include "ui/message_box.h"

namespace pendrake {

namespace {

// A refusal's message: the line that names the time, then why.
void ShowRefusal(double average, const SYSTEMTIME& target, const std::string& reason) {
  AfxMessageBox(FormatClockSetMessage(false, average, target) + "\n" + reason, MB_ICONINFORMATION);
}

}  // namespace

SessionSettings CPendrakeDlg::CurrentSessionSettings() const {
  return SessionSettings{SocketAddress{IpAddress::V4(m_dwServerIP), m_nServerPort}, m_nRequests,
                         m_nPeriod};
}

void CPendrakeDlg::OnRequest() {
  // Every field is read and checked first, the converter's text included.
  if (!UpdateData(TRUE))
    return;
  if (m_pSocket != nullptr) {
    // The running session goes on, with the values just stored.
    AfxMessageBox(u"Session is not completed.", MB_ICONERROR);
    return;
  }
  OpenedEndpoint opened = OpenSessionEndpoint(CurrentSessionSettings().server.address.family());
  switch (opened.result) {
    case EndpointOpening::kOpened:
      break;
    case EndpointOpening::kNoRandomBits:
      AfxMessageBox(u"Can not get random bits for the requests; nothing was sent.", MB_ICONERROR);
      return;
    case EndpointOpening::kNoMemory:
      AfxMessageBox(u"Can not Create UPD-socket.", MB_ICONERROR);
      return;
    case EndpointOpening::kNotCreated: {
      CString text;
      text.Format("Create error %d.", opened.error);
      AfxMessageBox(text, MB_ICONERROR);
      return;
    }
  }
  m_pSocket = opened.endpoint.release();
  // From now until the correction is made, a step of the clock by anyone
  // else makes the session's measurement useless for setting it.
  m_clockStepWatch = WatchClockSteps();
  m_session.Start(GetSystemTimeAsFileTime());
  m_nTimerID = SetTimer(NTP_TIMER_ID, MeasurementSession::kTickMs, nullptr);
  if (m_nTimerID == 0) {
    // Without a tick the session would hold its endpoint for ever and refuse
    // every later Request.
    ReleaseSession();
    AfxMessageBox(u"Can not start the session timer.", MB_ICONERROR);
  }
}

void CPendrakeDlg::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent == m_nTimerID && m_pSocket != nullptr) {
    const MeasurementSession::TickOutcome outcome =
        m_session.Tick(GetSystemTimeAsFileTime(), CurrentSessionSettings());
    switch (outcome.result) {
      case MeasurementSession::TickResult::kSent:
        // The converter shows the clock reading taken for the request.
        m_curTime = FileTimeToNtpFromAnchor(outcome.sent_reading).Value();
        m_bHexPending = 0;
        UpdateData(FALSE);
        break;
      case MeasurementSession::TickResult::kTimedOut:
        ReleaseSession();
        AfxMessageBox(u"No NTP-ack!", MB_ICONWARNING);
        break;
      case MeasurementSession::TickResult::kNothing:
      case MeasurementSession::TickResult::kSendFailed:
      case MeasurementSession::TickResult::kUnanswered:  // not in the dialog's sessions
        break;
    }
  }
  CDialogEx::OnTimer(nIDEvent);
}

LRESULT CPendrakeDlg::OnNtpReply(WPARAM, LPARAM lParam) {
  const auto& received = *reinterpret_cast<const ReceivedDatagram*>(lParam);
  const MeasurementSession::ReplyOutcome outcome =
      m_session.Receive(received, CurrentSessionSettings());
  TraceDatagram(received, outcome);
  if (outcome.dropped)
    return 0;

  if (outcome.first_of_session) {
    // The table keeps the previous session's rows until this session has one.
    m_listResults.DeleteAllItems();
    m_burstRows.clear();
  }
  m_burstRows.push_back(MeasurementSession::BurstRowOf(outcome));
  ShowResultRow(outcome.row);
  if (outcome.ended) {
    // We are inside the endpoint's own notification; it touches nothing of
    // itself once this returns, so it may go now.
    ReleaseSession();
    if (m_bAutoSync)
      SetClockFromAverage();
  }
  return 0;
}

void CPendrakeDlg::ShowResultRow(const ResultRow& row) {
  const ResultCells cells = FormatResultCells(row.txt, row.rxt, row.delay, row.dt);
  const int index = m_listResults.InsertItem(m_listResults.GetItemCount(), cells.txt);
  m_listResults.SetItemText(index, 1, cells.rxt);
  m_listResults.SetItemText(index, 2, cells.delay_ms);
  m_listResults.SetItemText(index, 3, cells.dt);
}

void CPendrakeDlg::SetClockFromAverage() {
  const double average = m_session.average();
  std::shared_ptr<ClockStepWatch> watch = std::move(m_clockStepWatch);
  // The amount is worked out here, but made only when the clock is changed
  // (maybe after a password prompt): the time named is the reading plus it.
  // The average is what the dialog shows and applies; the rows are only
  // checked against each other, as the terminal mode checks them.
  const ClockSettingDecision decision =
      DecideClockSetting({average, m_session.distrust(),
                          m_session.clock_ran_back() || (watch != nullptr && watch->Stepped()),
                          ContradictingRows(m_burstRows)},
                         GetSystemTimeAsFileTime());
  SYSTEMTIME st{};
  FileTimeToSystemTime(decision.correction.target, &st);
  if (!decision.may_set()) {
    ShowRefusal(average, st, decision.reason);
    return;
  }
  // The answer may come from the event loop, after this dialog has gone on
  // (or away), so the message keeps its own copies of what it shows.
  SetSystemTime(ClockChange{decision.correction.correction_ns, st, std::move(watch)},
                [average, st](ClockSetOutcome outcome) {
                  if (outcome.set())
                    AfxMessageBox(FormatClockSetMessage(true, average, st), MB_ICONINFORMATION);
                  else
                    ShowRefusal(average, st, ClockRefusalText(outcome));
                });
}

void CPendrakeDlg::ReleaseSession() {
  // The tick is stopped and the endpoint closed before anything else can run,
  // so nothing of the session happens under a message box that follows.
  if (m_nTimerID != 0)
    KillTimer(m_nTimerID);
  delete m_pSocket;
  m_pSocket = nullptr;
  m_session.Abandon();
}

void CPendrakeDlg::OnDestroy() {
  CDialogEx::OnDestroy();
  if (m_pSocket != nullptr)
    ReleaseSession();
}

}  // namespace pendrake
