// The client's UDP endpoint, on real loopback sockets, with a stand-in main window.
#include "endpoint/udp_socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "endpoint/ntp_reply_message.h"
#include "system/socket_system.h"
#include "tests/support/event_pump.h"
#include "tests/support/fake_main_window.h"

namespace pendrake {

namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> Bytes(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

constexpr IpAddress kLoopback = IpAddress::V4(0x7F000001);

// A plain socket to send test datagrams from.
class Peer : public CAsyncSocket {
 public:
  explicit Peer(const IpAddress& address = kLoopback) {
    created = Create(0, SOCK_DGRAM, 0, address);
  }
  int Send(const std::vector<std::uint8_t>& bytes, unsigned port) {
    return SendTo(bytes.data(), static_cast<int>(bytes.size()),
                  SocketAddress{kLoopback, static_cast<std::uint16_t>(port)}, 0);
  }
  BOOL created;
};

class UdpSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    window.socket = std::make_unique<CUDPSocket>(IpFamily::kV4);
    ASSERT_TRUE(window.socket->m_bCreated) << WSAGetLastError();
    port = window.socket->LocalPort();
  }

  FakeMainWindow window;
  unsigned port = 0;
};

TEST_F(UdpSocketTest, StartsWithNothingReceived) {
  const CUDPSocket& s = *window.socket;
  EXPECT_NE(port, 0u);
  EXPECT_EQ(s.m_nReceived, 0);
  EXPECT_EQ(s.m_nLastError, 0);
  EXPECT_EQ(s.m_sender, SocketAddress{});
  static_assert(sizeof s.m_buffer == 8192);
}

struct DatagramCase {
  const char* name;
  IpAddress from;  // the peer's local address
  std::size_t length;
  int expected_received;  // longer datagrams are cut to the buffer
  friend void PrintTo(const DatagramCase& c, std::ostream* os) { *os << c.name; }
};

class UdpSocketForwardTest : public UdpSocketTest,
                             public testing::WithParamInterface<DatagramCase> {};

// The endpoint knows nothing of NTP: whatever the sender and length, each
// non-empty datagram is read whole (up to the buffer) and forwarded once.
TEST_P(UdpSocketForwardTest, ForwardsTheDatagramOnceWithItsSender) {
  const DatagramCase& c = GetParam();
  Peer peer(c.from);
  ASSERT_TRUE(peer.created) << WSAGetLastError();
  const auto bytes = Bytes(c.length);
  ASSERT_EQ(peer.Send(bytes, port), static_cast<int>(c.length));

  ASSERT_TRUE(PumpEventsUntil([&] { return !window.replies.empty(); }));
  PumpEventsFor(50ms);  // and nothing more comes

  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].message, WM_NTP_REPLY);
  EXPECT_EQ(window.messages[0].message, 0x1401u);
  EXPECT_EQ(window.messages[0].wParam, 0u);
  EXPECT_NE(window.messages[0].lParam, 0);  // the datagram, for the duration of the message
  const FakeMainWindow::Reply& reply = window.replies[0];
  EXPECT_EQ(reply.received, c.expected_received);
  EXPECT_EQ(reply.bytes,
            std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + c.expected_received));
  EXPECT_EQ(reply.sender, (SocketAddress{c.from, static_cast<std::uint16_t>(peer.LocalPort())}));
  EXPECT_EQ(reply.datagram.sender, reply.sender);
  EXPECT_EQ(window.socket->m_nLastError, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, UdpSocketForwardTest,
    testing::Values(DatagramCase{"Request48", kLoopback, 48, 48},
                    DatagramCase{"OtherHost48", IpAddress::V4(0x7F000002), 48, 48},
                    DatagramCase{"OneByte", kLoopback, 1, 1},
                    DatagramCase{"Short47", IpAddress::V4(0x7F000003), 47, 47},
                    DatagramCase{"WithAuthenticator68", kLoopback, 68, 68},
                    DatagramCase{"FillsTheBuffer", kLoopback, 8192, 8192},
                    DatagramCase{"LongerThanTheBuffer", kLoopback, 9000, 8192}),
    [](const testing::TestParamInfo<DatagramCase>& info) { return info.param.name; });

