// The scripted NTP server of the tests, seen through a minimal client: the
// endpoint sends a real request and the stand-in main window records replies.
#include "tests/support/test_ntp_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <vector>

#include "ntp/ntp_anchor.h"
#include "ntp/ntp_time.h"
#include "ntp/text_forms.h"
#include "sntp/ntp_packet.h"
#include "tests/support/addresses.h"
#include "tests/support/event_pump.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_main_window.h"

namespace pendrake {

namespace {

using namespace std::chrono_literals;

// Checks that the scripted server does what its answers say, since other tests can lean on it.
// SetUp starts the server and gives the recording window a socket; Ask sends one request, and the
// Await helpers pump events until enough replies or requests have been recorded. Client and server
// share one fake clock that starts here, so the timestamps can be compared exactly. Each request
// uses up the next planned answer, and default_answer serves once the plan is empty.
constexpr std::uint64_t kStart = NtpAnchor::kFileTime + 15'000'000;  // anchor + 1.5 s

// Reads eight bytes without a length check, so the reply must hold at least offset + 8. The
// callers use 24 for Originate, 32 for Receive and 40 for Transmit, and the last needs a full
// 48-byte header.
NtpTimestamp At(const std::vector<std::uint8_t>& reply, std::size_t offset) {
  NtpTimestamp t;
  std::copy_n(reply.begin() + static_cast<std::ptrdiff_t>(offset), 8, t.bytes.begin());
  return t;
}

class TestNtpServerTest : public testing::Test {
 protected:
  void SetUp() override {
    PENDRAKE_START_NTP_SERVER_OR_SKIP(server);
    window.socket = std::make_unique<CUDPSocket>(IpFamily::kV4);
    // A fatal failure in SetUp keeps the test's body from running, so the tests can use the socket
    // without checking it.
    ASSERT_TRUE(window.socket->m_bCreated) << WSAGetLastError();
  }

  // Sends a request as the client does; the origin bits it carries.
  NtpTimestamp Ask(std::uint64_t origin = 0x5EED'1234'ABCD'0042) {
    // The default origin is the same on every call, so replies to repeated requests cannot be told
    // apart by it; the tests go by their order instead.
    const NtpRequest request = BuildNtpRequest(NtpTimestamp::FromValue(origin));
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_EQ(window.socket->SendTo(request.bytes.data(), 48,
                                    SocketAddressOf("127.0.0.1", server.port()), 0),
              48);
    return request.origin;
  }
  // `n` is the total since the test began, not the number of new replies, so a test that sends
  // again must raise it.
  bool AwaitReplies(std::size_t n) {
    return PumpEventsUntil([&] { return window.replies.size() >= n; });
  }
  // A request counts once the server has recorded it, answered or not, which makes this the wait
  // to use where no reply is due.
  bool AwaitRequests(std::size_t n) {
    return PumpEventsUntil([&] { return server.exchanges().size() >= n; });
  }

