// Whole sessions of the real dialog, headless and in real time, against a real
// chronyd behind the path emulator: a path that loses, repeats, delays or
// bends the way a real one does, with fixed delays so that each outcome is
// known. chronyd serves this machine's own clock, so the true offset is 0 and
// what a row shows comes from the path alone. The clock is read for real and
// never set. Then the emulator's own rates and seed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/file_time.h"
#include "dialog/pendrake_dlg.h"
#include "tests/support/chronyd_process.h"
#include "tests/support/event_pump.h"
#include "tests/support/fake_clock.h"
#include "tests/support/path_emulator.h"
#include "tests/support/session_harness.h"
#include "tests/support/sntp_trace.h"
#include "tests/support/widget_test_support.h"

namespace pendrake {

namespace {

constexpr std::uint64_t kSeed = 19;  // the fixed profiles below draw nothing that matters
constexpr int kPeriod = 2;

std::int64_t RealtimeNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

PathProfile Fixed(const char* name, double out_s, double back_s) {
  PathProfile p;
  p.name = name;
  p.out.fixed_s = out_s;
  p.back.fixed_s = back_s;
  return p;
}

PathProfile WithBack(PathProfile p, Leg back) {
  back.fixed_s = p.back.fixed_s;
  p.back = back;
  return p;
}

// The main dialog, noting the real time of every tick of its session.
class TickTimedDialog : public CPendrakeDlg {
 public:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_TIMER && wParam == NTP_TIMER_ID)
      ticks_ns.push_back(RealtimeNs());
    return CPendrakeDlg::HandleMessage(message, wParam, lParam);
  }
  std::vector<std::int64_t> ticks_ns;
};

// How much longer than drawn a leg ran, at the most, by what the relay
// recorded. On a busy machine the relay's thread sends late, and chronyd may
// be held between reading its Transmit Timestamp and sending the reply,
// which lengthens the way back as the client sees it.
struct Lateness {
  double relay_ms = 0;
  double server_ms = 0;
};

Lateness LatenessOf(const std::vector<DatagramRecord>& records) {
  std::int64_t relay_ns = 0, server_ns = 0;
  for (const DatagramRecord& r : records) {
    if (r.sent && !r.reordered)
      relay_ns = std::max(relay_ns, r.sent_ns - r.intended_ns);
    if (r.direction == DatagramRecord::Direction::kBack && r.ntp_transmit != 0) {
      // T3 on this machine's clock, which chronyd serves, in POSIX nanoseconds.
      const auto t3_ns = static_cast<std::int64_t>(
          (static_cast<long double>(r.ntp_transmit) / 4294967296.0L - kSecondsFrom1900To1970) *
          1e9L);
      server_ns = std::max(server_ns, r.received_ns - t3_ns);
    }
  }
  return {static_cast<double>(relay_ns) / 1e6, static_cast<double>(server_ns) / 1e6};
}

// The round trip of exchange `i` as the relay saw it: from the request's
// arrival to the reply's departure, less the server's holding time; the
// client's delay is this plus two loopback hops. -1 without such a pair.
double RelaySpanMs(const std::vector<DatagramRecord>& records, std::size_t i) {
  std::vector<const DatagramRecord*> out, back;
  for (const DatagramRecord& r : records)
    if (!r.copy)
      (r.direction == DatagramRecord::Direction::kOut ? out : back).push_back(&r);
  if (i >= out.size() || i >= back.size() || !back[i]->sent)
    return -1;
  const double holding_ns =
      static_cast<double>(back[i]->ntp_transmit - back[i]->ntp_receive) / 4294967296.0 * 1e9;
  return (static_cast<double>(back[i]->sent_ns - out[i]->received_ns) - holding_ns) / 1e6;
}

// The trace's line for the `i`th reply evaluated.
std::string ReplyTrace(const SntpTrace& trace, std::size_t i) {
  for (const std::string& line : trace.lines)
    if (line.starts_with("reply from ") && i-- == 0)
      return line;
  return "no trace of it";
}

struct PathCase {
  const char* name;
  PathProfile path;
  int requests;
  int rows;                          // in the table at the end
  bool no_ack;                       // the session ends with "No NTP-ack!"
  std::vector<std::string> dropped;  // the trace's reasons, in order
};

