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
#include "sntp/request_authenticator.h"
#include "tests/support/reply_bytes.h"

namespace pendrake {

namespace {

using TickResult = MeasurementSession::TickResult;

// An hour after the anchor, in FILETIME ticks; readings are counted from here.
constexpr std::uint64_t kStart = NtpAnchor::kFileTime + 3'600'000ull * kTicksPerMillisecond;
constexpr IpAddress kServerAddress = IpAddress::V4(0x7F000001);
constexpr std::uint16_t kPort = 12323;
constexpr SocketAddress kServer{kServerAddress, kPort};
constexpr SocketAddress kOtherServer{IpAddress::V4(0x7F000002), kPort};
// ::1, and ::ffff:127.0.0.1, the server's address as an IPv6 socket would show it.
constexpr IpAddress kLoopback6 = IpAddress::V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
constexpr IpAddress kServerMapped =
    IpAddress::V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1});

FILETIME AtUs(std::int64_t us) {
  return MakeFileTime(static_cast<std::uint64_t>(static_cast<std::int64_t>(kStart) + us * 10));
}
FILETIME AtMs(std::int64_t ms) {
  return AtUs(ms * 1000);
}
NtpTimestamp NtpAtUs(std::int64_t us) {
  return FileTimeToNtp(AtUs(us));
}

// The network as the session sees it: every request recorded, origin bits
// counted up from a known value, sends and their kernel stamps as the test says.
class RecordingTransport final : public SessionTransport {
 public:
  struct Sent {
    std::vector<std::uint8_t> bytes;
    SocketAddress server;
  };

