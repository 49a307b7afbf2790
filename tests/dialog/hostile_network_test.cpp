// A real session against the scripted server on loopback while a flood of
// junk datagrams hits the client's port: from other loopback addresses and
// ports, and from the server's own address and port with wrong Originate
// Timestamps. The session must end exactly as without the flood; how late the
// real 25 ms tick ran and how the memory moved are reported, not asserted.
// The session's clock waits for the flood, not the flood for the clock: each
// period but the last lasts until its share of the junk has been sent, so the
// whole flood meets the session however busy the machine is.
//
// Junk that claims the server's address and port 123 needs a raw socket
// (CAP_NET_RAW, as root); the test is skipped where one cannot be made.

#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <type_traits>
#include <vector>

#include "dialog/pendrake_dlg.h"
#include "endpoint/udp_socket.h"
#include "ntp/ntp_anchor.h"
#include "tests/support/event_pump.h"
#include "tests/support/raw_udp.h"
#include "tests/support/test_ntp_server.h"
#include "tests/support/widget_test_support.h"

namespace pendrake {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFloodDatagrams = 20'000;
constexpr std::uint32_t kLoopback = 0x7F000001;  // 127.0.0.1, the server

// The machine's real time from a start an hour after the anchor, standing
// still while `stand_still` says so: while an exchange is open, and while the
// flood is behind. The ticks and the periods run on it, and an exchange takes
// no time at all on it, so each row's delay and dt are exact however long the
// flood holds the reply up.
class SessionPacedClock final : public ClockSource {
 public:
  explicit SessionPacedClock(std::function<bool()> stand_still)
      : stand_still_(std::move(stand_still)), scope_(*this) {}

  FILETIME Now() override {
    const Clock::time_point real = Clock::now();
    if (!stand_still_())
      now_ += static_cast<std::uint64_t>((real - last_real_).count() / 100);
    last_real_ = real;
    return MakeFileTime(now_);
  }
  // It stands still while an exchange is open, so a reply arrives at the
  // reading it was sent at, however long it waited to be read.
  FILETIME FromRealtime(std::int64_t) override { return Now(); }

 private:
  std::function<bool()> stand_still_;
  std::uint64_t now_ = NtpAnchor::kFileTime + 3'600'000ull * kTicksPerMillisecond;
  Clock::time_point last_real_ = Clock::now();
  ScopedClockSource scope_;
};
static_assert(std::is_same_v<Clock::period, std::nano>, "Now() counts nanoseconds");

// The main dialog, noting the real time of every tick of the session, and
// whether an exchange is open: from the tick that sends a request (before its
// Transmit Timestamp is read) until the reply is evaluated or the session ends.
class TickTimedDialog : public CPendrakeDlg {
 public:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_TIMER && wParam == NTP_TIMER_ID) {
      ticks.push_back(Clock::now());
      if (m_pSocket != nullptr && m_session.state() == MeasurementSession::State::kSend)
        exchange_open_ = true;
    }
    return CPendrakeDlg::HandleMessage(message, wParam, lParam);
  }
  bool ExchangeOpen() {
    if (m_pSocket == nullptr || m_session.state() == MeasurementSession::State::kAwaitPeriodEnd)
      exchange_open_ = false;
    return exchange_open_;
  }
  std::vector<Clock::time_point> ticks;

 private:
  bool exchange_open_ = false;
};

// The flood: each call sends a batch, but only once the client has read
// everything sent before. The socket buffer then always has room for the real
// reply, so the kernel never drops it for the junk's sake.
class Flood {
 public:
  Flood(RawUdpSender& sender, CPendrakeDlg& dlg, unsigned seed)
      : sender_(sender), dlg_(dlg), random_(seed), payload_(kLargestDatagram) {
    for (auto& b : payload_)
      b = static_cast<std::uint8_t>(random_());
  }

