// The measurement core on its own: no widgets, no sockets, no clock. Every
// tick and datagram comes with the time the test gives it, and the network is
// a recorder, so each rule is shown with exact times.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ntp/ntp_anchor.h"
#include "ntp/ntp_time.h"
#include "sntp/measurement_session.h"
#include "sntp/ntp_packet.h"
#include "sntp/reply_trust.h"

namespace pendrake {

namespace {

using TickResult = MeasurementSession::TickResult;

// An hour after the anchor, in FILETIME ticks; readings are counted from here.
constexpr std::uint64_t kStart = NtpAnchor::kFileTime + 3'600'000ull * 10'000;
constexpr std::uint32_t kServer = 0x7F000001;  // 127.0.0.1
constexpr std::uint16_t kPort = 12323;

FILETIME AtUs(std::int64_t us) {
  return MakeFileTime(static_cast<std::uint64_t>(static_cast<std::int64_t>(kStart) + us * 10));
}
FILETIME AtMs(std::int64_t ms) {
  return AtUs(ms * 1000);
}
NtpTimestamp NtpAtUs(std::int64_t us) {
  return FileTimeToNtp(AtUs(us));
}

// The network as the session sees it: every request recorded, cookies
// counted up from a known value, sends and their kernel stamps as the test says.
class RecordingTransport final : public SessionTransport {
 public:
  struct Sent {
    std::vector<std::uint8_t> bytes;
    std::uint32_t server;
    std::uint16_t port;
  };

  std::optional<NtpTimestamp> NewRequestCookie() override {
    if (!random_works)
      return std::nullopt;
    return NtpTimestamp::FromValue(0x1234'5678'9ABC'DEF0ull + sends.size());
  }
  bool Send(std::span<const std::uint8_t> request, std::uint32_t server,
            std::uint16_t port) override {
    sends.push_back({{request.begin(), request.end()}, server, port});
    return send_works;
  }
  std::optional<FILETIME> LastSendTime() override {
    ++stamp_questions;
    return send_stamp;
  }

  // The cookie the last request carried in bytes 40..47.
  NtpTimestamp LastCookie() const {
    NtpTimestamp t;
    std::copy_n(sends.back().bytes.begin() + 40, 8, t.bytes.begin());
    return t;
  }

  std::vector<Sent> sends;
  bool random_works = true;
  bool send_works = true;
  std::optional<FILETIME> send_stamp;
  int stamp_questions = 0;
};

// A server's reply to the last request: T2 and T3 as given, the cookie echoed.
std::array<std::uint8_t, 48> Reply(const NtpTimestamp& originate, const NtpTimestamp& t2,
                                   const NtpTimestamp& t3) {
  std::array<std::uint8_t, 48> bytes{};
  bytes[0] = 0x24;  // leap 0, version 4, mode 4
  bytes[1] = 2;
  std::copy(originate.bytes.begin(), originate.bytes.end(), bytes.begin() + 24);
  std::copy(t2.bytes.begin(), t2.bytes.end(), bytes.begin() + 32);
  std::copy(t3.bytes.begin(), t3.bytes.end(), bytes.begin() + 40);
  return bytes;
}

class MeasurementSessionTest : public testing::Test {
 protected:
  SessionSettings settings{kServer, kPort, 4, 2};
  RecordingTransport transport;
  MeasurementSession session{transport};

  // Starts at 0 ms and sends the first request at the 25 ms tick.
  void StartAndSend() {
    session.Start(AtMs(0));
    ASSERT_EQ(session.Tick(AtMs(25), settings).result, TickResult::kSent);
  }

