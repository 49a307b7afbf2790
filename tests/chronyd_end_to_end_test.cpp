// The client's endpoint and request against a real NTP server: Debian's
// chronyd on loopback, never allowed to touch the clock.
#include "tests/support/chronyd_process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "sntp/ntp_packet.h"
#include "tests/support/event_pump.h"
#include "tests/support/fake_main_window.h"

namespace pendrake {

namespace {

// On a port of its own, so that it runs as an ordinary user too.
TEST(ChronydEndToEndTest, AnswersOurRequestThroughTheEndpoint) {
  ChronydProcess chronyd = ChronydProcess::Local("127.0.0.1", UnusedUdpPort("127.0.0.1"));
  PENDRAKE_START_CHRONYD_OR_SKIP(chronyd);

  FakeMainWindow window;
  window.socket = std::make_unique<CUDPSocket>();
  ASSERT_TRUE(window.socket->m_bCreated) << WSAGetLastError();
  const NtpRequest request = BuildNtpRequest(NtpTimestamp::FromValue(0x9E37'79B9'7F4A'7C15));
  ASSERT_EQ(
      window.socket->SendTo(request.bytes.data(), 48, chronyd.port(), chronyd.address().c_str(), 0),
      48);

  ASSERT_TRUE(PumpEventsUntil([&] { return !window.replies.empty(); })) << chronyd.Log();
  const FakeMainWindow::Reply& reply = window.replies[0];
  EXPECT_GE(reply.received, 48);
  EXPECT_EQ(reply.sender.sin_port, htons(chronyd.port()));
  const auto* octets = reinterpret_cast<const std::uint8_t*>(&reply.sender.sin_addr);
  EXPECT_EQ(std::vector<int>(octets, octets + 4), (std::vector<int>{127, 0, 0, 1}));

  EXPECT_EQ(reply.bytes[0] & 0x07, 4);  // server mode
  EXPECT_EQ(reply.bytes[1], 10);        // "local stratum 10"
  const auto times = ReadNtpReply(reply.bytes);
  ASSERT_TRUE(times.has_value());
  EXPECT_EQ(times->originate, request.cookie);
  EXPECT_NE(times->receive, NtpTimestamp{});
}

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
