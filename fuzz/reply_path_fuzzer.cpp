// Fuzzes what the network sends: arbitrary datagrams (bytes, lengths,
// senders, failed receives) reach the endpoint of a running session of the
// real dialog, headless, on a fake clock. The socket calls are scripted: the
// endpoint's descriptor is a pipe that is readable while scripted datagrams
// wait, and ReceiveFrom hands them out with their fuzzer-chosen sender, so
// every datagram goes through the real notification, OnReceive, WM_NTP_REPLY
// and the acceptance and evaluation of OnNtpReply.
//
// Beside "no crash, no undefined behaviour, no leak", each datagram is checked
// against a model of the six acceptance tests computed from what was fed in:
// a datagram adds a row exactly when it passes all six, at most one row per
// request, and an accepted reply's row and the clock setting at the end carry
// the values the reply implies. A session with a reply whose server does not
// know the time never reaches the setter, and its message says why.
//
// Input: 8 header bytes, then operations until the input ends (see Run).
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "dialog/pendrake_dlg.h"
#include "endpoint/udp_socket.h"
#include "fuzz/fuzz_support.h"
#include "ntp/ntp_anchor.h"
#include "ntp/ntp_time.h"
#include "ntp/text_forms.h"
#include "res/pendrake_resources.h"
#include "sntp/burst_estimate.h"
#include "sntp/clock_setting.h"
#include "sntp/ntp_packet.h"
#include "sntp/reply_trust.h"
#include "system/async_socket.h"
#include "system/clock_refusal.h"
#include "system/realtime_clock.h"
#include "system/socket_system.h"
#include "tests/support/fake_clock.h"
#include "tests/support/widget_test_support.h"
#include "ui/resource_module.h"

namespace pendrake {

namespace {

constexpr std::uint64_t kMs = kTicksPerMillisecond;
constexpr std::uint64_t kStart = NtpAnchor::kFileTime + 3'600'000 * kMs;
constexpr double kTwoTo32 = 4294967296.0;

struct ScriptedDatagram {
  long result = 0;  // what ReceiveFrom reports: the length, or -1
  int error = 0;    // errno of a failed receive
  std::vector<std::uint8_t> bytes;
  std::uint32_t address = 0;  // network order
  std::uint16_t port = 0;     // network order
};

// The socket calls, scripted. One endpoint at a time.
class ScriptedSocketSystem : public SocketSystem {
 public:
  int OpenDatagramSocket(IpFamily) override {
    if (refuse_next_open) {
      refuse_next_open = false;
      errno = EMFILE;
      return -1;
    }
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
      std::abort();
    read_end_ = fds[0];
    write_end_ = fds[1];
    ++open_;
    return read_end_;
  }
  int Bind(int, const SocketAddress&) override { return 0; }
  // A pipe has no stamps: T1 is the tick's reading, T4 the reading at the read.
  Stamping EnableStamping(int) override { return Stamping::kNone; }
  long SendTo(int, const void* data, std::size_t length, int, const SocketAddress&) override {
    const bool fail = sends_ < 8 && (send_fail_mask >> sends_) & 1;
    ++sends_;
    if (fail || length != kNtpPacketLength) {
      // No reply can be taken for a request that did not go out.
      awaited_origin.reset();
      errno = ENETUNREACH;
      return -1;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    NtpTimestamp origin;
    std::copy(bytes + kTransmitOffset, bytes + kTransmitOffset + 8, origin.bytes.begin());
    last_origin = origin;
    awaited_origin = origin;
    send_time = FileTimeToNtp(GetSystemTimeAsFileTime());
    ++sent_whole;
    return static_cast<long>(length);
  }
  long ReceiveFrom(int, void* buffer, std::size_t length, int, SocketAddress* from,
                   std::optional<std::int64_t>* arrival_ns) override {
    arrival_ns->reset();
    if (queue_.empty()) {
      errno = EAGAIN;
      return -1;
    }
    const ScriptedDatagram d = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.empty())
      Drain();
    if (d.result < 0) {
      errno = d.error;
      return -1;
    }
    // As recvfrom without MSG_TRUNC: the part that fits, the rest dropped.
    const std::size_t n = std::min(d.bytes.size(), length);
    std::copy(d.bytes.begin(), d.bytes.begin() + static_cast<std::ptrdiff_t>(n),
              static_cast<std::uint8_t*>(buffer));
    *from = SocketAddress{IpAddress::V4(ntohl(d.address)), ntohs(d.port)};
    return static_cast<long>(n);
  }
  std::uint16_t LocalPort(int) override { return 40000; }
  int Close(int descriptor) override {
    if (descriptor != read_end_)
      std::abort();
    ::close(read_end_);
    ::close(write_end_);
    read_end_ = write_end_ = -1;
    queue_.clear();  // datagrams waiting at a closed socket are gone
    --open_;
    return 0;
  }

