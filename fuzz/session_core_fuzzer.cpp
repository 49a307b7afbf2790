// Fuzzes the measurement core on its own, thousands of times faster than the
// dialog-level reply-path fuzzer: starts, ticks at arbitrary clock readings
// (forwards, backwards, whole seconds at once), datagrams from anyone with any
// bytes and arrival time, sends that fail, kernel stamps that come or do not,
// and settings changed at any moment. Every outcome is checked against a model
// kept here from what was fed in: the schedule from the millisecond fields, the
// six acceptance tests, the row values in exact integer arithmetic, the
// average over the values summed, and the first reason of the session's
// replies not to set the clock.
//
// Input: a header (see Run), then operations until the input ends.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "ntp/ntp_anchor.h"
#include "ntp/ntp_time.h"
#include "sntp/measurement_session.h"
#include "sntp/reply_trust.h"

namespace pendrake {

namespace {

constexpr std::uint64_t kMs = kTicksPerMillisecond;
constexpr std::uint64_t kStart = NtpAnchor::kFileTime + 3'600'000 * kMs;
constexpr double kTwoTo32 = 4294967296.0;

class FuzzTransport final : public SessionTransport {
 public:
  std::optional<NtpTimestamp> NewRequestOrigin() override {
    return NtpTimestamp::FromValue(next_origin++);
  }
  bool Send(std::span<const std::uint8_t> request, const SocketAddress&) override {
    FUZZ_CHECK(request.size() == 48);
    FUZZ_CHECK(request[0] == 0x0B);
    const bool fail = (fail_mask >> (sends++ % 8)) & 1;
    if (!fail)
      std::copy(request.begin() + 40, request.end(), last_origin.bytes.begin());
    last_send_whole = !fail;
    return !fail;
  }
  std::optional<FILETIME> LastSendTime() override { return stamp; }

