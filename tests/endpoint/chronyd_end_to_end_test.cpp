// The client's endpoint, request and session against a real NTP server:
// Debian's chronyd on loopback, IPv4 and IPv6, never allowed to touch the clock.
#include "tests/support/chronyd_process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "endpoint/endpoint_transport.h"
#include "sntp/measurement_session.h"
#include "sntp/ntp_packet.h"
#include "system/random_bytes.h"
#include "system/realtime_clock.h"
#include "tests/support/addresses.h"
#include "tests/support/event_pump.h"
#include "tests/support/fake_main_window.h"

namespace pendrake {

namespace {

using namespace std::chrono_literals;

struct ServerCase {
  const char* name;
  const char* address;  // chronyd's loopback address
};

class ChronydEndToEndTest : public testing::TestWithParam<ServerCase> {
 protected:
  // On a port of its own, so that it runs as an ordinary user too.
  ChronydProcess chronyd =
      ChronydProcess::Local(GetParam().address, UnusedUdpPort(GetParam().address));
  const SocketAddress server_at{AddressOf(GetParam().address), chronyd.port()};
};

TEST_P(ChronydEndToEndTest, AnswersOurRequestThroughTheEndpoint) {
  PENDRAKE_START_CHRONYD_OR_SKIP(chronyd);

  FakeMainWindow window;
  window.socket = std::make_unique<CUDPSocket>(server_at.address.family());
  ASSERT_TRUE(window.socket->m_bCreated) << WSAGetLastError();
  const NtpRequest request = BuildNtpRequest(NtpTimestamp::FromValue(0x9E37'79B9'7F4A'7C15));
  ASSERT_EQ(window.socket->SendTo(request.bytes.data(), 48, server_at, 0), 48);

  ASSERT_TRUE(PumpEventsUntil([&] { return !window.replies.empty(); })) << chronyd.Log();
  const FakeMainWindow::Reply& reply = window.replies[0];
  EXPECT_GE(reply.received, 48);
  EXPECT_EQ(reply.sender, server_at);

  EXPECT_EQ(reply.bytes[0] & 0x07, 4);  // server mode
  EXPECT_EQ(reply.bytes[1], 10);        // "local stratum 10"
  const auto header = ReadNtpHeader(reply.bytes);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->mode, 4);
  EXPECT_EQ(header->stratum, 10);
  EXPECT_EQ(header->originate, request.origin);
  EXPECT_NE(header->receive, NtpTimestamp{});
}

// The session's network, through the endpoint as the dialog's is.
// A whole session of the core over the endpoint, in the family of the
// server's address: chronyd serves this machine's clock, so each row's dt is
// near 0 and its delay a loopback round trip.
TEST_P(ChronydEndToEndTest, ASessionOverTheEndpointTakesEveryReply) {
  PENDRAKE_START_CHRONYD_OR_SKIP(chronyd);

  FakeMainWindow window;
  window.socket = std::make_unique<CUDPSocket>(server_at.address.family());
  ASSERT_TRUE(window.socket->m_bCreated) << WSAGetLastError();
  CUDPSocket* const endpoint = window.socket.get();
  EndpointTransport transport(endpoint);
  MeasurementSession session(transport);
  const SessionSettings settings{server_at, 2, 2};
  std::vector<MeasurementSession::ReplyOutcome> outcomes;
  window.on_reply = [&] {
    outcomes.push_back(session.Receive(window.replies.back().datagram, settings));
  };

  session.Start(GetSystemTimeAsFileTime());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (session.running() && std::chrono::steady_clock::now() < deadline) {
    PumpEventsFor(25ms);
    ASSERT_NE(session.Tick(GetSystemTimeAsFileTime(), settings).result,
              MeasurementSession::TickResult::kTimedOut)
        << chronyd.Log();
  }
  ASSERT_FALSE(session.running()) << "the session did not end in time";
  ASSERT_EQ(outcomes.size(), 2u);
  for (const auto& outcome : outcomes) {
    EXPECT_FALSE(outcome.dropped);
    EXPECT_GE(outcome.row.delay, 0.0);
    EXPECT_LT(outcome.row.delay, 0.5);
    EXPECT_LT(std::fabs(outcome.row.dt), 0.05);
  }
  EXPECT_TRUE(outcomes.back().ended);
  EXPECT_NEAR(outcomes[1].row.txt, 2.0, 0.2);
  EXPECT_EQ(session.distrust(), std::nullopt) << "chronyd at stratum 10 knows the time";
}

INSTANTIATE_TEST_SUITE_P(Families, ChronydEndToEndTest,
                         testing::Values(ServerCase{"IPv4", "127.0.0.1"},
                                         ServerCase{"IPv6", "::1"}),
                         [](const testing::TestParamInfo<ServerCase>& info) {
                           return info.param.name;
                         });

// A test killed at its time limit leaves its chronyd behind, holding its port;
// the next server started stops it first (every server's Start calls
// StopLeftoverChronyd), so one failure does not fail every later test.
// (Another chronyd could share the port; the tests' own server cannot.)
TEST(ChronydProcessTest, AServerLeftByAProcessThatDiedIsStoppedBeforeTheNextBinds) {
  const std::uint16_t port = UnusedUdpPort("127.0.0.1");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ChronydProcess left = ChronydProcess::Local("127.0.0.1", port);
    const ChronydStart start = left.Start();
    ::_exit(start.ok ? 0 : start.unavailable ? 2 : 1);  // no destructor: the server stays
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2)
    GTEST_SKIP() << "chronyd is not there";
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the first chronyd did not start";
  ASSERT_FALSE(UdpPortIsFree("127.0.0.1", port)) << "the first chronyd does not hold its port";

  StopLeftoverChronyd();
  EXPECT_TRUE(UdpPortIsFree("127.0.0.1", port));
}

}  // namespace

}  // namespace pendrake