class PathLabTest : public testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override { PENDRAKE_START_CHRONYD_OR_SKIP(chronyd); }

  ChronydProcess chronyd = ChronydProcess::Local("127.0.0.1", UnusedUdpPort("127.0.0.1"));
  RealTimeRecordingClock clock;
  MessageBoxRecorder boxes;
};

// The bounds, for every row of every case, where out and back are the fixed
// legs: the relay never sends a datagram before its time and both ends of
// the round trip are the kernel's stamps, so Delay is at least out + back; it
// adds chronyd's holding time (up to about 2 ms on a busy two-CPU loopback)
// and the relay's lateness on each leg (tens of µs idle, milliseconds under
// the sanitizers), so the relay's span of it stays within out + back + 15 ms.
// dt is the local clock minus the server's at the middle of the round trip,
// (T1 + T4)/2 - (T2 + T3)/2; with a true offset of 0, T2 = T1 + out and
// T4 = T3 + back, so dt = (back - out)/2: a longer way out makes the local
// clock look behind. chronyd's holding time cancels; lateness on one leg
// shifts dt by half of it, so 2 ms (plus the cell's rounding) leaves room for
// 4 ms of one-sided lateness and still tells a sign or a lost half apart.
// Where the machine is busy, what the relay recorded of the legs' lateness
// (its own in sending, and chronyd's between its Transmit Timestamp and the
// reply) is added to those bounds: a leg is longer by it, and dt moves by
// half of it.
TEST_P(PathLabTest, SessionThroughThePath) {
  const PathCase& c = GetParam();
  PathEmulator path(c.path, "127.0.0.1", chronyd.port(), kSeed);
  ASSERT_EQ(path.Start(), "");
  std::int64_t box_ns = 0;
  boxes.while_open = [&] { box_ns = RealtimeNs(); };
  SntpTrace trace;
  std::vector<Row> rows;
  double average = 0;

  TickTimedDialog dlg;
  AfxSetMainWnd(&dlg);
  ModalScript script({[&](CDialogEx&) {
    dlg.m_dwServerIP = 0x7F000001;
    dlg.m_nServerPort = path.port();
    dlg.m_nRequests = c.requests;
    dlg.m_nPeriod = kPeriod;
    dlg.UpdateData(FALSE);
    Click(dlg, IDC_BUTTON_REQUEST);
    ASSERT_TRUE(PumpEventsUntil([&] { return dlg.m_pSocket == nullptr; },
                                std::chrono::seconds((kPeriod + 1) * c.requests + 3)));
    // Whatever the path still holds arrives, and finds the session over.
    PumpEventsFor(std::chrono::milliseconds(100));
    rows = RowsOf(dlg);
    average = dlg.m_session.average();
  }});
  dlg.DoModal();
  AfxSetMainWnd(nullptr);

  ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.rows)) << chronyd.Log();
  const std::vector<DatagramRecord> records = path.Records();
  const Lateness late = LatenessOf(records);
  RecordProperty("relay_late_us", static_cast<int>(late.relay_ms * 1000));
  RecordProperty("server_late_us", static_cast<int>(late.server_ms * 1000));
  // Each leg can be late by the relay's lateness; the way back also by the server's.
  const double extra_delay_ms = 2 * late.relay_ms + late.server_ms;
  const double dt_shift_ms = (late.relay_ms + late.server_ms) / 2;
  const double out_ms = c.path.out.fixed_s * 1e3, back_ms = c.path.back.fixed_s * 1e3;
  const double expected_dt_ms = (back_ms - out_ms) / 2;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1) + ", relay late by up to " +
                 std::to_string(late.relay_ms) + " ms, chronyd by up to " +
                 std::to_string(late.server_ms) + " ms");
    const double delay_ms = std::stod(rows[i].delay);
    const double span_ms = RelaySpanMs(records, i);
    EXPECT_GE(delay_ms, out_ms + back_ms);
    // The path held each leg for its time, and the client saw at least as
    // long as the relay did: its send before the request reached the relay,
    // the reply's arrival after the relay sent it. (How much longer is the
    // two loopback hops, which a saturated machine stretches by tens of
    // milliseconds even between kernel stamps.)
    ASSERT_GE(span_ms, 0) << "no request and reply of this exchange at the relay";
    EXPECT_LT(span_ms, out_ms + back_ms + 15 + extra_delay_ms);
    EXPECT_GE(delay_ms, span_ms - 0.01) << ReplyTrace(trace, i);
    EXPECT_NEAR(std::stod(rows[i].dt) * 1e3, expected_dt_ms, 2.5 + dt_shift_ms);
  }
  if (c.rows == c.requests) {
    EXPECT_NEAR(average * 1e3, expected_dt_ms, 2.0 + dt_shift_ms);
  }

  std::vector<std::string> dropped;
  for (const std::string& line : trace.lines)
    if (const std::size_t at = line.find(": "); line.rfind("dropped ", 0) == 0)
      dropped.push_back(line.substr(at + 2));
  EXPECT_EQ(dropped, c.dropped);

  if (!c.no_ack) {
    EXPECT_TRUE(boxes.boxes.empty());
    return;
  }
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "No NTP-ack!");
  EXPECT_EQ(boxes.boxes[0].type, MB_ICONWARNING);
  // A period after the unanswered request went out (it reached the relay
  // microseconds after its send): the countdown runs from the tick that sent
  // it, in whole milliseconds of the ticks' readings, and ends at the first
  // tick at or after the period, which on a loaded machine comes late; so
  // the tick before the one that ended it came within the period.
  const auto last_request = std::find_if(
      records.rbegin(), records.rend(),
      [](const DatagramRecord& r) { return r.direction == DatagramRecord::Direction::kOut; });
  ASSERT_NE(last_request, records.rend());
  const double after_ms = static_cast<double>(box_ns - last_request->received_ns) / 1e6;
  EXPECT_GE(after_ms, kPeriod * 1000 - 5);
  const auto ending_tick = std::find_if(dlg.ticks_ns.rbegin(), dlg.ticks_ns.rend(),
                                        [&](std::int64_t tick_ns) { return tick_ns <= box_ns; });
  ASSERT_TRUE(ending_tick != dlg.ticks_ns.rend() && std::next(ending_tick) != dlg.ticks_ns.rend());
  const double tick_before_ms =
      static_cast<double>(*std::next(ending_tick) - last_request->received_ns) / 1e6;
  EXPECT_LT(tick_before_ms, kPeriod * 1000 + 5) << "a tick after the period went by";
  // The path did answer, lost or late: the reply was drawn for it, to leave
  // after the message.
  const auto reply = std::find_if(records.begin(), records.end(), [](const DatagramRecord& r) {
    return r.direction == DatagramRecord::Direction::kBack;
  });
  ASSERT_NE(reply, records.end());
  EXPECT_TRUE(reply->lost || reply->intended_ns > box_ns);
}