TEST_F(UdpSocketTest, ForwardsEachOfSeveralDatagrams) {
  Peer first, second(IpAddress::V4(0x7F000002));
  ASSERT_EQ(first.Send(Bytes(48), port), 48);
  ASSERT_EQ(second.Send(Bytes(60), port), 60);
  ASSERT_TRUE(PumpEventsUntil([&] { return window.replies.size() == 2; }));
  EXPECT_EQ(window.replies[0].received, 48);
  EXPECT_EQ(window.replies[1].received, 60);
  EXPECT_EQ(window.replies[1].sender.address, IpAddress::V4(0x7F000002));
}

TEST_F(UdpSocketTest, AnEmptyDatagramIsReadButNotForwarded) {
  window.socket->m_nLastError = 42;  // from an earlier failed receive
  window.socket->m_nReceived = 99;
  Peer peer;
  ASSERT_EQ(peer.Send({}, port), 0);
  // The empty datagram is read (m_nReceived becomes 0) and nothing is sent.
  ASSERT_TRUE(PumpEventsUntil([&] { return window.socket->m_nReceived == 0; }));
  PumpEventsFor(50ms);
  EXPECT_TRUE(window.messages.empty());
  EXPECT_EQ(window.socket->m_nLastError, 42);
  EXPECT_EQ(window.socket->m_sender.port, peer.LocalPort());
}

// Fails every receive as the system would while `fail` is set.
class FailingReceives : public SocketSystem {
 public:
  long ReceiveFrom(int descriptor, void* buffer, std::size_t length, int flags, SocketAddress* from,
                   std::optional<std::int64_t>* arrival_ns) override {
    ++calls;
    if (fail) {
      errno = ENOBUFS;
      return -1;
    }
    return SocketSystem::ReceiveFrom(descriptor, buffer, length, flags, from, arrival_ns);
  }
  bool fail = true;
  int calls = 0;
};

TEST_F(UdpSocketTest, AFailedReceiveIsRecordedAndNotForwarded) {
  FailingReceives system;
  ScopedSocketSystem failing(system);
  Peer peer;
  ASSERT_EQ(peer.Send(Bytes(48), port), 48);

  // The datagram stays, so the notification comes again and fails again.
  ASSERT_TRUE(PumpEventsUntil([&] { return system.calls >= 2; }));
  EXPECT_LT(window.socket->m_nReceived, 0);
  EXPECT_EQ(window.socket->m_nLastError, ENOBUFS);
  EXPECT_TRUE(window.messages.empty());

  // Once the receive works, the datagram is read and forwarded; the last
  // error stays until the next failure.
  system.fail = false;
  ASSERT_TRUE(PumpEventsUntil([&] { return !window.replies.empty(); }));
  EXPECT_EQ(window.replies[0].received, 48);
  EXPECT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.socket->m_nLastError, ENOBUFS);
}

TEST_F(UdpSocketTest, TheHandlerMayReleaseTheEndpointInsideTheNotification) {
  Peer peer;
  // Two datagrams wait; the first reply ends the "session".
  ASSERT_EQ(peer.Send(Bytes(48), port), 48);
  ASSERT_EQ(peer.Send(Bytes(48), port), 48);
  window.on_reply = [&] { window.socket.reset(); };

  ASSERT_TRUE(PumpEventsUntil([&] { return !window.replies.empty(); }));
  PumpEventsFor(100ms);
  EXPECT_EQ(window.socket, nullptr);
  EXPECT_EQ(window.messages.size(), 1u);
}