  std::optional<NtpTimestamp> NewRequestOrigin() override {
    if (!random_works)
      return std::nullopt;
    return NtpTimestamp::FromValue(0x1234'5678'9ABC'DEF0ull + sends.size());
  }
  bool Send(std::span<const std::uint8_t> request, const SocketAddress& server) override {
    sends.push_back({{request.begin(), request.end()}, server});
    return send_works;
  }
  std::optional<FILETIME> LastSendTime() override {
    ++stamp_questions;
    return send_stamp;
  }

  // The origin bits the last request carried in bytes 40..47.
  NtpTimestamp LastOrigin() const {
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

// A datagram from `sender`, arrived at `arrival` by the kernel's stamp.
ReceivedDatagram From(const SocketAddress& sender, std::span<const std::uint8_t> bytes,
                      FILETIME arrival) {
  return ReceivedDatagram{sender, bytes, PacketTime{arrival, StampSource::kKernel}};
}

class MeasurementSessionTest : public testing::Test {
 protected:
  SessionSettings settings{kServer, 4, 2};
  RecordingTransport transport;
  MeasurementSession session{transport};

  // Starts at 0 ms and sends the first request at the 25 ms tick.
  void StartAndSend() {
    session.Start(AtMs(0));
    ASSERT_EQ(session.Tick(AtMs(25), settings).result, TickResult::kSent);
  }

  MeasurementSession::ReplyOutcome Answer(const NtpTimestamp& t2, const NtpTimestamp& t3,
                                          FILETIME arrival) {
    const auto bytes = ReplyBytes(transport.LastOrigin(), t2, t3);
    return session.Receive(From(kServer, bytes, arrival), settings);
  }
};

TEST_F(MeasurementSessionTest, RowsOfASessionUseSendTimesAndServerTimes) {
  settings.requests = 2;
  StartAndSend();
  // Server 1.5 s behind, 10 ms each way, 300 us held.
  auto first = Answer(NtpAtUs(25'000 + 10'000 - 1'500'000), NtpAtUs(25'000 + 10'300 - 1'500'000),
                      AtUs(25'000 + 20'300));
  ASSERT_FALSE(first.dropped);
  // What the row was made of comes with it: the header read once, T1 and T4.
  ASSERT_TRUE(first.header.has_value());
  EXPECT_EQ(first.header->stratum, 2);
  EXPECT_EQ(first.header->receive, NtpAtUs(25'000 + 10'000 - 1'500'000));
  EXPECT_EQ(first.t1, NtpAtUs(25'000));
  EXPECT_EQ(first.t4, NtpAtUs(25'000 + 20'300));
  EXPECT_EQ(session.last_reply().t4, first.t4);
  EXPECT_TRUE(first.first_of_session);
  EXPECT_EQ(first.row.txt, 0.0);
  EXPECT_EQ(first.row.rxt, 0.0);
  EXPECT_NEAR(first.row.delay, 0.0203, 1e-9);
  EXPECT_NEAR(first.row.dt, 1.5, 1e-9);
  EXPECT_EQ(session.state(), MeasurementSession::State::kAwaitPeriodEnd);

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
  EXPECT_NEAR(session.average(), 1.5, 1e-9);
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
  const SessionSettings settings{kServer, 1, 2};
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
  const auto bytes = ReplyBytes(transport.LastOrigin(), t2, t3);
  const auto outcome = session.Receive(From(kServer, bytes, at_us(25'000 + 21'000)), settings);
  ASSERT_FALSE(outcome.dropped);
  EXPECT_NEAR(outcome.row.delay, 0.021, 1e-7);
  EXPECT_NEAR(outcome.row.dt, -1.5, 1e-7);
  EXPECT_FALSE(session.clock_ran_back());
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnyClockTest,
    testing::Values(ClockPlaceCase{"In1970", kSecondsFrom1601To1970* kTicksPerSecond},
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
  EXPECT_EQ(session.state(), MeasurementSession::State::kAwaitReply);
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

TEST_F(MeasurementSessionTest, RequestCarriesTheOriginBitsNotTheTime) {
  StartAndSend();
  ASSERT_EQ(transport.sends.size(), 1u);
  const auto& sent = transport.sends[0];
  EXPECT_EQ(sent.server, kServer);
  ASSERT_EQ(sent.bytes.size(), 48u);
  EXPECT_EQ(sent.bytes[0], 0x0B);
  for (std::size_t i = 1; i < 40; ++i)
    EXPECT_EQ(sent.bytes[i], 0) << "byte " << i;
  EXPECT_EQ(transport.LastOrigin(), NtpTimestamp::FromValue(0x1234'5678'9ABC'DEF0ull));
}

// --- an authenticator ---

// An authenticator that says what the test tells it, recording what it was
// asked and when: whether the send stamp had been asked for yet.
class ScriptedAuthenticator final : public RequestAuthenticator {
 public:
  explicit ScriptedAuthenticator(const RecordingTransport& transport) : transport_(transport) {}

  std::optional<std::vector<std::uint8_t>> Protect(
      const std::array<std::uint8_t, kNtpPacketLength>& header) override {
    protected_before_stamp = transport_.stamp_questions == stamps_at_start;
    if (!protects)
      return std::nullopt;
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    bytes[0] = 0x23;
    bytes.insert(bytes.end(), {0xA5, 0xA5, 0xA5, 0xA5});
    return bytes;
  }
  ReplyAuthenticity Check(std::span<const std::uint8_t> datagram) override {
    checked.emplace_back(datagram.begin(), datagram.end());
    const ReplyAuthenticity verdict =
        verdicts.empty() ? ReplyAuthenticity::kAuthentic : verdicts.front();
    if (!verdicts.empty())
      verdicts.erase(verdicts.begin());
    return verdict;
  }

  bool protects = true;
  std::vector<ReplyAuthenticity> verdicts;  // in order; then kAuthentic
  std::vector<std::vector<std::uint8_t>> checked;
  bool protected_before_stamp = false;
  int stamps_at_start = 0;

 private:
  const RecordingTransport& transport_;
};

class AuthenticatedSessionTest : public MeasurementSessionTest {
 protected:
  void SetUp() override { session.SetAuthenticator(&authenticator); }
  ScriptedAuthenticator authenticator{transport};
};

TEST_F(AuthenticatedSessionTest, SendsTheProtectedRequestProtectedBeforeItsSendStamp) {
  authenticator.stamps_at_start = transport.stamp_questions;
  StartAndSend();
  ASSERT_EQ(transport.sends.size(), 1u);
  EXPECT_TRUE(authenticator.protected_before_stamp);
  EXPECT_EQ(transport.sends[0].bytes.size(), 52u);
  EXPECT_EQ(transport.sends[0].bytes[0], 0x23);
  // Its origin bits are still where the reply must echo them from.
  EXPECT_EQ(transport.LastOrigin(), NtpTimestamp::FromValue(0x1234'5678'9ABC'DEF0ull));
}

TEST_F(AuthenticatedSessionTest, ARequestThatCannotBeProtectedIsNotSent) {
  authenticator.protects = false;
  session.Start(AtMs(0));
  EXPECT_EQ(session.Tick(AtMs(25), settings).result, TickResult::kSendFailed);
  EXPECT_TRUE(transport.sends.empty());
}

// Whatever the authenticator does not pass (a forgery, a damaged reply, an
// unprotected one, a NAK) makes no row and leaves the wait open: the
// server's own reply that follows is taken.
struct RefusedCase {
  const char* name;
  ReplyAuthenticity verdict;
  DropReason reason;
  std::uint8_t stratum;
  std::array<std::uint8_t, 4> reference_id;
};

class AuthenticatorRefusalTest : public AuthenticatedSessionTest,
                                 public testing::WithParamInterface<RefusedCase> {};

TEST_P(AuthenticatorRefusalTest, LeavesTheWaitOpenAndMakesNoRow) {
  settings.requests = 1;
  StartAndSend();
  authenticator.verdicts = {GetParam().verdict};
  const auto refused = ReplyBytes(transport.LastOrigin(), NtpAtUs(25'100), NtpAtUs(25'100), 0x24,
                                  GetParam().stratum, GetParam().reference_id);
  const auto first = session.Receive(From(kServer, refused, AtUs(25'200)), settings);
  EXPECT_EQ(first.dropped, GetParam().reason);
  EXPECT_FALSE(first.authenticated);
  EXPECT_EQ(session.state(), MeasurementSession::State::kAwaitReply);
  EXPECT_TRUE(session.running());
  EXPECT_FALSE(session.distrust()) << "a refused Kiss-o'-Death is no reason";

  const auto second = Answer(NtpAtUs(25'150), NtpAtUs(25'150), AtUs(25'300));
  ASSERT_FALSE(second.dropped);
  EXPECT_TRUE(second.authenticated);
  EXPECT_TRUE(second.ended);
  EXPECT_FALSE(session.distrust());
  EXPECT_EQ(authenticator.checked.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AuthenticatorRefusalTest,
    testing::Values(
        RefusedCase{"Forged", ReplyAuthenticity::kNotAuthentic, DropReason::kNotAuthentic, 2, {}},
        RefusedCase{"UnprotectedKissOfDeath",
                    ReplyAuthenticity::kNotAuthentic,
                    DropReason::kNotAuthentic,
                    0,
                    {'R', 'A', 'T', 'E'}},
        RefusedCase{"Nak", ReplyAuthenticity::kNak, DropReason::kNak, 0, {'N', 'T', 'S', 'N'}}),
    [](const auto& info) { return std::string(info.param.name); });

// The cipher runs only for what the other tests would take.
TEST_F(AuthenticatedSessionTest, IsAskedOnlyAfterTheOtherAcceptanceTests) {
  StartAndSend();
  const auto wrong_origin = ReplyBytes(NtpAtUs(1), NtpAtUs(25'100), NtpAtUs(25'100));
  EXPECT_EQ(session.Receive(From(kServer, wrong_origin, AtUs(25'200)), settings).dropped,
            DropReason::kWrongOrigin);
  const auto from_elsewhere = ReplyBytes(transport.LastOrigin(), NtpAtUs(25'100), NtpAtUs(25'100));
  EXPECT_EQ(session.Receive(From(kOtherServer, from_elsewhere, AtUs(25'200)), settings).dropped,
            DropReason::kWrongAddress);
  EXPECT_TRUE(authenticator.checked.empty());
}

// --- acceptance ---

// Each acceptance test, and the reason a datagram that fails it is dropped
// (the trace shows that text). A reply that passes them all is evaluated,
// however odd its header.
struct AcceptanceCase {
  const char* name;
  std::optional<DropReason> reason;
  const char* said = "";  // DropReasonText of the reason
  SocketAddress sender = kServer;
  std::size_t length = 48;
  bool echo_origin = true;
  int originate_byte_changed = -1;  // 0..7: this byte of the echoed origin bits is altered
  std::uint8_t first_byte = 0x24;
  std::uint8_t stratum = 2;
  SocketAddress server = kServer;
};

class AcceptanceTest : public MeasurementSessionTest,
                       public testing::WithParamInterface<AcceptanceCase> {};

TEST_P(AcceptanceTest, EachTestHasItsReason) {
  const AcceptanceCase& c = GetParam();
  settings.server = c.server;
  StartAndSend();
  EXPECT_EQ(transport.sends.back().server, c.server);
  NtpTimestamp origin = transport.LastOrigin();
  if (c.originate_byte_changed >= 0)
    origin.bytes[static_cast<std::size_t>(c.originate_byte_changed)] ^= 0x01;
  std::vector<std::uint8_t> bytes(c.length, 0);
  const auto reply = ReplyBytes(c.echo_origin ? origin : NtpAtUs(25'000), NtpAtUs(25'100),
                                NtpAtUs(25'100), c.first_byte, c.stratum);
  std::copy_n(reply.begin(), std::min<std::size_t>(c.length, 48), bytes.begin());
  const auto outcome = session.Receive(From(c.sender, bytes, AtUs(25'200)), settings);
  EXPECT_EQ(outcome.dropped, c.reason);
  if (c.reason) {
    EXPECT_EQ(DropReasonText(*c.reason), c.said);
  }
  EXPECT_EQ(session.state(), c.reason ? MeasurementSession::State::kAwaitReply
                                      : MeasurementSession::State::kAwaitPeriodEnd);
}

const SocketAddress kServerOtherPort{kServerAddress, 123};
const SocketAddress kIpv6Server{kLoopback6, kPort};
const IpAddress kLinkLocal = IpAddress::V6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
const SocketAddress kLinkLocalServer{kLinkLocal.WithZone(IpZone(2, "eth0")), kPort};
constexpr const char* kWrongAddress = "not from the server's address";
constexpr const char* kWrongOrigin = "Originate Timestamp is not the last request's";

INSTANTIATE_TEST_SUITE_P(
    Table, AcceptanceTest,
    testing::Values(
        AcceptanceCase{.name = "Awaited", .reason = std::nullopt},
        AcceptanceCase{.name = "LongerThanAHeader", .reason = std::nullopt, .length = 68},
        AcceptanceCase{.name = "OtherPort",
                       .reason = DropReason::kWrongPort,
                       .said = "not from the server's port",
                       .sender = kServerOtherPort},
        AcceptanceCase{.name = "OtherAddress",
                       .reason = DropReason::kWrongAddress,
                       .said = kWrongAddress,
                       .sender = kOtherServer},
        // Addresses are compared as values: the same four bytes in another
        // family are another address.
        AcceptanceCase{.name = "TheServerMappedIntoIPv6",
                       .reason = DropReason::kWrongAddress,
                       .said = kWrongAddress,
                       .sender = {kServerMapped, kPort}},
        AcceptanceCase{.name = "FromAnIPv6Server",
                       .reason = std::nullopt,
                       .sender = kIpv6Server,
                       .server = kIpv6Server},
        AcceptanceCase{.name = "AnIPv6ServerAnsweredOverIPv4",
                       .reason = DropReason::kWrongAddress,
                       .said = kWrongAddress,
                       .sender = kServer,
                       .server = kIpv6Server},
        // fe80::1 may be another host on each link: the reply must come over
        // the link that was asked.
        AcceptanceCase{.name = "ALinkLocalServerOnItsLink",
                       .reason = std::nullopt,
                       .sender = kLinkLocalServer,
                       .server = kLinkLocalServer},
        AcceptanceCase{.name = "ALinkLocalAddressOnAnotherLink",
                       .reason = DropReason::kWrongAddress,
                       .said = kWrongAddress,
                       .sender = {kLinkLocal.WithZone(IpZone(3, "eth1")), kPort},
                       .server = kLinkLocalServer},
        AcceptanceCase{.name = "FortySevenBytes",
                       .reason = DropReason::kTooShort,
                       .said = "shorter than an NTP header",
                       .length = 47},
        AcceptanceCase{.name = "Empty",
                       .reason = DropReason::kTooShort,
                       .said = "shorter than an NTP header",
                       .length = 0},
        AcceptanceCase{.name = "OriginateFirstByte",
                       .reason = DropReason::kWrongOrigin,
                       .said = kWrongOrigin,
                       .originate_byte_changed = 0},
        AcceptanceCase{.name = "OriginateLastByte",
                       .reason = DropReason::kWrongOrigin,
                       .said = kWrongOrigin,
                       .originate_byte_changed = 7},
        // A reply that echoes the send time, as a forger who guessed it would send.
        AcceptanceCase{.name = "EchoesTheSendTime",
                       .reason = DropReason::kWrongOrigin,
                       .said = kWrongOrigin,
                       .echo_origin = false},
        // Whether the server knows the time is judged after, not here.
        AcceptanceCase{.name = "Mode5", .reason = std::nullopt, .first_byte = 0x25},
        AcceptanceCase{.name = "Stratum0", .reason = std::nullopt, .stratum = 0},
        AcceptanceCase{.name = "LeapIndicator3", .reason = std::nullopt, .first_byte = 0xE4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeasurementSessionTest, NothingIsTakenWithoutASession) {
  const auto bytes = ReplyBytes(NtpAtUs(0), NtpAtUs(0), NtpAtUs(0));
  EXPECT_EQ(session.Receive(From(kServer, bytes, AtUs(0)), settings).dropped,
            DropReason::kNoSession);
}

// The order of the tests decides the reason: a short datagram from elsewhere is "elsewhere".
TEST_F(MeasurementSessionTest, TheFirstFailedTestIsTheReason) {
  StartAndSend();
  const std::vector<std::uint8_t> short_bytes(10, 0);
  EXPECT_EQ(
      session
          .Receive(From(SocketAddress{IpAddress::V4(0x7F000002), 123}, short_bytes, AtUs(25'200)),
                   settings)
          .dropped,
      DropReason::kWrongPort);
  EXPECT_EQ(session.Receive(From(kOtherServer, short_bytes, AtUs(25'200)), settings).dropped,
            DropReason::kWrongAddress);
}

TEST_F(MeasurementSessionTest, SecondCopyOfAReplyFindsNoRequestWaiting) {
  StartAndSend();
  const auto bytes = ReplyBytes(transport.LastOrigin(), NtpAtUs(25'100), NtpAtUs(25'100));
  EXPECT_FALSE(session.Receive(From(kServer, bytes, AtUs(25'200)), settings).dropped);
  EXPECT_EQ(session.Receive(From(kServer, bytes, AtUs(25'300)), settings).dropped,
            DropReason::kNotAwaited);
}

// After a send that failed nothing can be its reply, not even a late copy of
// the previous request's reply, which still carries origin bits once awaited.
TEST_F(MeasurementSessionTest, AfterAFailedSendNoReplyIsTaken) {
  StartAndSend();
  const auto first = ReplyBytes(transport.LastOrigin(), NtpAtUs(25'100), NtpAtUs(25'100));
  ASSERT_FALSE(session.Receive(From(kServer, first, AtUs(25'200)), settings).dropped);
  for (int ms = 50; ms <= 2025; ms += 25)
    session.Tick(AtMs(ms), settings);
  transport.send_works = false;
  EXPECT_EQ(session.Tick(AtMs(2050), settings).result, TickResult::kSendFailed);
  EXPECT_EQ(session.sent(), 2);
  EXPECT_EQ(session.state(), MeasurementSession::State::kAwaitReply);
  EXPECT_EQ(session.Receive(From(kServer, first, AtUs(2'051'000)), settings).dropped,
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
  EXPECT_EQ(session.state(), MeasurementSession::State::kAwaitReply);
  EXPECT_EQ(session.sent(), 1);
}

// The period and the server are read at each send, the count at each reply.
TEST_F(MeasurementSessionTest, SettingsChangedMidSessionTakeEffectAtTheirNextUse) {
  StartAndSend();
  ASSERT_FALSE(Answer(NtpAtUs(25'100), NtpAtUs(25'100), AtUs(25'200)).dropped);
  settings.period = 5;
  settings.server = kOtherServer;
  EXPECT_EQ(session.countdown_ms(), 2000) << "the running period keeps its length";
  int ms = 50;
  while (session.Tick(AtMs(ms), settings).result != TickResult::kSent)
    ms += 25;
  EXPECT_EQ(ms, 2050);
  EXPECT_EQ(session.countdown_ms(), 5000);
  EXPECT_EQ(transport.sends.back().server, kOtherServer);

  // Three were asked for; the count is lowered to 2 while the second is out.
  settings.requests = 2;
  const auto bytes = ReplyBytes(transport.LastOrigin(), NtpAtUs(2'050'100), NtpAtUs(2'050'100));
  const auto outcome = session.Receive(From(kOtherServer, bytes, AtUs(2'050'200)), settings);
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
  EXPECT_NEAR(session.average(), 0.6, 1e-9);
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
// first byte, stratum and Reference ID as given.
std::array<std::uint8_t, 48> Header(std::uint8_t first_byte, std::uint8_t stratum,
                                    std::array<std::uint8_t, 4> reference_id) {
  return ReplyBytes(NtpAtUs(0), NtpAtUs(100), NtpAtUs(100), first_byte, stratum, reference_id);
}

constexpr std::array<std::uint8_t, 4> kLocl{'L', 'O', 'C', 'L'};
constexpr std::array<std::uint8_t, 4> kRate{'R', 'A', 'T', 'E'};
const ReplyDistrust kNotSynchronised{DistrustReason::kNotSynchronised, ""};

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
    const NtpTimestamp origin = transport.LastOrigin();
    std::copy(origin.bytes.begin(), origin.bytes.end(), bytes.begin() + 24);
    const auto outcome = session.Receive(From(kServer, bytes, AtMs(ms)), settings);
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
  const auto forged = Header(0xE4, 0, kRate);  // no origin bits: dropped
  ASSERT_EQ(session.Receive(From(kServer, forged, AtUs(25'200)), settings).dropped,
            DropReason::kWrongOrigin);
  EXPECT_EQ(session.distrust(), std::nullopt);
}

}  // namespace

}  // namespace pendrake

namespace pendrake {

namespace {

// The terminal mode's rule (AfterLoss::kGoOn): a request left unanswered
// sends the next at its time; the first reply that comes is the session's
// first row whatever request it answers; TxT and RxT span the two answered
// exchanges; the average is over the replies that came. The dialog's rule
// ends the session at the same moment.
class MeasurementSessionLossTest : public MeasurementSessionTest {
 protected:
  // Ticks every 25 ms from `from_ms` until something happens; its result.
  TickResult TickUntilSomething(int& ms) {
    for (; ms <= 60'000; ms += 25)
      if (const TickResult r = session.Tick(AtMs(ms), settings).result; r != TickResult::kNothing)
        return r;
    return TickResult::kNothing;
  }
  // Answers the last request sent at `sent_ms`, the server `offset_s` ahead.
  MeasurementSession::ReplyOutcome AnswerAt(int sent_ms, double offset_s) {
    const std::int64_t t2 = sent_ms * 1000 + 5'000 + static_cast<std::int64_t>(offset_s * 1e6);
    return Answer(NtpAtUs(t2), NtpAtUs(t2), AtUs(sent_ms * 1000 + 10'000));
  }
};

TEST_F(MeasurementSessionLossTest, ALostFirstRequestLeavesTheRestToTheReplies) {
  session.Start(AtMs(0), MeasurementSession::AfterLoss::kGoOn);
  int ms = 25;
  ASSERT_EQ(TickUntilSomething(ms), TickResult::kSent);  // request 1, never answered
  ms += 25;
  EXPECT_EQ(TickUntilSomething(ms), TickResult::kUnanswered);
  EXPECT_TRUE(session.running());
  EXPECT_EQ(ms, 2025) << "the period ran out as it does after a reply";
  ms += 25;
  ASSERT_EQ(TickUntilSomething(ms), TickResult::kSent);  // request 2
  const int second_sent = ms;
  const auto second = AnswerAt(second_sent, -0.5);
  ASSERT_FALSE(second.dropped);
  EXPECT_TRUE(second.first_of_session);
  EXPECT_EQ(second.row.txt, 0.0);
  EXPECT_EQ(second.row.rxt, 0.0);
  EXPECT_NEAR(second.row.dt, 0.5, 1e-9);
  ms += 25;
  ASSERT_EQ(TickUntilSomething(ms), TickResult::kSent);  // request 3, lost
  ms += 25;
  EXPECT_EQ(TickUntilSomething(ms), TickResult::kUnanswered);
  ms += 25;
  ASSERT_EQ(TickUntilSomething(ms), TickResult::kSent);  // request 4
  const auto fourth = AnswerAt(ms, -1.5);
  ASSERT_FALSE(fourth.dropped);
  EXPECT_FALSE(fourth.first_of_session);
  // From request 2 to request 4, on both clocks.
  EXPECT_NEAR(fourth.row.txt, (ms - second_sent) / 1000.0, 1e-9);
  EXPECT_NEAR(fourth.row.rxt, (ms - second_sent) / 1000.0 - 1.0, 1e-9);
  EXPECT_TRUE(fourth.ended);
  EXPECT_EQ(session.summed(), 2);
  EXPECT_NEAR(session.average(), 1.0, 1e-9) << "over the two replies, nothing of the lost";
}

TEST_F(MeasurementSessionLossTest, TheLastRequestLostEndsTheSessionWithTheReplies) {
  settings.requests = 2;
  session.Start(AtMs(0), MeasurementSession::AfterLoss::kGoOn);
  int ms = 25;
  ASSERT_EQ(TickUntilSomething(ms), TickResult::kSent);
  ASSERT_FALSE(AnswerAt(ms, 0.25).dropped);
  ms += 25;
  ASSERT_EQ(TickUntilSomething(ms), TickResult::kSent);
  ms += 25;
  EXPECT_EQ(TickUntilSomething(ms), TickResult::kTimedOut);
  EXPECT_FALSE(session.running());
  EXPECT_NEAR(session.average(), -0.25, 1e-9);
}

TEST_F(MeasurementSessionLossTest, TheDialogsRuleEndsAtTheFirstLoss) {
  session.Start(AtMs(0));
  int ms = 25;
  ASSERT_EQ(TickUntilSomething(ms), TickResult::kSent);
  ms += 25;
  EXPECT_EQ(TickUntilSomething(ms), TickResult::kTimedOut);
  EXPECT_FALSE(session.running());
}

}  // namespace

}  // namespace pendrake