  MeasurementSession::ReplyOutcome Answer(const NtpTimestamp& t2, const NtpTimestamp& t3,
                                          FILETIME arrival) {
    const auto bytes = Reply(transport.LastCookie(), t2, t3);
    return session.Receive(Datagram{kServer, kPort, bytes, arrival}, settings);
  }
};

// --- the four values of a row ---

struct RowCase {
  const char* name;
  std::int64_t t1_us, t2_us, t3_us, t4_us;  // T2 and T3 on the server's clock
  double delay, dt;
};

class RowValuesTest : public testing::TestWithParam<RowCase> {};

TEST_P(RowValuesTest, FromTheFourTimestamps) {
  const RowCase& c = GetParam();
  const double delay = RoundTripDelay(NtpAtUs(c.t1_us), NtpAtUs(c.t4_us));
  EXPECT_NEAR(delay, c.delay, 1e-9);
  EXPECT_NEAR(ClockDifference(NtpAtUs(c.t1_us), NtpAtUs(c.t2_us), NtpAtUs(c.t3_us), delay), c.dt,
              1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RowValuesTest,
    testing::Values(
        // 10 ms each way, answered at once: both clocks agree.
        RowCase{"InstantAnswer", 0, 10'000, 10'000, 20'000, 0.020, 0.0},
        // The server holds the request 400 us: the delay carries it, dt does not.
        RowCase{"HoldingTimeLeftOutOfDt", 0, 10'000, 10'400, 20'400, 0.0204, 0.0},
        // Local clock 1.5 s ahead of the server, 10 ms each way, 1 ms held.
        RowCase{"LocalAhead", 1'500'000, 10'000, 11'000, 1'521'000, 0.021, 1.5},
        // Local clock 0.25 s behind.
        RowCase{"LocalBehind", 0, 260'000, 260'000, 20'000, 0.020, -0.25},
        // A T3 before T2 is no holding time: the server is taken at T2.
        RowCase{"TransmitBeforeReceive", 0, 10'000, 9'000, 20'000, 0.020, 0.0},
        // The clock set back during the exchange: T4 before T1 makes the delay
        // -1.0 and the local middle T1 - 0.5 s.
        RowCase{"ArrivalBeforeSend", 0, 10'000, 10'000, -20'000, -1.0, -0.51}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeasurementSessionTest, RowsOfASessionUseSendTimesAndServerTimes) {
  settings.requests = 2;
  StartAndSend();
  // Server 1.5 s behind, 10 ms each way, 300 us held.
  auto first = Answer(NtpAtUs(25'000 + 10'000 - 1'500'000), NtpAtUs(25'000 + 10'300 - 1'500'000),
                      AtUs(25'000 + 20'300));
  ASSERT_FALSE(first.dropped);
  EXPECT_TRUE(first.first_of_session);
  EXPECT_EQ(first.row.txt, 0.0);
  EXPECT_EQ(first.row.rxt, 0.0);
  EXPECT_NEAR(first.row.delay, 0.0203, 1e-9);
  EXPECT_NEAR(first.row.dt, 1.5, 1e-9);
  EXPECT_EQ(session.state(), MeasurementSession::kAwaitPeriodEnd);

  // The period runs out at 2025 ms; the request goes out at the tick after.
  for (int ms = 50; ms <= 2025; ms += 25)
    EXPECT_EQ(session.Tick(AtMs(ms), settings).result, TickResult::kNothing) << ms;
  ASSERT_EQ(session.Tick(AtMs(2050), settings).result, TickResult::kSent);
  auto second = Answer(NtpAtUs(2'050'000 + 12'000 - 1'500'000),
                       NtpAtUs(2'050'000 + 12'000 - 1'500'000), AtUs(2'050'000 + 24'000));
  ASSERT_FALSE(second.dropped);
  EXPECT_FALSE(second.first_of_session);
  EXPECT_NEAR(second.row.txt, 2.025, 1e-9);
  EXPECT_NEAR(second.row.rxt, 2.027, 1e-9);  // this T2 minus the previous one
  EXPECT_NEAR(second.row.delay, 0.024, 1e-9);
  EXPECT_NEAR(second.row.dt, 1.5, 1e-9);
  EXPECT_TRUE(second.ended);
  EXPECT_FALSE(session.running());
  EXPECT_NEAR(session.dt_sum(), 1.5, 1e-9);
}

// TxT and RxT take the -1.0 when the later time is the earlier.
TEST_F(MeasurementSessionTest, IntervalsThatRunBackwardsReadMinusOne) {
  settings.requests = 2;
  StartAndSend();
  ASSERT_FALSE(Answer(NtpAtUs(40'000), NtpAtUs(40'000), AtUs(45'000)).dropped);
  // The local clock was set back 10 s before the next send, the server's T2 is earlier too.
  for (int ms = 50; ms <= 2025; ms += 25)
    session.Tick(AtMs(ms), settings);
  ASSERT_EQ(session.Tick(AtMs(2050 - 10'000), settings).result, TickResult::kSent);
  const auto second = Answer(NtpAtUs(30'000), NtpAtUs(30'000), AtUs(2'050'000 - 10'000'000 + 10));
  ASSERT_FALSE(second.dropped);
  EXPECT_EQ(second.row.txt, -1.0);
  EXPECT_EQ(second.row.rxt, -1.0);
  EXPECT_TRUE(session.clock_ran_back()) << "a send before the previous one";
}

// Where the local clock stands makes no difference to a row: T1 and T4 are
// the readings as they are, before the anchor or across NTP's era wrap.
struct ClockPlaceCase {
  const char* name;
  std::uint64_t first_reading;  // FILETIME ticks at the session's start
};

class AnyClockTest : public testing::TestWithParam<ClockPlaceCase> {};

TEST_P(AnyClockTest, RowsAreTheSameWhereverTheClockStands) {
  RecordingTransport transport;
  MeasurementSession session{transport};
  const SessionSettings settings{kServer, kPort, 1, 2};
  const std::uint64_t start = GetParam().first_reading;
  const auto at_us = [&](std::int64_t us) {
    return MakeFileTime(start + static_cast<std::uint64_t>(us * 10));
  };
  session.Start(at_us(0));
  ASSERT_EQ(session.Tick(at_us(25'000), settings).result, TickResult::kSent);
  // Server 1.5 s ahead, 10 ms each way, 1 ms held.
  NtpTimestamp t2 = FileTimeToNtp(at_us(35'000));
  NtpAddSeconds(t2, 1.5);
  NtpTimestamp t3 = t2;
  NtpAddSeconds(t3, 0.001);
  const auto bytes = Reply(transport.LastCookie(), t2, t3);
  const auto outcome =
      session.Receive(Datagram{kServer, kPort, bytes, at_us(25'000 + 21'000)}, settings);
  ASSERT_FALSE(outcome.dropped);
  EXPECT_NEAR(outcome.row.delay, 0.021, 1e-7);
  EXPECT_NEAR(outcome.row.dt, -1.5, 1e-7);
  EXPECT_FALSE(session.clock_ran_back());
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnyClockTest,
    testing::Values(ClockPlaceCase{"In1970", 116'444'736'000'000'000},
                    ClockPlaceCase{"JustBeforeTheAnchor", NtpAnchor::kFileTime - 30'000},
                    // T1 in era 0, T2 and T4 in era 1.
                    ClockPlaceCase{"AcrossTheEraWrap", 137'304'520'960'000'000 - 300'000},
                    ClockPlaceCase{"In2040", 138'534'624'000'000'000}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply that arrived before its request left: someone set the clock back
// mid-exchange.
TEST_F(MeasurementSessionTest, AnArrivalBeforeItsSendIsAClockThatRanBack) {
  settings.requests = 1;
  StartAndSend();
  EXPECT_FALSE(session.clock_ran_back());
  const auto outcome = Answer(NtpAtUs(25'100), NtpAtUs(25'100), AtUs(25'000 - 2'000'000));
  ASSERT_FALSE(outcome.dropped);
  EXPECT_EQ(outcome.row.delay, -1.0);
  EXPECT_TRUE(session.clock_ran_back());
  // The next session starts with a clean slate.
  StartAndSend();
  EXPECT_FALSE(session.clock_ran_back());
}

// Without random bits nothing goes out, and its period runs like a failed send's.
TEST_F(MeasurementSessionTest, WithoutRandomBitsNothingIsSent) {
  transport.random_works = false;
  session.Start(AtMs(0));
  EXPECT_EQ(session.Tick(AtMs(25), settings).result, TickResult::kSendFailed);
  EXPECT_TRUE(transport.sends.empty());
  EXPECT_EQ(session.state(), MeasurementSession::kAwaitReply);
}

// --- what T1 is ---

TEST_F(MeasurementSessionTest, SendTimeIsTheKernelStampWhenThereIsOne) {
  transport.send_stamp = AtUs(25'000 + 37);  // the datagram left 37 us after the reading
  settings.requests = 1;
  StartAndSend();
  EXPECT_EQ(session.last_tx(), NtpAtUs(25'037));
  const auto outcome = Answer(NtpAtUs(25'037 + 100), NtpAtUs(25'037 + 100), AtUs(25'037 + 200));
  ASSERT_FALSE(outcome.dropped);
  EXPECT_NEAR(outcome.row.delay, 200e-6, 1e-9);
  EXPECT_NEAR(outcome.row.dt, 0.0, 1e-9);
}

TEST_F(MeasurementSessionTest, SendTimeFallsBackToTheReadingBeforeTheSend) {
  settings.requests = 1;
  StartAndSend();
  EXPECT_EQ(session.last_tx(), NtpAtUs(25'000));
  EXPECT_EQ(transport.stamp_questions, 1);
}

// A stamp that was not there right after the send is taken when the reply comes.
TEST_F(MeasurementSessionTest, LateTransmitStampIsUsedForTheReply) {
  settings.requests = 1;
  StartAndSend();
  transport.send_stamp = AtUs(25'050);
  const auto outcome = Answer(NtpAtUs(25'100), NtpAtUs(25'100), AtUs(25'150));
  ASSERT_FALSE(outcome.dropped);
  EXPECT_NEAR(outcome.row.delay, 100e-6, 1e-9);
  EXPECT_EQ(session.last_tx(), NtpAtUs(25'050));
}

TEST_F(MeasurementSessionTest, TheSentReadingIsWhatTheConverterShows) {
  session.Start(AtMs(0));
  transport.send_stamp = AtUs(25'080);
  const auto outcome = session.Tick(AtMs(25), settings);
  ASSERT_EQ(outcome.result, TickResult::kSent);
  EXPECT_EQ(FileTimeValue(outcome.sent_reading), FileTimeValue(AtMs(25)));
}

// --- the request ---

TEST_F(MeasurementSessionTest, RequestCarriesTheCookieNotTheTime) {
  StartAndSend();
  ASSERT_EQ(transport.sends.size(), 1u);
  const auto& sent = transport.sends[0];
  EXPECT_EQ(sent.server, kServer);
  EXPECT_EQ(sent.port, kPort);
  ASSERT_EQ(sent.bytes.size(), 48u);
  EXPECT_EQ(sent.bytes[0], 0x0B);
  for (std::size_t i = 1; i < 40; ++i)
    EXPECT_EQ(sent.bytes[i], 0) << "byte " << i;
  EXPECT_EQ(transport.LastCookie(), NtpTimestamp::FromValue(0x1234'5678'9ABC'DEF0ull));
}

// --- acceptance ---

struct AcceptanceCase {
  const char* name;
  std::optional<DropReason> reason;
  std::uint32_t address = kServer;
  std::uint16_t port = kPort;
  std::size_t length = 48;
  bool echo_cookie = true;
};

class AcceptanceTest : public MeasurementSessionTest,
                       public testing::WithParamInterface<AcceptanceCase> {};

TEST_P(AcceptanceTest, EachTestHasItsReason) {
  const AcceptanceCase& c = GetParam();
  StartAndSend();
  const NtpTimestamp cookie = transport.LastCookie();
  std::vector<std::uint8_t> bytes(c.length, 0);
  const auto reply =
      Reply(c.echo_cookie ? cookie : NtpAtUs(25'000), NtpAtUs(25'100), NtpAtUs(25'100));
  std::copy_n(reply.begin(), std::min<std::size_t>(c.length, 48), bytes.begin());
  const auto outcome = session.Receive(Datagram{c.address, c.port, bytes, AtUs(25'200)}, settings);
  EXPECT_EQ(outcome.dropped, c.reason);
  EXPECT_EQ(session.state(),
            c.reason ? MeasurementSession::kAwaitReply : MeasurementSession::kAwaitPeriodEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AcceptanceTest,
    testing::Values(AcceptanceCase{"Awaited", std::nullopt},
                    AcceptanceCase{"LongerThanAHeader", std::nullopt, kServer, kPort, 68},
                    AcceptanceCase{"OtherPort", DropReason::kWrongPort, kServer, 123},
                    AcceptanceCase{"OtherAddress", DropReason::kWrongAddress, kServer + 1},
                    AcceptanceCase{"FortySevenBytes", DropReason::kTooShort, kServer, kPort, 47},
                    AcceptanceCase{"Empty", DropReason::kTooShort, kServer, kPort, 0},
                    // A reply that echoes the send time, as a forger who guessed it would send.
                    AcceptanceCase{"EchoesTheSendTime", DropReason::kWrongOrigin, kServer, kPort,
                                   48, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeasurementSessionTest, NothingIsTakenWithoutASession) {
  const auto bytes = Reply(NtpAtUs(0), NtpAtUs(0), NtpAtUs(0));
  EXPECT_EQ(session.Receive(Datagram{kServer, kPort, bytes, AtUs(0)}, settings).dropped,
            DropReason::kNoSession);
}

// The order of the tests decides the reason: a short datagram from elsewhere is "elsewhere".
TEST_F(MeasurementSessionTest, TheFirstFailedTestIsTheReason) {
  StartAndSend();
  const std::vector<std::uint8_t> short_bytes(10, 0);
  EXPECT_EQ(
      session.Receive(Datagram{kServer + 1, 123, short_bytes, AtUs(25'200)}, settings).dropped,
      DropReason::kWrongPort);
  EXPECT_EQ(
      session.Receive(Datagram{kServer + 1, kPort, short_bytes, AtUs(25'200)}, settings).dropped,
      DropReason::kWrongAddress);
}

TEST_F(MeasurementSessionTest, SecondCopyOfAReplyFindsNoRequestWaiting) {
  StartAndSend();
  const auto bytes = Reply(transport.LastCookie(), NtpAtUs(25'100), NtpAtUs(25'100));
  EXPECT_FALSE(session.Receive(Datagram{kServer, kPort, bytes, AtUs(25'200)}, settings).dropped);
  EXPECT_EQ(session.Receive(Datagram{kServer, kPort, bytes, AtUs(25'300)}, settings).dropped,
            DropReason::kNotAwaited);
}

// After a send that failed nothing can be its reply, not even a late copy of
// the previous request's reply, which still carries a cookie once awaited.
TEST_F(MeasurementSessionTest, AfterAFailedSendNoReplyIsTaken) {
  StartAndSend();
  const auto first = Reply(transport.LastCookie(), NtpAtUs(25'100), NtpAtUs(25'100));
  ASSERT_FALSE(session.Receive(Datagram{kServer, kPort, first, AtUs(25'200)}, settings).dropped);
  for (int ms = 50; ms <= 2025; ms += 25)
    session.Tick(AtMs(ms), settings);
  transport.send_works = false;
  EXPECT_EQ(session.Tick(AtMs(2050), settings).result, TickResult::kSendFailed);
  EXPECT_EQ(session.sent(), 2);
  EXPECT_EQ(session.state(), MeasurementSession::kAwaitReply);
  EXPECT_EQ(session.Receive(Datagram{kServer, kPort, first, AtUs(2'051'000)}, settings).dropped,
            DropReason::kWrongOrigin);
  // The period runs out without a reply.
  TickResult last = TickResult::kNothing;
  for (int ms = 2075; ms <= 4050 && last == TickResult::kNothing; ms += 25)
    last = session.Tick(AtMs(ms), settings).result;
  EXPECT_EQ(last, TickResult::kTimedOut);
}

// --- the schedule ---

// With period 2 and a server that answers at once, requests go out 25 ms,
// 2.05 s, 4.075 s and 6.1 s after the start, and the fourth reply ends it.
TEST_F(MeasurementSessionTest, ScheduleOfFourAnsweredRequests) {
  session.Start(AtMs(0));
  std::vector<int> sent_at;
  for (int ms = 25; ms <= 10'000 && session.running(); ms += 25) {
    if (session.Tick(AtMs(ms), settings).result == TickResult::kSent) {
      sent_at.push_back(ms);
      const auto outcome = Answer(NtpAtUs(ms * 1000 + 1), NtpAtUs(ms * 1000 + 1), AtMs(ms));
      ASSERT_FALSE(outcome.dropped);
      EXPECT_EQ(outcome.ended, sent_at.size() == 4);
    }
  }
  EXPECT_EQ(sent_at, (std::vector<int>{25, 2050, 4075, 6100}));
  EXPECT_FALSE(session.running());
}

struct ElapsedCase {
  const char* name;
  int gap_ms;
  int countdown_after;
};

class ElapsedTest : public MeasurementSessionTest,
                    public testing::WithParamInterface<ElapsedCase> {};

// Only the millisecond fields of the readings count (docs/behaviour.md).
TEST_P(ElapsedTest, CountsTheMillisecondFieldsOnly) {
  StartAndSend();
  ASSERT_EQ(session.countdown_ms(), 2000);
  session.Tick(AtMs(25 + GetParam().gap_ms), settings);
  EXPECT_EQ(session.countdown_ms(), GetParam().countdown_after);
}

INSTANTIATE_TEST_SUITE_P(Table, ElapsedTest,
                         testing::Values(ElapsedCase{"OneTick", 25, 1975},
                                         ElapsedCase{"OneAndAFifthSeconds", 1200, 1800},
                                         ElapsedCase{"JustUnderASecond", 999, 1001},
                                         ElapsedCase{"WholeSecond", 1000, 2000},
                                         ElapsedCase{"AcrossTheSecondsEdge", 980, 1020}),
                         [](const auto& info) { return std::string(info.param.name); });

// The countdown used up exactly counts as run out in that tick.
TEST_F(MeasurementSessionTest, TimeoutWhenTheCountdownReachesZero) {
  StartAndSend();
  for (int ms = 50; ms < 2025; ms += 25)
    ASSERT_EQ(session.Tick(AtMs(ms), settings).result, TickResult::kNothing) << ms;
  EXPECT_EQ(session.countdown_ms(), 25);
  EXPECT_EQ(session.Tick(AtMs(2024), settings).result, TickResult::kNothing);
  EXPECT_EQ(session.countdown_ms(), 1);
  EXPECT_EQ(session.Tick(AtMs(2025), settings).result, TickResult::kTimedOut);
  EXPECT_FALSE(session.running());
  EXPECT_EQ(session.state(), MeasurementSession::kAwaitReply);
  EXPECT_EQ(session.sent(), 1);
}

// The period and the server are read at each send, the count at each reply.
TEST_F(MeasurementSessionTest, SettingsChangedMidSessionTakeEffectAtTheirNextUse) {
  StartAndSend();
  ASSERT_FALSE(Answer(NtpAtUs(25'100), NtpAtUs(25'100), AtUs(25'200)).dropped);
  settings.period = 5;
  settings.server = kServer + 1;
  EXPECT_EQ(session.countdown_ms(), 2000) << "the running period keeps its length";
  int ms = 50;
  while (session.Tick(AtMs(ms), settings).result != TickResult::kSent)
    ms += 25;
  EXPECT_EQ(ms, 2050);
  EXPECT_EQ(session.countdown_ms(), 5000);
  EXPECT_EQ(transport.sends.back().server, kServer + 1);

  // Three were asked for; the count is lowered to 2 while the second is out.
  settings.requests = 2;
  const auto bytes = Reply(transport.LastCookie(), NtpAtUs(2'050'100), NtpAtUs(2'050'100));
  const auto outcome =
      session.Receive(Datagram{kServer + 1, kPort, bytes, AtUs(2'050'200)}, settings);
  ASSERT_FALSE(outcome.dropped);
  EXPECT_TRUE(outcome.ended);
}

// The average is over the values summed, also when the count was lowered mid-session.
TEST_F(MeasurementSessionTest, AverageIsOverTheRepliesEvaluated) {
  const double local_ahead_by[] = {0.3, 0.6, 0.9};
  session.Start(AtMs(0));
  int replies = 0;
  for (int ms = 25; session.running() && ms < 10'000; ms += 25) {
    if (session.Tick(AtMs(ms), settings).result != TickResult::kSent)
      continue;
    if (replies == 2)
      settings.requests = 2;  // lowered while the third request is out
    const auto server_time =
        NtpAtUs(ms * 1000 - static_cast<std::int64_t>(local_ahead_by[replies] * 1e6));
    ASSERT_FALSE(Answer(server_time, server_time, AtMs(ms)).dropped) << replies;
    ++replies;
  }
  EXPECT_EQ(replies, 3);
  EXPECT_EQ(session.summed(), 3);
  EXPECT_NEAR(session.dt_sum(), 0.6, 1e-9);
}

TEST_F(MeasurementSessionTest, TicksDoNothingWithoutASession) {
  EXPECT_EQ(session.Tick(AtMs(25), settings).result, TickResult::kNothing);
  EXPECT_TRUE(transport.sends.empty());
  StartAndSend();
  session.Abandon();
  EXPECT_EQ(session.Tick(AtMs(5000), settings).result, TickResult::kNothing);
  EXPECT_EQ(transport.sends.size(), 1u);
}

// --- whether the replies may set the clock ---

// A reply as a server that does not know the time may send it: the header's
// first byte, stratum and Reference ID as given, T2 and T3 zero or not.
std::array<std::uint8_t, 48> Header(std::uint8_t first_byte, std::uint8_t stratum,
                                    std::array<std::uint8_t, 4> reference_id, bool zero_t2 = false,
                                    bool zero_t3 = false) {
  auto bytes = Reply(NtpAtUs(0), zero_t2 ? NtpTimestamp{} : NtpAtUs(100),
                     zero_t3 ? NtpTimestamp{} : NtpAtUs(100));
  bytes[0] = first_byte;
  bytes[1] = stratum;
  std::copy(reference_id.begin(), reference_id.end(), bytes.begin() + 12);
  return bytes;
}

constexpr std::array<std::uint8_t, 4> kLocl{'L', 'O', 'C', 'L'};
constexpr std::array<std::uint8_t, 4> kRate{'R', 'A', 'T', 'E'};

struct TrustCase {
  const char* name;
  std::array<std::uint8_t, 48> reply;
  std::optional<ReplyDistrust> distrust;
};

class ReplyTrustTest : public testing::TestWithParam<TrustCase> {};

TEST_P(ReplyTrustTest, FirstReasonTheServerDoesNotKnowTheTime) {
  EXPECT_EQ(JudgeReplyTrust(GetParam().reply), GetParam().distrust);
}

const ReplyDistrust kNotSynchronised{DistrustReason::kNotSynchronised, ""};
const ReplyDistrust kNoTime{DistrustReason::kNoTime, ""};

INSTANTIATE_TEST_SUITE_P(
    Table, ReplyTrustTest,
    testing::Values(
        TrustCase{"Synchronised", Header(0x24, 2, kLocl), std::nullopt},
        TrustCase{"Stratum1AndLeapSecondAhead", Header(0x64, 1, kLocl), std::nullopt},
        TrustCase{"Stratum15", Header(0xA4, 15, kLocl), std::nullopt},
        TrustCase{"LeapIndicator3", Header(0xE4, 2, kLocl), kNotSynchronised},
        TrustCase{"Stratum16", Header(0x24, 16, kLocl), kNotSynchronised},
        TrustCase{"Stratum255", Header(0x24, 255, kLocl), kNotSynchronised},
        TrustCase{"KissOfDeath", Header(0x24, 0, kRate),
                  ReplyDistrust{DistrustReason::kKissOfDeath, "RATE"}},
        // Servers send a Kiss-o'-Death with leap indicator 3; its code says more.
        TrustCase{"KissOfDeathUnsynchronised", Header(0xE4, 0, {'D', 'E', 'N', 'Y'}, true, true),
                  ReplyDistrust{DistrustReason::kKissOfDeath, "DENY"}},
        // The code comes from the network: only printable ASCII reaches a message.
        TrustCase{"KissCodeSanitised", Header(0x24, 0, {0x00, 'R', 0x7F, 0xE9}),
                  ReplyDistrust{DistrustReason::kKissOfDeath, "?R??"}},
        TrustCase{"ZeroReceive", Header(0x24, 2, kLocl, true), kNoTime},
        TrustCase{"ZeroTransmit", Header(0x24, 2, kLocl, false, true), kNoTime},
        TrustCase{"UnsynchronisedBeforeNoTime", Header(0xE4, 2, kLocl, true), kNotSynchronised}),
    [](const auto& info) { return std::string(info.param.name); });

// Anything shorter than a header is never evaluated, so it has nothing to doubt.
TEST(ReplyTrustShortTest, ShorterThanAHeaderGivesNoReason) {
  const auto bytes = Header(0xE4, 0, kRate);
  EXPECT_EQ(JudgeReplyTrust(std::span(bytes).first(47)), std::nullopt);
}

// The session keeps the first reason among its evaluated replies, forms the
// rows and the average all the same, and forgets it at the next start.
TEST_F(MeasurementSessionTest, KeepsTheFirstReasonOfTheSessionUntilTheNextStart) {
  settings.requests = 3;
  session.Start(AtMs(0));
  const std::array<std::array<std::uint8_t, 48>, 3> replies{
      Header(0x24, 2, kLocl), Header(0x24, 16, kLocl), Header(0x24, 0, kRate)};
  std::size_t answered = 0;
  for (int ms = 25; session.running() && ms < 10'000; ms += 25) {
    if (session.Tick(AtMs(ms), settings).result != TickResult::kSent)
      continue;
    auto bytes = replies[answered];
    const NtpTimestamp cookie = transport.LastCookie();
    std::copy(cookie.bytes.begin(), cookie.bytes.end(), bytes.begin() + 24);
    const auto outcome = session.Receive(Datagram{kServer, kPort, bytes, AtMs(ms)}, settings);
    ASSERT_FALSE(outcome.dropped);
    EXPECT_EQ(session.distrust(),
              answered == 0 ? std::nullopt : std::optional<ReplyDistrust>(kNotSynchronised))
        << "after reply " << answered + 1;
    ++answered;
  }
  EXPECT_EQ(answered, 3u);
  EXPECT_EQ(session.summed(), 3);

  StartAndSend();
  EXPECT_EQ(session.distrust(), std::nullopt);
  ASSERT_FALSE(Answer(NtpAtUs(25'100), NtpAtUs(25'100), AtUs(25'200)).dropped);
  EXPECT_EQ(session.distrust(), std::nullopt);
}

// A dropped datagram is not the server's word: it leaves the judgement alone.
TEST_F(MeasurementSessionTest, DroppedDatagramsAreNotJudged) {
  StartAndSend();
  const auto forged = Header(0xE4, 0, kRate);  // no cookie: dropped
  ASSERT_EQ(session.Receive(Datagram{kServer, kPort, forged, AtUs(25'200)}, settings).dropped,
            DropReason::kWrongOrigin);
  EXPECT_EQ(session.distrust(), std::nullopt);
}

}  // namespace

}  // namespace pendrake