  // Queues `d` and makes the descriptor readable. False when no socket is open.
  bool Deliver(ScriptedDatagram d) {
    if (read_end_ < 0)
      return false;
    queue_.push_back(std::move(d));
    const char one = 1;
    if (::write(write_end_, &one, 1) != 1)
      std::abort();
    return true;
  }
  bool Waiting() const { return !queue_.empty(); }
  int open() const { return open_; }

  bool refuse_next_open = false;
  std::uint8_t send_fail_mask = 0;
  // The random field of the last request that went out whole, and the one a
  // reply must echo (none after a failed send); T1, the clock read for the send.
  NtpTimestamp last_origin{};
  std::optional<NtpTimestamp> awaited_origin;
  NtpTimestamp send_time{};
  int sent_whole = 0;

 private:
  void Drain() {
    char sink[64];
    while (::read(read_end_, sink, sizeof sink) > 0) {
    }
  }

  std::deque<ScriptedDatagram> queue_;
  int read_end_ = -1;
  int write_end_ = -1;
  int open_ = 0;
  int sends_ = 0;
};

// Records message boxes and dismisses them at once.
class BoxRecorder : public MessageBoxPresenter {
 public:
  int Show(const CString& text, const CString&, UINT type) override {
    texts.push_back(text.ToUtf8());
    types.push_back(type);
    return IDOK;
  }
  std::vector<std::string> texts;
  std::vector<UINT> types;
};

struct Row {
  std::string txt, rxt, delay, dt;
};

Row LastRow(CPendrakeDlg& dlg) {
  const int i = dlg.m_listResults.GetItemCount() - 1;
  if (i < 0)
    return {};
  return {
      dlg.m_listResults.GetItemText(i, 0).ToUtf8(), dlg.m_listResults.GetItemText(i, 1).ToUtf8(),
      dlg.m_listResults.GetItemText(i, 2).ToUtf8(), dlg.m_listResults.GetItemText(i, 3).ToUtf8()};
}

bool SameRow(const Row& a, const Row& b) {
  return a.txt == b.txt && a.rxt == b.rxt && a.delay == b.delay && a.dt == b.dt;
}

// The difference a - b of two timestamps in seconds, modulo 2^64 and signed
// (no -1.0 rule).
double SignedSeconds(std::uint64_t a, std::uint64_t b) {
  return static_cast<double>(static_cast<std::int64_t>(a - b)) / kTwoTo32;
}

// Whether a reply's server says it does not know the time, from its bytes:
// a Kiss-o'-Death (stratum 0) with its code made printable, leap indicator 3
// or stratum 16 and above, a zero T2 or T3, in that order.
std::optional<ReplyDistrust> ModelDistrust(const std::vector<std::uint8_t>& bytes) {
  if (bytes[1] == 0) {
    std::string code;
    std::size_t end = 16;  // zero bytes at the end pad a shorter code
    while (end > 12 && bytes[end - 1] == 0)
      --end;
    for (std::size_t i = 12; i < end; ++i)
      code += bytes[i] >= 0x20 && bytes[i] <= 0x7E ? static_cast<char>(bytes[i]) : '?';
    return ReplyDistrust{DistrustReason::kKissOfDeath, code};
  }
  if (bytes[0] >> 6 == 3 || bytes[1] >= 16)
    return ReplyDistrust{DistrustReason::kNotSynchronised, ""};
  const auto zero = [&](std::size_t offset) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(offset + 8),
                       [](std::uint8_t b) { return b == 0; });
  };
  if (zero(32) || zero(40))
    return ReplyDistrust{DistrustReason::kNoTime, ""};
  return std::nullopt;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class Session {
 public:
  Session(CPendrakeDlg& dlg, ScriptedSocketSystem& sockets, FakeClock& clock, BoxRecorder& boxes)
      : dlg_(dlg), sockets_(sockets), clock_(clock), boxes_(boxes) {}

  void ClickRequest() {
    const bool was_running = dlg_.m_pSocket != nullptr;
    const std::size_t boxes_before = boxes_.texts.size();
    Click(dlg_, IDC_BUTTON_REQUEST);
    if (was_running) {
      FUZZ_CHECK(boxes_.texts.size() == boxes_before + 1);
      FUZZ_CHECK(boxes_.texts.back() == "Session is not completed.");
      return;
    }
    if (dlg_.m_pSocket == nullptr) {  // the socket could not be made
      FUZZ_CHECK(boxes_.texts.size() == boxes_before + 1);
      FUZZ_CHECK(boxes_.texts.back() == "Create error " + std::to_string(EMFILE) + ".");
      return;
    }
    // The fuzzer's operations are the session's ticks; the real timer would
    // tick at the pace of the machine and make runs differ.
    dlg_.KillTimer(dlg_.m_nTimerID);
    session_rows_ = 0;
    session_sum_ = 0;
    session_distrust_.reset();
  }

  void Tick(std::uint64_t ms, bool other_timer) {
    clock_.AdvanceMs(ms);
    const bool was_running = dlg_.m_pSocket != nullptr;
    const int sent_before = dlg_.m_session.sent();
    dlg_.HandleMessage(WM_TIMER, other_timer ? NTP_TIMER_ID + 1 : NTP_TIMER_ID, 0);
    if (other_timer || !was_running)
      FUZZ_CHECK(dlg_.m_session.sent() == sent_before);
    if (!was_running)
      return;
    if (dlg_.m_pSocket == nullptr) {  // the timeout
      FUZZ_CHECK(!boxes_.texts.empty() && boxes_.texts.back() == "No NTP-ack!");
      FUZZ_CHECK(boxes_.types.back() == MB_ICONWARNING);
    }
  }

  void Receive(const ScriptedDatagram& d) {
    CUDPSocket* const endpoint = dlg_.m_pSocket;
    const int rows_before = dlg_.m_listResults.GetItemCount();
    const Row last_before = LastRow(dlg_);
    const MeasurementSession::State state_before = dlg_.m_session.state();
    const std::size_t sets_before = clock_.changes.size();
    const std::size_t boxes_before = boxes_.texts.size();

    // The six tests, from what is fed in and what was sent.
    const long n = std::min<long>(d.result, CUDPSocket::kBufferSize);
    NtpTimestamp originate{}, receive{}, transmit{};
    if (n >= 48) {
      std::copy(d.bytes.begin() + 24, d.bytes.begin() + 32, originate.bytes.begin());
      std::copy(d.bytes.begin() + 32, d.bytes.begin() + 40, receive.bytes.begin());
      std::copy(d.bytes.begin() + 40, d.bytes.begin() + 48, transmit.bytes.begin());
    }
    const bool accept = endpoint != nullptr && d.result > 0 && d.port == htons(123) &&
                        d.address == htonl(dlg_.m_dwServerIP) && n >= 48 &&
                        state_before == MeasurementSession::State::kAwaitReply &&
                        sockets_.awaited_origin && originate == *sockets_.awaited_origin;

    if (!sockets_.Deliver(d))
      return;  // no endpoint: nothing can arrive
    for (int i = 0; i < 100 && sockets_.Waiting(); ++i)
      QCoreApplication::processEvents();
    FUZZ_CHECK(!sockets_.Waiting() || dlg_.m_pSocket == nullptr);

    if (!accept) {
      FUZZ_CHECK(dlg_.m_pSocket == endpoint);
      FUZZ_CHECK(dlg_.m_session.state() == state_before);
      FUZZ_CHECK(dlg_.m_listResults.GetItemCount() == rows_before);
      FUZZ_CHECK(SameRow(LastRow(dlg_), last_before));
      FUZZ_CHECK(clock_.changes.size() == sets_before);
      FUZZ_CHECK(boxes_.texts.size() == boxes_before);
      return;
    }

    // One row for this request: the table starts afresh at the session's first.
    const bool first = dlg_.m_session.sent() == 1;
    FUZZ_CHECK(dlg_.m_listResults.GetItemCount() == (first ? 1 : rows_before + 1));
    session_rows_ = first ? 1 : session_rows_ + 1;
    FUZZ_CHECK(session_rows_ <= dlg_.m_session.sent());

    // The row's delay and dt, from T1, T2, T3 and the arrival time T4: the
    // middle of the round trip minus the middle of the server's holding time.
    const std::uint64_t t1 = sockets_.send_time.Value();
    const std::uint64_t t4 = FileTimeToNtp(GetSystemTimeAsFileTime()).Value();
    FUZZ_CHECK(t4 >= t1);  // the fake clock never goes back
    const double delay = static_cast<double>(t4 - t1) / kTwoTo32;
    const std::uint64_t midpoint = t1 + (t4 - t1) / 2;
    const double holding = SignedSeconds(transmit.Value(), receive.Value());
    const std::uint64_t server_middle =
        holding > 0 ? receive.Value() + (transmit.Value() - receive.Value()) / 2 : receive.Value();
    const double dt = SignedSeconds(midpoint, server_middle);
    const Row row = LastRow(dlg_);
    FUZZ_CHECK(std::fabs(std::stod(row.delay) - delay * 1000) <= 0.005 + 1e-6);
    FUZZ_CHECK(std::fabs(std::stod(row.dt) - dt) <=
               0.0005 + 1e-6 + (std::fabs(dt) + std::fabs(holding)) * 1e-12);
    session_sum_ = first ? dt : session_sum_ + dt;
    if (!session_distrust_)
      session_distrust_ = ModelDistrust(d.bytes);

    if (dlg_.m_pSocket != nullptr) {
      FUZZ_CHECK(dlg_.m_session.state() == MeasurementSession::State::kAwaitPeriodEnd);
      FUZZ_CHECK(dlg_.m_session.sent() < dlg_.m_nRequests);
      FUZZ_CHECK(boxes_.texts.size() == boxes_before);
      return;
    }
    // The end of the session: the average of this session's values.
    FUZZ_CHECK(dlg_.m_session.sent() >= dlg_.m_nRequests);
    const double average = session_sum_ / session_rows_;
    FUZZ_CHECK(std::fabs(dlg_.m_session.average() - average) <= 1e-5 + std::fabs(average) * 1e-12);
    if (!dlg_.m_bAutoSync) {
      FUZZ_CHECK(clock_.changes.size() == sets_before);
      FUZZ_CHECK(boxes_.texts.size() == boxes_before);
      return;
    }
    if (session_distrust_) {
      // Not set, whatever the setter would have said; the second line says why.
      FUZZ_CHECK(clock_.changes.size() == sets_before);
      FUZZ_CHECK(boxes_.texts.size() == boxes_before + 1);
      FUZZ_CHECK(boxes_.types.back() == MB_ICONINFORMATION);
      const std::string& text = boxes_.texts.back();
      FUZZ_CHECK(text.rfind("Can not new time (dt=", 0) == 0);
      FUZZ_CHECK(std::count(text.begin(), text.end(), '\n') == 1);
      FUZZ_CHECK(EndsWith(text, "\n" + DistrustText(*session_distrust_)));
      return;
    }
    // Rows that no single offset fits (a wild reply, a jump) set nothing,
    // and the second line names them.
    if (const std::vector<int> contradicting = ContradictingRows(dlg_.m_burstRows);
        !contradicting.empty()) {
      FUZZ_CHECK(clock_.changes.size() == sets_before);
      FUZZ_CHECK(boxes_.texts.size() == boxes_before + 1);
      const std::string& text = boxes_.texts.back();
      FUZZ_CHECK(text.rfind("Can not new time (dt=", 0) == 0);
      FUZZ_CHECK(EndsWith(text, "\n" + RowsContradictText(contradicting)));
      return;
    }
    CheckClockSetting(average, sets_before, boxes_before);
  }

 private:
  // The clock is moved once by minus the average, from the reading at the
  // end, in any year; a target before the anchor is refused without asking.
  void CheckClockSetting(double average, std::size_t sets_before, std::size_t boxes_before) {
    FUZZ_CHECK(boxes_.texts.size() == boxes_before + 1);
    FUZZ_CHECK(boxes_.types.back() == MB_ICONINFORMATION);
    const std::string& text = boxes_.texts.back();
    const double now = static_cast<double>(clock_.now());
    const double anchor_ft = static_cast<double>(NtpAnchor::kFileTime);
    const double wanted = now - average * 1e7;
    // A millisecond each side of the anchor is not judged.
    if (std::fabs(wanted - anchor_ft) < kMs)
      return;
    if (wanted < anchor_ft) {
      FUZZ_CHECK(clock_.changes.size() == sets_before);
      FUZZ_CHECK(text.rfind("Can not new time (dt=", 0) == 0);
      FUZZ_CHECK(EndsWith(text, "\n" + TargetBeforeAnchorText()));
      return;
    }
    FUZZ_CHECK(clock_.changes.size() == sets_before + 1);
    FUZZ_CHECK(text.rfind(clock_.allow_set ? "Set new time (dt=" : "Can not new time (dt=", 0) ==
               0);
    // A setting is one line; a refusal adds the setter's reason.
    FUZZ_CHECK(std::count(text.begin(), text.end(), '\n') == (clock_.allow_set ? 0 : 1));
    if (!clock_.allow_set)
      FUZZ_CHECK(EndsWith(text, "\n" + ClockRefusalText(clock_.refusal)));

    // The amount, to the nanosecond (and a double's own precision).
    const ClockChange& change = clock_.changes.back();
    FUZZ_CHECK(std::fabs(static_cast<double>(change.correction_ns) + average * 1e9) <=
               1.0 + std::fabs(average) * 1e-6);
    // The time named, cut to the millisecond.
    FILETIME target{};
    FUZZ_CHECK(SystemTimeToFileTime(change.target, &target));
    if (std::fabs(static_cast<double>(FileTimeValue(target)) - wanted) > 2 * kMs)
      std::fprintf(stderr, "average dt %.9f s, clock %.0f, named %.0f, expected %.0f (FILETIME)\n",
                   average, now, static_cast<double>(FileTimeValue(target)), wanted);
    FUZZ_CHECK(std::fabs(static_cast<double>(FileTimeValue(target)) - wanted) <= 2 * kMs);
  }

  CPendrakeDlg& dlg_;
  ScriptedSocketSystem& sockets_;
  FakeClock& clock_;
  BoxRecorder& boxes_;
  int session_rows_ = 0;
  double session_sum_ = 0;
  std::optional<ReplyDistrust> session_distrust_;  // of the first doubtful reply
};

// The sender of a datagram: kinds 0..3 of the first byte.
void ChooseSender(FuzzInput& in, std::uint8_t kind, std::uint32_t server, ScriptedDatagram& d) {
  switch (kind % 4) {
    case 0:  // the server's port 123
      d.address = htonl(server);
      d.port = htons(123);
      break;
    case 1:  // the server's address, another port
      d.address = htonl(server);
      d.port = htons(in.Word());
      break;
    case 2:  // another address, port 123
      d.address = in.Long();
      d.port = htons(123);
      break;
    default:  // anyone
      d.address = in.Long();
      d.port = in.Word();
      break;
  }
}

// Header: requests, period, flags (bit 0 Auto Sync, bit 1 the clock may be
// set, bit 2 the first socket cannot be made), the mask of failing sends, the
// server's address. Then operations, one byte each with its arguments:
//   % 5 == 0  Request
//   % 5 == 1  a tick, next byte × 5 ms after the previous (bit 4: another timer)
//   % 5 == 2  a datagram: kind byte (sender in bits 0..1, bit 2 a failed
//             receive, bit 4 echo the last origin bits as Originate Timestamp, bit 5 then change
//             one byte of it, bit 6 exactly 48 bytes), length word, delay byte
//             (ms on the fake clock before it arrives), up to 48 content bytes
//   % 5 == 3  the last datagram again
//   % 5 == 4  a new request count, stored while a session may run
void Run(FuzzInput& in, CPendrakeDlg& dlg, ScriptedSocketSystem& sockets, FakeClock& clock,
         BoxRecorder& boxes) {
  dlg.m_nRequests = in.Byte() % 10 + 1;
  dlg.m_nPeriod = in.Byte() % 9 + 2;
  const std::uint8_t flags = in.Byte();
  dlg.m_bAutoSync = flags & 1;
  clock.allow_set = flags & 2;
  sockets.refuse_next_open = flags & 4;
  sockets.send_fail_mask = in.Byte();
  dlg.m_dwServerIP = in.Long();
  dlg.UpdateData(FALSE);

  Session session(dlg, sockets, clock, boxes);
  ScriptedDatagram last;
  for (int ops = 0; !in.empty() && ops < 400; ++ops) {
    const std::uint8_t op = in.Byte();
    switch (op % 5) {
      case 0:
        session.ClickRequest();
        break;
      case 1:
        session.Tick(std::uint64_t{in.Byte()} * 5, (op >> 4) & 1);
        break;
      case 2: {
        const std::uint8_t kind = in.Byte();
        ScriptedDatagram d;
        ChooseSender(in, kind, dlg.m_dwServerIP, d);
        std::size_t length = in.Word() % 65508;  // the largest UDP payload over IPv4
        if (kind & 0x40)
          length = 48;
        clock.AdvanceMs(in.Byte());
        if (kind & 4) {
          d.result = -1;
          d.error = (kind & 8) ? ECONNREFUSED : EAGAIN;
        } else {
          d.bytes.assign(length, 0);
          for (std::size_t i = 0; i < std::min<std::size_t>(length, 48) && !in.empty(); ++i)
            d.bytes[i] = in.Byte();
          if ((kind & 0x10) && length >= 32) {
            const NtpTimestamp origin = sockets.last_origin;
            std::copy(origin.bytes.begin(), origin.bytes.end(), d.bytes.begin() + 24);
            if (kind & 0x20)
              d.bytes[24 + in.Byte() % 8] ^= static_cast<std::uint8_t>(1u << (in.Byte() % 8));
          }
          d.result = static_cast<long>(length);
        }
        // An empty datagram is read and not forwarded; a failed receive neither.
        session.Receive(d);
        last = std::move(d);
        break;
      }
      case 3:
        session.Receive(last);
        break;
      default:
        dlg.m_nRequests = in.Byte() % 10 + 1;
        dlg.UpdateData(FALSE);
        break;
    }
  }
}

}  // namespace

// The fuzzer's entry points keep C linkage; the namespace does not change their names.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(*argc, *argv);
  app.setQuitOnLastWindowClosed(false);
  AfxSetResourceModule(&PendrakeResources());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FakeClock clock(kStart);
  ScriptedSocketSystem sockets;
  ScopedSocketSystem socket_scope(sockets);
  BoxRecorder boxes;
  ScopedMessageBoxPresenter box_scope(boxes);
  {
    CPendrakeDlg dlg;
    AfxSetMainWnd(&dlg);
    FuzzInput in(data, size);
    ModalScript script({[&](CDialogEx&) { Run(in, dlg, sockets, clock, boxes); }});
    dlg.DoModal();
    AfxSetMainWnd(nullptr);
    // Closing the dialog released whatever session still ran.
    FUZZ_CHECK(dlg.m_pSocket == nullptr);
  }
  FUZZ_CHECK(sockets.open() == 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}

}  // namespace pendrake