Leg Lost() {
  return {.loss = 1};
}

Leg EveryReplyTwice(double copy_lag_s) {
  return {.duplicate = 1, .copy_lag_s = copy_lag_s};
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathLabTest,
    testing::Values(
        PathCase{"LostReplyEndsWithNoAckAfterAPeriod",
                 WithBack(Fixed("lost reply", 0.010, 0.010), Lost()),
                 1,
                 0,
                 true,
                 {}},
        PathCase{"ReplyAfterThePeriodEndsWithNoAck", PathProfile::ReplyAfter(2.5), 1, 0, true, {}},
        // The other side of the same rule: a reply within the period is
        // taken, however slow; its row is centred as the formula says.
        PathCase{"ReplyWithinThePeriodIsTaken", PathProfile::ReplyAfter(1.5), 1, 1, false, {}},
        // The copy of the first reply finds the session in the rest of the
        // period; the second reply's copy finds it over, its socket closed.
        PathCase{"DuplicatedReplyIsTakenOnce",
                 WithBack(Fixed("duplicated reply", 0.010, 0.010), EveryReplyTwice(0.005)),
                 2,
                 2,
                 false,
                 {"no request awaits a reply"}},
        // Requests take 400 ms to the server; the first reply's copy, 1.9 s
        // behind it, lands while the second request waits and overtakes the
        // second reply on its way: only the cookie, the Originate Timestamp
        // the second request carried, tells it apart. Taken, it would make a
        // row of about 275 ms.
        PathCase{"StaleReplyOvertakingTheNextIsDroppedByTheCookie",
                 WithBack(Fixed("stale reply", 0.400, 0.0), EveryReplyTwice(1.9)),
                 2,
                 2,
                 false,
                 {"Originate Timestamp is not the last request's"}},
        PathCase{"AsymmetricLegsShiftEveryRowByHalfTheDifference",
                 Fixed("30 ms out, 10 ms back", 0.030, 0.010),
                 3,
                 3,
                 false,
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The emulator's rates draw per datagram from the seed, so the same seed
// gives the same fates, and each rate does what it says: a share is lost, a
// share arrives twice, and a share is overtaken by datagrams sent after it.
TEST(PathEmulatorTest, RatesFollowTheSeed) {
  constexpr int kDatagrams = 300;
  constexpr double kRate = 0.2;
  PathProfile profile;
  profile.name = "rates";
  profile.out = {.fixed_s = 0.001,
                 .loss = kRate,
                 .duplicate = kRate,
                 .reorder = kRate,
                 .reorder_extra_s = 0.020};

  const auto run = [&](std::vector<int>& arrived) {
    const int server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ::bind(server, reinterpret_cast<const sockaddr*>(&at), sizeof at);
    ::getsockname(server, reinterpret_cast<sockaddr*>(&at), &length);
    PathEmulator path(profile, "127.0.0.1", ntohs(at.sin_port), kSeed);
    EXPECT_EQ(path.Start(), "");
    at.sin_port = htons(path.port());
    // Read as they come, so that the socket's buffer never overflows.
    const auto read_for = [&](int ms) {
      pollfd p{server, POLLIN, 0};
      for (int value = 0; ::poll(&p, 1, ms) == 1 && ::recv(server, &value, sizeof value, 0) > 0;)
        arrived.push_back(value);
    };
    for (int i = 0; i < kDatagrams; ++i) {
      ::sendto(client, &i, sizeof i, 0, reinterpret_cast<const sockaddr*>(&at), sizeof at);
      ::usleep(500);
      read_for(0);
    }
    // Everything the relay let through arrives, however late a busy machine
    // runs its thread: read until the relay has sent all it did not lose and
    // as many have come.
    const auto relay_done = [&]() -> std::optional<std::size_t> {
      int originals = 0;
      std::size_t sent = 0;
      for (const DatagramRecord& r : path.Records()) {
        if (!r.lost && !r.sent)
          return std::nullopt;  // still held
        originals += r.copy ? 0 : 1;
        sent += r.sent ? 1 : 0;
      }
      if (originals < kDatagrams)
        return std::nullopt;  // not all read by the relay yet
      return sent;
    };
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < deadline;) {
      read_for(10);
      const std::optional<std::size_t> sent = relay_done();
      if (sent && arrived.size() >= *sent)
        break;
    }
    ::close(client);
    ::close(server);
    return path.Records();
  };
  std::vector<int> arrived, arrived_again;
  const std::vector<DatagramRecord> first = run(arrived), second = run(arrived_again);

  const auto fates = [](const std::vector<DatagramRecord>& records) {
    std::vector<int> out;
    for (const DatagramRecord& r : records)
      out.push_back(r.lost + 2 * r.copy + 4 * r.reordered);
    return out;
  };
  EXPECT_EQ(fates(first), fates(second)) << "the same seed drew other fates";

  int lost = 0, copies = 0, reordered = 0;
  for (const DatagramRecord& r : first)
    if (!r.copy) {
      lost += r.lost;
      reordered += r.reordered;
    } else {
      ++copies;
    }
  // Each count is binomial (300, 0.2): 60, with a standard deviation of 7;
  // five of those either side.
  for (const int count : {lost, copies, reordered}) {
    EXPECT_GT(count, 25);
    EXPECT_LT(count, 95);
  }
  EXPECT_EQ(arrived.size(), static_cast<std::size_t>(kDatagrams - lost + copies));
  int overtaken = 0;
  for (std::size_t i = 1; i < arrived.size(); ++i)
    overtaken += arrived[i] < arrived[i - 1] ? 1 : 0;
  EXPECT_GT(overtaken, 0) << "no datagram was overtaken";
}

}  // namespace

}  // namespace pendrake