  std::uint64_t next_origin = 0;
  std::uint8_t fail_mask = 0;
  int sends = 0;
  NtpTimestamp last_origin{};
  bool last_send_whole = false;
  std::optional<FILETIME> stamp;
};

// The difference a - b of two 64-bit values, modulo 2^64 and signed.
std::int64_t Signed(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::int64_t>(a - b);
}
double SignedSeconds(std::uint64_t a, std::uint64_t b) {
  return static_cast<double>(Signed(a, b)) / kTwoTo32;
}
double DiffRule(std::uint64_t a, std::uint64_t b) {
  return Signed(a, b) >= 0 ? SignedSeconds(a, b) : -1.0;
}
bool Near(double a, double b) {
  return std::fabs(a - b) <= 1e-6 + std::fabs(b) * 1e-12;
}

// What the session must be, kept from the operations alone.
struct Model {
  bool running = false;
  int state = 0;
  int sent = 0;
  int countdown = 0;
  int ms_field = 0;
  bool awaiting_whole = false;
  bool stamped = false;  // last_tx is a kernel stamp
  std::uint64_t origin = 0;
  std::uint64_t last_tx = 0, prev_tx = 0, prev_rx = 0;
  double sum = 0;
  int summed = 0;
  std::optional<ReplyDistrust> distrust;
  bool ran_back = false;  // a reply before its send, or a send before the one before
};

// An address of 32 fuzzed bits: IPv4, or IPv6 with them in its last four bytes,
// so that the two families share bits and only the family tells them apart.
IpAddress FuzzAddress(std::uint32_t bits, bool v6) {
  if (!v6)
    return IpAddress::V4(bits);
  std::array<std::uint8_t, 16> bytes{};
  for (int i = 0; i < 4; ++i)
    bytes[static_cast<std::size_t>(12 + i)] = static_cast<std::uint8_t>(bits >> (24 - 8 * i));
  return IpAddress::V6(bytes);
}

int MsField(std::uint64_t ft) {
  return static_cast<int>(ft / kMs % 1000);
}

void Run(FuzzInput& in) {
  FuzzTransport transport;
  MeasurementSession session(transport);
  SessionSettings settings;
  settings.requests = in.Byte() % 10 + 1;
  settings.period = in.Byte() % 9 + 2;
  const std::uint32_t server_bits = in.Long();
  settings.server.port = in.Word();
  transport.fail_mask = in.Byte();
  const std::uint8_t stamp_mode = in.Byte();  // bit 0: the kernel stamps sends; bit 1: IPv6
  const bool v6 = stamp_mode & 2;
  settings.server.address = FuzzAddress(server_bits, v6);
  std::uint64_t now = kStart + std::uint64_t{in.Word()} * kMs;
  Model m;

  for (int ops = 0; !in.empty() && ops < 2000; ++ops) {
    const std::uint8_t op = in.Byte();
    switch (op % 6) {
      case 0:  // Request: starts a session when none runs
        if (!session.running()) {
          session.Start(MakeFileTime(now));
          m.running = true;
          m.state = 0;
          m.sent = 0;
          m.countdown = 0;
          m.ms_field = MsField(now);
          m.distrust.reset();
          m.ran_back = false;
        }
        break;
      case 1: {  // a tick, some milliseconds later, whole seconds later, or earlier
        const std::uint8_t step = in.Byte();
        if (op & 0x40)
          now -= std::uint64_t{step} * kMs;
        else
          now += (op & 0x20 ? std::uint64_t{step} * 1000 : std::uint64_t{step}) * kMs;
        transport.stamp = (stamp_mode & 1) ? std::optional<FILETIME>(MakeFileTime(now + in.Byte()))
                                           : std::nullopt;
        const int sends_before = transport.sends;
        const auto outcome = session.Tick(MakeFileTime(now), settings);
        if (!m.running) {
          FUZZ_CHECK(outcome.result == MeasurementSession::TickResult::kNothing);
          FUZZ_CHECK(transport.sends == sends_before);
          break;
        }
        int elapsed = MsField(now) - m.ms_field;
        if (elapsed < 0)
          elapsed += 1000;
        m.ms_field = MsField(now);
        bool expired = false;
        if (m.countdown > 0) {
          if (m.countdown > elapsed) {
            m.countdown -= elapsed;
          } else {
            m.countdown = 0;
            expired = true;
          }
        }
        auto expected = MeasurementSession::TickResult::kNothing;
        if (m.state == 0) {
          FUZZ_CHECK(transport.sends == sends_before + 1);
          if (transport.last_send_whole) {
            const std::uint64_t t1 =
                FileTimeToNtp(transport.stamp ? *transport.stamp : MakeFileTime(now)).Value();
            m.prev_tx = m.sent == 0 ? t1 : m.last_tx;
            m.last_tx = t1;
            m.stamped = transport.stamp.has_value();
            m.origin = transport.last_origin.Value();
            m.awaiting_whole = true;
            expected = MeasurementSession::TickResult::kSent;
            FUZZ_CHECK(FileTimeValue(outcome.sent_reading) == now);
          } else {
            m.awaiting_whole = false;
            expected = MeasurementSession::TickResult::kSendFailed;
          }
          ++m.sent;
          m.countdown = settings.period * 1000;
          m.state = 1;
        } else if (m.state == 1 && expired) {
          m.running = false;
          expected = MeasurementSession::TickResult::kTimedOut;
        } else if (m.state == 2 && expired) {
          m.state = 0;
        }
        FUZZ_CHECK(outcome.result == expected);
        break;
      }
      case 2:
      case 3: {  // a datagram
        const std::uint8_t kind = in.Byte();
        ReceivedDatagram d{};
        // Bit 7: a sender of the other family.
        d.sender.address =
            (kind & 1) ? FuzzAddress(in.Long(), v6 != bool(kind & 0x80)) : settings.server.address;
        d.sender.port = (kind & 2) ? in.Word() : settings.server.port;
        std::vector<std::uint8_t> bytes((kind & 4) ? in.Byte() % 96 : 48);
        for (auto& b : bytes)
          b = in.Byte();
        if ((kind & 8) && bytes.size() >= 32) {
          const NtpTimestamp echo = NtpTimestamp::FromValue(m.origin);
          std::copy(echo.bytes.begin(), echo.bytes.end(), bytes.begin() + 24);
        }
        if ((kind & 0x10) && bytes.size() >= 48) {
          // Plausible server times near T1: the arithmetic's usual ground.
          const NtpTimestamp t2 = NtpTimestamp::FromValue(m.last_tx + in.Word() * 4295ull);
          const NtpTimestamp t3 = NtpTimestamp::FromValue(t2.Value() + in.Word() * 4295ull);
          std::copy(t2.bytes.begin(), t2.bytes.end(), bytes.begin() + 32);
          std::copy(t3.bytes.begin(), t3.bytes.end(), bytes.begin() + 40);
        }
        const std::uint64_t arrival =
            (kind & 0x20) ? now - std::uint64_t{in.Word()} : now + std::uint64_t{in.Word()};
        d.bytes = bytes;
        d.arrival = PacketTime{MakeFileTime(arrival), StampSource::kKernel};
        if (kind & 0x40)
          transport.stamp = std::nullopt;

        const auto outcome = session.Receive(d, settings);
        std::uint64_t originate = 0;
        NtpTimestamp o, t2, t3;
        if (bytes.size() >= 48) {
          std::copy_n(bytes.begin() + 24, 8, o.bytes.begin());
          std::copy_n(bytes.begin() + 32, 8, t2.bytes.begin());
          std::copy_n(bytes.begin() + 40, 8, t3.bytes.begin());
          originate = o.Value();
        }
        const bool accept = m.running && d.sender.port == settings.server.port &&
                            d.sender.address == settings.server.address && bytes.size() >= 48 &&
                            m.state == 1 && m.awaiting_whole && originate == m.origin;
        FUZZ_CHECK(outcome.dropped.has_value() == !accept);
        if (!accept) {
          FUZZ_CHECK(session.distrust() == m.distrust);
          break;
        }
        if (!m.distrust)
          m.distrust = JudgeReplyTrust(*ReadNtpHeader(bytes));
        FUZZ_CHECK(session.distrust() == m.distrust);

        const bool first = m.sent == 1;
        FUZZ_CHECK(outcome.first_of_session == first);
        if (!m.stamped && transport.stamp) {  // a transmit stamp that came late
          m.last_tx = FileTimeToNtp(*transport.stamp).Value();
          if (first)
            m.prev_tx = m.last_tx;
          m.stamped = true;
        }
        const std::uint64_t t4 = FileTimeToNtp(MakeFileTime(arrival)).Value();
        const double txt = first ? 0.0 : DiffRule(m.last_tx, m.prev_tx);
        const double rxt = first ? 0.0 : DiffRule(t2.Value(), m.prev_rx);
        const double delay = DiffRule(t4, m.last_tx);
        // The middles in exact integer arithmetic, modulo 2^64: T1 + (T4 - T1) / 2
        // with the difference signed (a T4 before T1 is no -1.0 here, only in
        // the Delay cell), T2 + (T3 - T2) / 2.
        const std::uint64_t local_middle =
            m.last_tx + static_cast<std::uint64_t>(Signed(t4, m.last_tx) / 2);
        const std::uint64_t server_middle = Signed(t3.Value(), t2.Value()) > 0
                                                ? t2.Value() + (t3.Value() - t2.Value()) / 2
                                                : t2.Value();
        if (Signed(t4, m.last_tx) < 0 || Signed(m.last_tx, m.prev_tx) < 0)
          m.ran_back = true;
        FUZZ_CHECK(session.clock_ran_back() == m.ran_back);
        const double dt = SignedSeconds(local_middle, server_middle);
        FUZZ_CHECK(Near(outcome.row.txt, txt));
        FUZZ_CHECK(Near(outcome.row.rxt, rxt));
        FUZZ_CHECK(Near(outcome.row.delay, delay));
        if (std::fabs(dt) < 1e6)  // far off, the steps of a double exceed the bound
          FUZZ_CHECK(Near(outcome.row.dt, dt));
        m.prev_rx = t2.Value();
        m.sum = first ? outcome.row.dt : m.sum + outcome.row.dt;
        m.summed = first ? 1 : m.summed + 1;
        if (m.sent < settings.requests) {
          m.state = 2;
          FUZZ_CHECK(!outcome.ended);
        } else {
          m.running = false;
          FUZZ_CHECK(outcome.ended);
          FUZZ_CHECK(Near(session.average(), m.sum / m.summed));
        }
        break;
      }
      case 4:
        settings.requests = in.Byte() % 10 + 1;
        break;
      default:
        settings.period = in.Byte() % 9 + 2;
        if (op & 0x80)
          settings.server.address = FuzzAddress(in.Long(), v6);
        break;
    }
    FUZZ_CHECK(session.running() == m.running);
    if (m.running) {
      FUZZ_CHECK(static_cast<int>(session.state()) == m.state);
      FUZZ_CHECK(session.sent() == m.sent);
      FUZZ_CHECK(session.countdown_ms() == m.countdown);
    }
  }
}

}  // namespace

// The fuzzer's entry points keep C linkage; the namespace does not change their names.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  Run(in);
  return 0;
}

}  // namespace pendrake