// As at the end of a session with Auto Sync: the endpoint is released and a
// modal message box then runs its own event loop, still inside the notification.
TEST_F(UdpSocketTest, AfterTheReleaseANestedEventLoopDeliversNothingOfTheEndpoint) {
  Peer peer;
  ASSERT_EQ(peer.Send(Bytes(48), port), 48);
  ASSERT_EQ(peer.Send(Bytes(48), port), 48);
  int nested_loops = 0;
  window.on_reply = [&] {
    window.socket.reset();
    ++nested_loops;
    PumpEventsFor(100ms);
  };
  ASSERT_TRUE(PumpEventsUntil([&] { return !window.replies.empty(); }));
  PumpEventsFor(50ms);
  EXPECT_EQ(nested_loops, 1);
  EXPECT_EQ(window.messages.size(), 1u);
}

// Without a sanitizer a use after free goes unseen, so the endpoint lives in
// storage that the handler fills with a pattern once it has destroyed it: a
// write to the endpoint after the forward would change the pattern, a read of
// one of its pointers would crash.
TEST(UdpSocketReleaseTest, NothingOfTheEndpointIsTouchedAfterTheForward) {
  alignas(CUDPSocket) static std::uint8_t storage[sizeof(CUDPSocket)];
  auto* socket = new (storage) CUDPSocket(IpFamily::kV4);
  ASSERT_TRUE(socket->m_bCreated);
  const unsigned port = socket->LocalPort();
  bool released = false;
  int replies = 0;

  class Releaser : public MessageWindow {
   public:
    std::function<void()> action;
    LRESULT HandleMessage(UINT, WPARAM, LPARAM) override {
      action();
      return 0;
    }
  } releaser;
  releaser.action = [&] {
    ++replies;
    socket->~CUDPSocket();
    std::memset(storage, 0xDD, sizeof storage);
    released = true;
  };
  AfxSetMainWnd(&releaser);

  Peer peer;
  ASSERT_EQ(peer.Send(Bytes(48), port), 48);
  ASSERT_EQ(peer.Send(Bytes(48), port), 48);  // waits when the endpoint goes
  ASSERT_TRUE(PumpEventsUntil([&] { return released; }));
  PumpEventsFor(100ms);

  EXPECT_EQ(replies, 1);
  for (std::uint8_t byte : storage)
    ASSERT_EQ(byte, 0xDD) << "the endpoint was written after its release";
  AfxSetMainWnd(nullptr);
}

class NoSocketsLeft : public SocketSystem {
 public:
  int OpenDatagramSocket(IpFamily) override {
    errno = EMFILE;
    return -1;
  }
};

TEST(UdpSocketCreateTest, AFailedCreationLeavesBCreatedZeroAndTheReasonForTheCreator) {
  NoSocketsLeft system;
  ScopedSocketSystem failing(system);
  auto socket = std::make_unique<CUDPSocket>(IpFamily::kV4);
  EXPECT_EQ(socket->m_bCreated, 0);
  EXPECT_EQ(WSAGetLastError(), EMFILE);
  EXPECT_EQ(socket->LocalPort(), 0u);
  socket.reset();  // the creator releases it; closing a socket never made is harmless
}

TEST(UdpSocketCreateTest, EachEndpointGetsItsOwnPort) {
  CUDPSocket a(IpFamily::kV4), b(IpFamily::kV4);
  ASSERT_TRUE(a.m_bCreated);
  ASSERT_TRUE(b.m_bCreated);
  EXPECT_NE(a.LocalPort(), b.LocalPort());
}

TEST(UdpSocketSendTest, SendsARequestSizedDatagramToAnAddress) {
  FakeMainWindow window;
  window.socket = std::make_unique<CUDPSocket>(IpFamily::kV4);
  CUDPSocket client(IpFamily::kV4);
  ASSERT_TRUE(client.m_bCreated);
  const auto bytes = Bytes(48);
  EXPECT_EQ(
      client.SendTo(
          bytes.data(), 48,
          SocketAddress{kLoopback, static_cast<std::uint16_t>(window.socket->LocalPort())}, 0),
      48);
  ASSERT_TRUE(PumpEventsUntil([&] { return !window.replies.empty(); }));
  EXPECT_EQ(window.replies[0].bytes, bytes);
  EXPECT_EQ(window.replies[0].sender.port, client.LocalPort());
}

}  // namespace

}  // namespace pendrake
