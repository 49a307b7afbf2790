/*
 * Drives the dialog through a session and records each evaluated reply twice: as the program
 * computed it and as recomputed from the four timestamps. Run makes the runner the main window,
 * clicks Request and pumps events; HandleMessage meanwhile passes each message to the dialog and
 * appends a row to the result that current_ points to. The two meet in replies_waiting_, which
 * tells Run's loop that after_reply is due. The clock and the box collector gather over all
 * sessions, so Run copies out only what was added during its own.
 */
#include "bench/pendrake_session.h"

#include <time.h>

#include <QAbstractButton>
#include <QWidget>
#include <chrono>

#include "base/file_time.h"
#include "bench/event_loop.h"
#include "dialog/pendrake_dlg.h"
#include "endpoint/ntp_reply_message.h"
#include "endpoint/udp_socket.h"
#include "ntp/text_forms.h"
#include "res/resource.h"
#include "ui/qt_widgets.h"

namespace pendrake {

namespace {

// a - b of two NTP values in seconds, signed, at full precision.
long double SignedDiffSeconds(std::uint64_t a, std::uint64_t b) {
  // The unsigned difference wraps and is then read as signed, so a value 2^31 units before the
  // other gives -0.5 s. This also holds across the wrap of the NTP seconds, for distances below
  // 2^31 s.
  return static_cast<long double>(static_cast<std::int64_t>(a - b)) / 4294967296.0L;
}

}  // namespace

FILETIME RecordingRealClock::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const FILETIME now =
      FileTimeFromPosixNs(static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec);
  readings.push_back(FileTimeValue(now));
  return now;
}

void RecordingRealClock::ApplyChange(const ClockChange& change, ClockSetDone done) {
  changes.push_back(change);
  // The answer comes before this call returns, as a refusal, so the caller gets its outcome while
  // the clock stays untouched.
  done(ClockSetOutcome{ClockRefusal::kDisabled});
}

int MessageBoxCollector::Show(const CString& text, const CString&, UINT) {
  texts.push_back(text.ToUtf8());
  return IDOK;
}

PendrakeSessionRunner::PendrakeSessionRunner(CPendrakeDlg& dlg, RecordingRealClock& clock,
                                             MessageBoxCollector& boxes)
    : dlg_(dlg), clock_(clock), boxes_(boxes) {}

LRESULT PendrakeSessionRunner::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_NTP_REPLY || current_ == nullptr)
    return dlg_.HandleMessage(message, wParam, lParam);

  const auto& datagram = *reinterpret_cast<const ReceivedDatagram*>(lParam);
  // The dialog has to evaluate first: last_reply() and the last table row, both read below, are
  // the results of this call.
  const LRESULT result = dlg_.HandleMessage(message, wParam, lParam);
  // What the session made of the datagram, as it told the dialog.
  const MeasurementSession::ReplyOutcome& outcome = dlg_.m_session.last_reply();
  if (outcome.dropped)
    return result;

  // The exchange as the session timed it: T1 its send time (re-asked of the
  // kernel at the evaluation), T2 and T3 the server's, T4 the arrival.
  const NtpTimestamp t1 = outcome.t1;
  const NtpTimestamp t2 = outcome.header->receive;
  const NtpTimestamp t3 = outcome.header->transmit;
  const NtpTimestamp t4 = outcome.t4;
  SessionRow row;
  row.program_delay_s = outcome.row.delay;
  row.program_dt_s = outcome.row.dt;
  row.t4_from_kernel = datagram.arrival.source == StampSource::kKernel;

  // The same at full precision, signed throughout.
  const long double delay = SignedDiffSeconds(t4.Value(), t1.Value());
  const long double holding = SignedDiffSeconds(t3.Value(), t2.Value());
  // With T1 = 100.000, T2 = 100.030, T3 = 100.031 and T4 = 100.021 this is -0.030 + 0.0105 -
  // 0.0005 = -0.020 s, the same as -((T2 - T1) + (T3 - T4)) / 2. A holding time of zero or less is
  // left out.
  const long double dt =
      SignedDiffSeconds(t1.Value(), t2.Value()) + delay / 2 - (holding > 0 ? holding / 2 : 0);
  row.send_unix_s = NtpValueToUnixSeconds(t1.Value());
  row.exact = Exchange{static_cast<double>(delay * 1e6L),
                       static_cast<double>(dt * 1e6L),
                       static_cast<double>(holding * 1e6L),
                       row.send_unix_s,
                       {t1.Value(), t2.Value(), t3.Value(), t4.Value()}};

  const int last = dlg_.m_listResults.GetItemCount() - 1;
  row.delay_text = dlg_.m_listResults.GetItemText(last, 2).ToUtf8();
  row.dt_text = dlg_.m_listResults.GetItemText(last, 3).ToUtf8();
  row.table_agrees = row.delay_text == FormatResultMilliseconds(row.program_delay_s * 1000) &&
                     row.dt_text == FormatResultSeconds(row.program_dt_s);
  current_->rows.push_back(row);
  // Only counted here, because after_reply must not run inside the message handler; Run's loop
  // calls it.
  ++replies_waiting_;
  return result;
}

SessionResult PendrakeSessionRunner::Run(std::uint32_t server, int requests, int period,
                                         bool auto_sync, const std::function<void()>& after_reply) {
  SessionResult result;
  current_ = &result;
  replies_waiting_ = 0;
  const std::size_t boxes_before = boxes_.texts.size();
  const std::size_t changes_before = clock_.changes.size();

  dlg_.m_dwServerIP = server;
  dlg_.m_nRequests = requests;
  dlg_.m_nPeriod = period;
  dlg_.m_bAutoSync = auto_sync ? TRUE : FALSE;
  // Copies the members set above into the controls, as if they had been typed.
  dlg_.UpdateData(FALSE);
  AfxSetMainWnd(this);

  auto* request = qobject_cast<QAbstractButton*>(
      widget_info::FindControl(dlg_.GetSafeQWidget(), IDC_BUTTON_REQUEST));
  result.request_unix_s = RealtimeUnixSeconds();
  if (request != nullptr)
    request->click();

  // One second to spare for each request and five for the whole: 8 requests at 4 s may take 8 * 5
  // + 5 = 45 s.
  const auto limit = std::chrono::seconds(requests * (period + 1) + 5);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    PumpEventsUntil([&] { return dlg_.m_pSocket == nullptr || replies_waiting_ > 0; },
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()));
    // Handled before the test for the end, so that the last reply gets its after_reply too. The
    // count is cleared before the call, so replies that come in during it are not lost; several
    // waiting replies share one call.
    if (replies_waiting_ > 0) {
      replies_waiting_ = 0;
      if (after_reply)
        after_reply();
    }
    if (dlg_.m_pSocket == nullptr) {
      result.ended = true;
      break;
    }
  }
  result.average_dt_s = dlg_.m_session.average();
  result.boxes.assign(boxes_.texts.begin() + static_cast<long>(boxes_before), boxes_.texts.end());
  result.clock_changes.assign(clock_.changes.begin() + static_cast<long>(changes_before),
                              clock_.changes.end());
  AfxSetMainWnd(&dlg_);
  // result is a local of this function, so a message handled after the return must not find a
  // pointer to it.
  current_ = nullptr;
  return result;
}

}  // namespace pendrake