  // Declared before the server, which holds a pointer to it, and so destroyed after it.
  FakeClock clock{kStart};
  TestNtpServer server{"127.0.0.1", &clock};
  FakeMainWindow window;
};

TEST_F(TestNtpServerTest, AnswersARequestAsAServerDoes) {
  const NtpTimestamp t1 = Ask();
  ASSERT_TRUE(AwaitReplies(1));

  const FakeMainWindow::Reply& reply = window.replies[0];
  EXPECT_EQ(reply.received, 48);
  EXPECT_EQ(reply.sender, SocketAddressOf("127.0.0.1", server.port()));
  EXPECT_EQ(reply.bytes[0] & 0x07, 4);  // server mode
  EXPECT_EQ(At(reply.bytes, 24), t1);   // Originate echoes our Transmit Timestamp
  EXPECT_EQ(At(reply.bytes, 32), FileTimeToNtp(MakeFileTime(kStart)));  // no offset: our clock

  ASSERT_EQ(server.exchanges().size(), 1u);
  const TestNtpServer::Exchange& exchange = server.exchanges()[0];
  EXPECT_EQ(exchange.request.size(), 48u);
  // The low three bits, 0x0B & 0x07 = 3, are NTP's client mode, as the 4 above is its server mode.
  EXPECT_EQ(exchange.request[0], 0x0B);
  EXPECT_EQ(exchange.client_port, window.socket->LocalPort());
  EXPECT_EQ(exchange.datagrams_sent, 1);
  EXPECT_EQ(server.address_value(), 0x7F000001u);
}

struct OffsetCase {
  const char* name;
  // Seconds added to the shared clock to get the server's: negative when the client is ahead.
  double offset;
  const char* receive_hex;  // T2 for a request at anchor + 1.5 s
};

class TestNtpServerOffsetTest : public TestNtpServerTest,
                                public testing::WithParamInterface<OffsetCase> {};

TEST_P(TestNtpServerOffsetTest, StampsTheArrivalWithItsOwnClock) {
  // The request arrives at anchor + 1.5 s. An offset of -1.5 gives the anchor itself, seconds
  // ending in 5f and a zero fraction; 0.25 gives anchor + 1.75 s, seconds ending in 60 and the
  // fraction 0.75, which is c0 in its top byte.
  server.default_answer = WithOffset(GetParam().offset);
  const NtpTimestamp t1 = Ask();
  ASSERT_TRUE(AwaitReplies(1));
  EXPECT_EQ(At(window.replies[0].bytes, 24), t1);
  EXPECT_EQ(FormatNtpHex(At(window.replies[0].bytes, 32)), GetParam().receive_hex);
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, TestNtpServerOffsetTest,
    testing::Values(OffsetCase{"ClientOneAndAHalfSecondsAhead", -1.5, "ed cb 9c 5f 00 00 00 00"},
                    OffsetCase{"ClientAQuarterSecondBehind", 0.25, "ed cb 9c 60 c0 00 00 00"}),
    [](const testing::TestParamInfo<OffsetCase>& info) { return info.param.name; });

TEST_F(TestNtpServerTest, PathDelayAndHoldingTimeMoveTheFakeClock) {
  server.default_answer = NtpAnswer{.path_delay = 0.010, .holding_time = 0.005};
  Ask();
  // The fake clock is moved by the exchange itself, so it can be read only after the reply is in.
  ASSERT_TRUE(AwaitReplies(1));
  // Out 10 ms, held 5 ms, back 10 ms: the client reads its T4 25 ms on.
  EXPECT_EQ(clock.now(), kStart + 250'000);
  const auto& bytes = window.replies[0].bytes;
  EXPECT_EQ(At(bytes, 32), FileTimeToNtp(MakeFileTime(kStart + 100'000)));  // T2 on arrival
  // The tolerance leaves room for rounding: one unit of the 32-bit fraction is about 0.23 ns.
  EXPECT_NEAR(NtpDiffSeconds(At(bytes, 40), At(bytes, 32)), 0.005, 1e-9);   // T3 after holding
}

TEST_F(TestNtpServerTest, SendsDatagramsOfTheChosenLength) {
  server.Plan({NtpAnswer{.length = 47}, NtpAnswer{.length = 48}, NtpAnswer{.length = 68}});
  // One request at a time, so that reply i - 1 belongs to planned answer i - 1.
  for (std::size_t i = 1; i <= 3; ++i) {
    Ask();
    ASSERT_TRUE(AwaitReplies(i));
  }
  EXPECT_EQ(window.replies[0].received, 47);
  EXPECT_EQ(window.replies[1].received, 48);
  EXPECT_EQ(window.replies[2].received, 68);
  // The short one is the header cut short, the long one the header and more.
  EXPECT_TRUE(std::equal(window.replies[0].bytes.begin(), window.replies[0].bytes.end(),
                         window.replies[1].bytes.begin()));
  // The first range sets how many bytes are compared, so the shorter reply comes first. The
  // headers can be equal because each request carries the same origin and the clock has not moved.
  EXPECT_TRUE(std::equal(window.replies[1].bytes.begin(), window.replies[1].bytes.end(),
                         window.replies[2].bytes.begin()));
}

TEST_F(TestNtpServerTest, AnswersFromAnotherAddressOrPortWhenTold) {
  server.Plan({NtpAnswer{.from = NtpAnswer::From::kOtherAddress},
               NtpAnswer{.from = NtpAnswer::From::kOtherPort}});
  const NtpTimestamp t1 = Ask();
  ASSERT_TRUE(AwaitReplies(1));
  Ask();
  ASSERT_TRUE(AwaitReplies(2));

  // Only the address differs here: the port is the server's and the originate timestamp is right,
  // so a client can tell this reply by its sender alone.
  EXPECT_EQ(window.replies[0].sender, SocketAddressOf("127.0.0.2", server.port()));
  EXPECT_EQ(At(window.replies[0].bytes, 24), t1);

  EXPECT_EQ(window.replies[1].sender.address, IpAddress::V4(0x7F000001));
  EXPECT_NE(window.replies[1].sender.port, server.port());
}

TEST_F(TestNtpServerTest, AltersTheChosenByteOfTheOriginateTimestamp) {
  std::vector<NtpAnswer> plan;
  for (int i = 0; i < 8; ++i)
    plan.push_back(NtpAnswer{.originate_byte_changed = i});
  server.Plan(plan);
  const NtpTimestamp t1 = Ask();
  ASSERT_TRUE(AwaitReplies(1));
  // Starts at 2 because the first request was sent above to keep its origin in t1. That origin
  // fits the later replies as well, since Ask repeats it.
  for (std::size_t i = 2; i <= 8; ++i) {
    Ask();
    ASSERT_TRUE(AwaitReplies(i));
  }
  for (std::size_t i = 0; i < 8; ++i) {
    const NtpTimestamp originate = At(window.replies[i].bytes, 24);
    // Byte b may differ from the request exactly when b == i, so each answer is checked for its
    // one changed byte and for the seven left alone.
    for (std::size_t b = 0; b < 8; ++b)
      EXPECT_EQ(originate.bytes[b] != t1.bytes[b], b == i) << "answer " << i << ", byte " << b;
  }
}

TEST_F(TestNtpServerTest, AnswersTwiceWhenTold) {
  server.default_answer = NtpAnswer{.copies = 2};
  Ask();
  ASSERT_TRUE(AwaitReplies(2));
  EXPECT_EQ(window.replies[0].bytes, window.replies[1].bytes);
  // Counts datagrams, not requests: the one request gives two.
  EXPECT_EQ(server.datagrams_sent(), 2);
}

TEST_F(TestNtpServerTest, AnswersNotAtAllWhenTold) {
  server.default_answer = Silent();
  Ask();
  // Without this wait the silence below would prove nothing, as the request might not have arrived
  // yet.
  ASSERT_TRUE(AwaitRequests(1));
  // Gives an unwanted reply time to come in before its absence is checked.
  PumpEventsFor(100ms);
  EXPECT_TRUE(window.replies.empty());
  EXPECT_EQ(server.datagrams_sent(), 0);
}

TEST_F(TestNtpServerTest, AnswersLateWhenTold) {
  server.default_answer = NtpAnswer{.late_ms = 300};
  const NtpTimestamp t1 = Ask();
  // Waits for the request and not for the reply, so the checks below look at the time between the
  // two.
  ASSERT_TRUE(AwaitRequests(1));
  // Taken in, but the answer is held back.
  EXPECT_EQ(server.datagrams_sent(), 0);
  EXPECT_TRUE(window.replies.empty());
  ASSERT_TRUE(AwaitReplies(1));
  EXPECT_EQ(At(window.replies[0].bytes, 24), t1);
}

struct HeaderCase {
  const char* name;
  // Leap indicator in the top two bits, version in the next three, mode in the low three. 0x25 is
  // 00 100 101, mode 5; 0xE4 is 11 100 100, leap indicator 3 with the ordinary server mode 4.
  std::uint8_t first_byte;
  std::uint8_t stratum;
  friend void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }
};

class TestNtpServerHeaderTest : public TestNtpServerTest,
                                public testing::WithParamInterface<HeaderCase> {};

TEST_P(TestNtpServerHeaderTest, WritesTheChosenHeaderFields) {
  server.default_answer =
      NtpAnswer{.first_byte = GetParam().first_byte, .stratum = GetParam().stratum};
  const NtpTimestamp t1 = Ask();
  ASSERT_TRUE(AwaitReplies(1));
  EXPECT_EQ(window.replies[0].bytes[0], GetParam().first_byte);
  EXPECT_EQ(window.replies[0].bytes[1], GetParam().stratum);
  // The originate timestamp stays right, so the chosen fields are all that sets the reply apart.
  EXPECT_EQ(At(window.replies[0].bytes, 24), t1);
}

INSTANTIATE_TEST_SUITE_P(Fields, TestNtpServerHeaderTest,
                         testing::Values(HeaderCase{"Broadcast", 0x25, 2},  // mode 5
                                         HeaderCase{"StratumZero", 0x24, 0},
                                         HeaderCase{"LeapIndicatorThree", 0xE4, 2}),
                         [](const testing::TestParamInfo<HeaderCase>& info) {
                           return info.param.name;
                         });

TEST_F(TestNtpServerTest, FollowsThePlanInOrderThenTheDefault) {
  // Three requests follow: the first gets no answer, the second -1.5 s from the plan and the third
  // 0.25 s from the default. That makes two replies, and replies[0] belongs to the second request.
  server.Plan({Silent(), WithOffset(-1.5)});
  server.default_answer = WithOffset(0.25);
  for (std::size_t i = 1; i <= 3; ++i) {
    Ask();
    // Waiting for replies here would fail in the first round, which has none.
    ASSERT_TRUE(AwaitRequests(i));
  }
  ASSERT_TRUE(AwaitReplies(2));
  // The wait above is met by two or more replies, so a little more time and an exact count rule
  // out a third.
  PumpEventsFor(50ms);
  ASSERT_EQ(window.replies.size(), 2u);
  EXPECT_EQ(FormatNtpHex(At(window.replies[0].bytes, 32)), "ed cb 9c 5f 00 00 00 00");
  EXPECT_EQ(FormatNtpHex(At(window.replies[1].bytes, 32)), "ed cb 9c 60 c0 00 00 00");
  EXPECT_EQ(server.exchanges()[0].datagrams_sent, 0);
}

TEST_F(TestNtpServerTest, AShortRequestIsNotAnswered) {
  // Parentheses make this 47 bytes of 0x0B, one less than the header. It goes out through the
  // socket directly because Ask sends 48.
  const std::vector<std::uint8_t> short_request(47, 0x0B);
  ASSERT_EQ(window.socket->SendTo(short_request.data(), 47,
                                  SocketAddressOf("127.0.0.1", server.port()), 0),
            47);
  // The short request is still recorded, which shows that it arrived and was left unanswered
  // rather than lost.
  ASSERT_TRUE(AwaitRequests(1));
  PumpEventsFor(50ms);
  EXPECT_TRUE(window.replies.empty());
  EXPECT_EQ(server.exchanges()[0].request.size(), 47u);
}

}  // namespace

}  // namespace pendrake
