// The client's endpoint and request against a real NTP server: Debian's
// chronyd on loopback, never allowed to touch the clock.
#include "tests/support/chronyd_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sntp/ntp_packet.h"
#include "tests/support/event_pump.h"
#include "tests/support/fake_main_window.h"

namespace {

TEST(ChronydEndToEndTest, AnswersOurRequestThroughTheEndpoint) {
  ChronydProcess chronyd = ChronydProcess::Local("127.0.0.1");
  PENDRAKE_START_CHRONYD_OR_SKIP(chronyd);

  FakeMainWindow window;
  window.socket = std::make_unique<CUDPSocket>();
  ASSERT_TRUE(window.socket->m_bCreated) << WSAGetLastError();
  const NtpRequest request = BuildNtpRequest();
  ASSERT_EQ(
      window.socket->SendTo(request.bytes.data(), 48, kNtpServerPort, chronyd.address().c_str(), 0),
      48);

  ASSERT_TRUE(PumpEventsUntil([&] { return !window.replies.empty(); })) << chronyd.Log();
  const FakeMainWindow::Reply& reply = window.replies[0];
  EXPECT_GE(reply.received, 48);
  EXPECT_EQ(reply.sender.sin_port, htons(kNtpServerPort));
  const auto* octets = reinterpret_cast<const std::uint8_t*>(&reply.sender.sin_addr);
  EXPECT_EQ(std::vector<int>(octets, octets + 4), (std::vector<int>{127, 0, 0, 1}));

  EXPECT_EQ(reply.bytes[0] & 0x07, 4);  // server mode
  EXPECT_EQ(reply.bytes[1], 10);        // "local stratum 10"
  const auto times = ReadNtpReply(reply.bytes, reply.received);
  ASSERT_TRUE(times.has_value());
  EXPECT_EQ(times->originate, request.transmit);
  EXPECT_NE(times->receive, NtpTimestamp{});
}

}  // namespace