  // Whether less has been sent than the share due by now: an equal share in
  // each period but the last, so that all of it is sent before the last
  // request, after whose reply the session ends at once.
  bool Behind(int requests_sent, int requests) const {
    const int periods = std::min(requests_sent, requests - 1);
    return sent < static_cast<int>(std::int64_t{kFloodDatagrams} * periods / (requests - 1));
  }

  void SendBatch() {
    if (dlg_.m_pSocket == nullptr || sent >= kFloodDatagrams)
      return;
    const unsigned port = dlg_.m_pSocket->LocalPort();
    const UdpSocketQueue queue = ReadUdpSocketQueue(port);
    drops = std::max(drops, queue.drops);
    if (queue.waiting != 0)
      return;
    std::size_t bytes = 0;
    for (int i = 0; i < 32 && bytes < 96 * 1024 && sent < kFloodDatagrams; ++i)
      bytes += SendOne(static_cast<std::uint16_t>(port));
  }

  int sent = 0;
  int from_server = 0;  // of them, from 127.0.0.1:123
  long drops = 0;       // datagrams the kernel dropped at the client's socket

 private:
  std::size_t Length() {
    return random_() % 2 ? random_() % (kLargestDatagram + 1) : random_() % 601;
  }

  std::size_t SendOne(std::uint16_t to_port) {
    std::uint32_t from = kLoopback;
    std::uint16_t from_port = 123;
    std::size_t length = Length();
    // The awaited reply's Originate Timestamp, on junk that fails another test.
    NtpTimestamp originate = dlg_.m_session.last_tx();
    switch (random_() % 4) {
      case 0:  // the server's address and port, a header's length or more, wrong Originate
        length = std::max<std::size_t>(length, 48);
        if (random_() % 2) {
          originate.bytes[random_() % 8] ^= static_cast<std::uint8_t>(1u << (random_() % 8));
        } else {
          originate = dlg_.m_session.prev_tx();  // a late reply to an earlier request
          if (originate == dlg_.m_session.last_tx())
            originate.bytes[7] ^= 1;
        }
        ++from_server;
        break;
      case 1:  // the server's address, another port
        from_port = static_cast<std::uint16_t>(1024 + random_() % 64'000);
        break;
      case 2:  // another loopback address, port 123
        from = 0x7F000000 | (2 + random_() % 0xFFFFFD);
        break;
      default:  // the server's address and port, shorter than a header
        length %= 48;
        ++from_server;
        break;
    }
    if (length >= 32)
      std::copy(originate.bytes.begin(), originate.bytes.end(), payload_.begin() + 24);
    if (sender_.Send(from, from_port, kLoopback, to_port, payload_.data(), length))
      ++sent;
    return length;
  }

  RawUdpSender& sender_;
  CPendrakeDlg& dlg_;
  std::mt19937 random_;
  std::vector<std::uint8_t> payload_;
};

unsigned FloodSeed() {
  if (const char* text = std::getenv("PENDRAKE_FLOOD_SEED"))
    return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
  return std::random_device{}();
}

TEST(HostileNetworkTest, SessionCompletesUnderAFloodOfJunk) {
  RawUdpSender raw;
  if (!raw.ok())
    GTEST_SKIP() << "no raw socket (" << std::strerror(raw.error())
                 << "): the junk from the server's own address needs CAP_NET_RAW";
  MessageBoxRecorder boxes;
  TickTimedDialog dlg;
  const unsigned seed = FloodSeed();
  std::printf("flood seed %u (set PENDRAKE_FLOOD_SEED to repeat it)\n", seed);
  RecordProperty("flood_seed", std::to_string(seed));
  Flood flood(raw, dlg, seed);
  constexpr int kRequests = 4;
  // A period ends only once its share of the flood is out, so the session
  // cannot outrun the flood on a busy machine.
  SessionPacedClock clock(
      [&] { return dlg.ExchangeOpen() || flood.Behind(dlg.m_session.sent(), kRequests); });
  TestNtpServer server("127.0.0.1");
  PENDRAKE_START_NTP_SERVER_OR_SKIP(server);
  server.default_answer = WithOffset(-1.5);
  QTimer pacer;
  QObject::connect(&pacer, &QTimer::timeout, [&] { flood.SendBatch(); });

  long rss_before = 0, rss_after = 0;
  std::size_t heap_before = 0, heap_after = 0;
  AfxSetMainWnd(&dlg);
  ModalScript script({[&](CDialogEx&) {
    dlg.m_dwServerIP = server.address_value();
    dlg.m_nServerPort = server.port();
    dlg.m_nRequests = kRequests;
    dlg.m_nPeriod = 2;
    dlg.UpdateData(FALSE);
    Click(dlg, IDC_BUTTON_REQUEST);
    ASSERT_NE(dlg.m_pSocket, nullptr);
    rss_before = ResidentKilobytes();
    heap_before = HeapInUse();
    pacer.start(0);
    ASSERT_TRUE(
        PumpEventsUntil([&] { return dlg.m_pSocket == nullptr; }, std::chrono::seconds(60)));
    pacer.stop();
    rss_after = ResidentKilobytes();
    heap_after = HeapInUse();

    // Exactly the rows of a quiet network: the clock stands still during an
    // exchange, so every Delay is 0.00 and every dt the server's offset, and
    // the server's receive times are as far apart as the sends.
    ASSERT_EQ(dlg.m_listResults.GetItemCount(), kRequests);
    for (int row = 0; row < kRequests; ++row) {
      SCOPED_TRACE("row " + std::to_string(row));
      EXPECT_EQ(dlg.m_listResults.GetItemText(row, 0).ToUtf8(),
                dlg.m_listResults.GetItemText(row, 1).ToUtf8());
      EXPECT_EQ(dlg.m_listResults.GetItemText(row, 2).ToUtf8(), "0.00");
      EXPECT_EQ(dlg.m_listResults.GetItemText(row, 3).ToUtf8(), "1.500");
    }
    EXPECT_EQ(dlg.m_listResults.GetItemText(0, 0).ToUtf8(), "0.000");
    EXPECT_NEAR(dlg.m_session.average(), 1.5, 1e-6);
  }});
  dlg.DoModal();
  AfxSetMainWnd(nullptr);

  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(server.exchanges().size(), static_cast<std::size_t>(kRequests));
  EXPECT_EQ(flood.sent, kFloodDatagrams) << "the session ended before the flood";

  double latest_ms = 0;
  for (std::size_t i = 1; i < dlg.ticks.size(); ++i) {
    const double gap_ms =
        std::chrono::duration<double, std::milli>(dlg.ticks[i] - dlg.ticks[i - 1]).count();
    latest_ms = std::max(latest_ms, gap_ms - 25.0);
  }
  const long heap_growth_kb =
      (static_cast<long>(heap_after) - static_cast<long>(heap_before)) / 1024;
  std::printf(
      "flood: %d datagrams sent (%d from the server's address and port), %ld dropped "
      "by the kernel; %zu ticks, the latest %.2f ms late; heap in use %+ld kB, resident "
      "memory %ld kB -> %ld kB\n",
      flood.sent, flood.from_server, flood.drops, dlg.ticks.size(), latest_ms, heap_growth_kb,
      rss_before, rss_after);
  RecordProperty("datagrams", flood.sent);
  RecordProperty("tick_latest_late_us", static_cast<int>(latest_ms * 1000));
  RecordProperty("heap_growth_kb", static_cast<int>(heap_growth_kb));
  // The heap must not grow with the junk: keeping even 200 bytes of each of
  // the 20,000 datagrams would pass this bound. (Resident memory is only
  // reported: the address sanitizer's quarantine holds freed blocks.)
  EXPECT_LT(heap_growth_kb, 4 * 1024);
}

}  // namespace

}  // namespace pendrake
