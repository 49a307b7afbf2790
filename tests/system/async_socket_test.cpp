// The datagram socket of system/, on real loopback UDP sockets.
#include "system/async_socket.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "system/socket_system.h"
#include "tests/support/addresses.h"
#include "tests/support/event_pump.h"
#include "tests/support/fake_clock.h"
#include "tests/support/private_network.h"

namespace pendrake {

namespace {

using namespace std::chrono_literals;

// Records every notification; reads the waiting datagram only when told to.
class RecordingSocket : public CAsyncSocket {
 public:
  struct Datagram {
    std::vector<std::uint8_t> bytes;
    SocketAddress sender;
    PacketTime arrival;
  };

  bool read_on_notification = true;
  bool close_after_read = false;
  int notifications = 0;
  std::vector<Datagram> datagrams;

  // One receive, recorded; its result.
  int ReadOne(int buffer_size = 512) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(buffer_size));
    SocketAddress sender;
    PacketTime arrival{};
    const int n = ReceiveFrom(buffer.data(), buffer_size, &sender, 0, &arrival);
    if (n >= 0) {
      buffer.resize(static_cast<std::size_t>(n));
      datagrams.push_back({buffer, sender, arrival});
    }
    return n;
  }

 protected:
  void OnReceive(int error_code) override {
    EXPECT_EQ(error_code, 0);
    ++notifications;
    if (!read_on_notification)
      return;
    ReadOne();
    if (close_after_read)
      Close();
  }
};

std::vector<std::uint8_t> Bytes(std::size_t length, std::uint8_t first = 1) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

constexpr IpAddress kLoopback = IpAddress::V4(0x7F000001);
const IpAddress kLoopback6 = AddressOf("::1");

int Send(CAsyncSocket& from, const std::vector<std::uint8_t>& bytes, unsigned port,
         const IpAddress& address = kLoopback) {
  return from.SendTo(bytes.data(), static_cast<int>(bytes.size()),
                     SocketAddress{address, static_cast<std::uint16_t>(port)}, 0);
}

struct FamilyCase {
  const char* name;
  IpAddress loopback;
};

class AsyncSocketFamilyTest : public testing::TestWithParam<FamilyCase> {};

TEST_P(AsyncSocketFamilyTest, DeliversADatagramWithItsSender) {
  const IpAddress loopback = GetParam().loopback;
  RecordingSocket sender, receiver;
  ASSERT_TRUE(sender.Create(0, SOCK_DGRAM, FD_READ, IpAddress::Any(loopback.family())))
      << WSAGetLastError();
  ASSERT_TRUE(receiver.Create(0, SOCK_DGRAM, FD_READ, IpAddress::Any(loopback.family())))
      << WSAGetLastError();
  ASSERT_NE(receiver.LocalPort(), 0u);
  ASSERT_NE(receiver.LocalPort(), sender.LocalPort());

  const auto payload = Bytes(48);
  EXPECT_EQ(Send(sender, payload, receiver.LocalPort(), loopback), 48);
  ASSERT_TRUE(PumpEventsUntil([&] { return !receiver.datagrams.empty(); }));

  const RecordingSocket::Datagram& got = receiver.datagrams.front();
  EXPECT_EQ(got.bytes, payload);
  EXPECT_EQ(got.sender, (SocketAddress{loopback, static_cast<std::uint16_t>(sender.LocalPort())}));
  EXPECT_EQ(sender.notifications, 0);
}

INSTANTIATE_TEST_SUITE_P(Families, AsyncSocketFamilyTest,
                         testing::Values(FamilyCase{"IPv4", kLoopback},
                                         FamilyCase{"IPv6", kLoopback6}),
                         [](const testing::TestParamInfo<FamilyCase>& info) {
                           return info.param.name;
                         });

TEST(AsyncSocketTest, BindsToTheGivenLocalAddress) {
  RecordingSocket sender, receiver;
  ASSERT_TRUE(sender.Create(0, SOCK_DGRAM, FD_READ, IpAddress::V4(0x7F000002)))
      << WSAGetLastError();
  ASSERT_TRUE(receiver.Create());
  ASSERT_EQ(Send(sender, Bytes(4), receiver.LocalPort()), 4);
  ASSERT_TRUE(PumpEventsUntil([&] { return !receiver.datagrams.empty(); }));
  EXPECT_EQ(receiver.datagrams.front().sender.address, IpAddress::V4(0x7F000002));
}

// A link-local address reaches the socket calls with its link and comes
// back from them with it, in a private network where lo holds fe80::1.
TEST(AsyncSocketTest, ALinkLocalAddressKeepsItsLink) {
  PENDRAKE_RUN_IN_PRIVATE_NETWORK("");
  const IpAddress link_local = AddressOf("fe80::1");
  const IpAddress on_lo = link_local.WithZone(IpZone(::if_nametoindex("lo"), "lo"));
  RecordingSocket unbound, receiver, sender;
  // The kernel binds a link-local address only on a link.
  EXPECT_FALSE(unbound.Create(0, SOCK_DGRAM, FD_READ, link_local));
  EXPECT_EQ(WSAGetLastError(), EINVAL);
  ASSERT_TRUE(receiver.Create(0, SOCK_DGRAM, FD_READ, on_lo)) << WSAGetLastError();
  ASSERT_TRUE(sender.Create(0, SOCK_DGRAM, FD_READ, IpAddress::Any(IpFamily::kV6)));
  // Without its link the kernel would find fe80::1 on lo; with a link it
  // does not have, it finds nothing.
  EXPECT_EQ(Send(sender, Bytes(4), receiver.LocalPort(), link_local.WithZone(IpZone(999'999, ""))),
            SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), ENETUNREACH);

  ASSERT_EQ(Send(sender, Bytes(4), receiver.LocalPort(), on_lo), 4);
  ASSERT_TRUE(PumpEventsUntil([&] { return !receiver.datagrams.empty(); }));
  const SocketAddress& from = receiver.datagrams.front().sender;
  EXPECT_EQ(from, (SocketAddress{on_lo, static_cast<std::uint16_t>(sender.LocalPort())}));
  EXPECT_EQ(from.address.ToText(), "fe80::1%lo");
}

TEST(AsyncSocketTest, NotificationRecursWhileADatagramWaits) {
  RecordingSocket sender, receiver;
  ASSERT_TRUE(sender.Create());
  ASSERT_TRUE(receiver.Create());
  receiver.read_on_notification = false;
  ASSERT_EQ(Send(sender, Bytes(8), receiver.LocalPort()), 8);

  ASSERT_TRUE(PumpEventsUntil([&] { return receiver.notifications >= 3; }));
  EXPECT_TRUE(receiver.datagrams.empty());
  // Once it has been read, the notifications stop.
  EXPECT_EQ(receiver.ReadOne(), 8);
  const int seen = receiver.notifications;
  PumpEventsFor(100ms);
  EXPECT_EQ(receiver.notifications, seen);
}

TEST(AsyncSocketTest, EveryWaitingDatagramIsAnnouncedInTurn) {
  RecordingSocket sender, receiver;
  ASSERT_TRUE(sender.Create());
  ASSERT_TRUE(receiver.Create());
  for (std::uint8_t i = 1; i <= 3; ++i)
    ASSERT_EQ(Send(sender, Bytes(1, i), receiver.LocalPort()), 1);
  ASSERT_TRUE(PumpEventsUntil([&] { return receiver.datagrams.size() == 3; }));
  EXPECT_EQ(receiver.datagrams[0].bytes, Bytes(1, 1));
  EXPECT_EQ(receiver.datagrams[2].bytes, Bytes(1, 3));
}

// Loopback delivery is complete when sendto returns, so in these tests the
// datagrams already wait when the socket is closed.
TEST(AsyncSocketTest, CloseStopsNotificationsForADatagramAlreadyWaiting) {
  RecordingSocket sender, receiver;
  ASSERT_TRUE(sender.Create());
  ASSERT_TRUE(receiver.Create());
  ASSERT_EQ(Send(sender, Bytes(48), receiver.LocalPort()), 48);
  receiver.Close();
  PumpEventsFor(100ms);
  EXPECT_EQ(receiver.notifications, 0);
  EXPECT_EQ(receiver.LocalPort(), 0u);
}

TEST(AsyncSocketTest, CloseInsideTheNotificationStopsTheNextOne) {
  RecordingSocket sender, receiver;
  ASSERT_TRUE(sender.Create());
  ASSERT_TRUE(receiver.Create());
  receiver.close_after_read = true;
  const unsigned port = receiver.LocalPort();
  ASSERT_EQ(Send(sender, Bytes(48, 1), port), 48);
  ASSERT_EQ(Send(sender, Bytes(48, 2), port), 48);
  ASSERT_TRUE(PumpEventsUntil([&] { return receiver.notifications > 0; }));
  PumpEventsFor(100ms);
  EXPECT_EQ(receiver.notifications, 1);
  ASSERT_EQ(receiver.datagrams.size(), 1u);
  EXPECT_EQ(receiver.datagrams[0].bytes, Bytes(48, 1));
}

TEST(AsyncSocketTest, OperationsOnAClosedSocketFail) {
  RecordingSocket socket;
  std::uint8_t byte = 0;
  EXPECT_EQ(socket.SendTo(&byte, 1, SocketAddress{kLoopback, 123}), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), EBADF);
  ASSERT_TRUE(socket.Create());
  socket.Close();
  socket.Close();  // twice is harmless
  EXPECT_EQ(socket.ReadOne(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), EBADF);
}

TEST(AsyncSocketTest, ReceiveWithNothingWaitingFailsWithoutBlocking) {
  RecordingSocket socket;
  ASSERT_TRUE(socket.Create());
  EXPECT_EQ(socket.ReadOne(), SOCKET_ERROR);
  EXPECT_TRUE(WSAGetLastError() == EAGAIN || WSAGetLastError() == EWOULDBLOCK);
}

TEST(AsyncSocketTest, ADatagramLongerThanTheBufferIsCutToIt) {
  RecordingSocket sender, receiver;
  ASSERT_TRUE(sender.Create());
  ASSERT_TRUE(receiver.Create());
  receiver.read_on_notification = false;
  ASSERT_EQ(Send(sender, Bytes(100), receiver.LocalPort()), 100);
  ASSERT_TRUE(PumpEventsUntil([&] { return receiver.notifications > 0; }));
  EXPECT_EQ(receiver.ReadOne(10), 10);
  EXPECT_EQ(receiver.datagrams.back().bytes, Bytes(10));
  // The rest of it is gone, not left for the next receive.
  EXPECT_EQ(receiver.ReadOne(), SOCKET_ERROR);
}

TEST(AsyncSocketTest, AnEmptyDatagramReadsAsZeroBytes) {
  RecordingSocket sender, receiver;
  ASSERT_TRUE(sender.Create());
  ASSERT_TRUE(receiver.Create());
  ASSERT_EQ(Send(sender, {}, receiver.LocalPort()), 0);
  ASSERT_TRUE(PumpEventsUntil([&] { return !receiver.datagrams.empty(); }));
  EXPECT_TRUE(receiver.datagrams.front().bytes.empty());
  EXPECT_EQ(receiver.datagrams.front().sender.port, sender.LocalPort());
}

TEST(AsyncSocketTest, WithoutReadEventsNothingIsAnnounced) {
  RecordingSocket sender, receiver;
  ASSERT_TRUE(sender.Create());
  ASSERT_TRUE(receiver.Create(0, SOCK_DGRAM, 0));
  ASSERT_EQ(Send(sender, Bytes(8), receiver.LocalPort()), 8);
  PumpEventsFor(50ms);
  EXPECT_EQ(receiver.notifications, 0);
  EXPECT_EQ(receiver.ReadOne(), 8);
}

// A socket sends only to addresses of its own family; the other is refused
// before the system is asked, and nothing arrives.
TEST_P(AsyncSocketFamilyTest, ADestinationOfTheOtherFamilyFailsAndSendsNothing) {
  const IpAddress loopback = GetParam().loopback;
  const IpAddress other = loopback.family() == IpFamily::kV4 ? kLoopback6 : kLoopback;
  RecordingSocket socket;
  ASSERT_TRUE(socket.Create(0, SOCK_DGRAM, FD_READ, IpAddress::Any(loopback.family())));
  std::uint8_t byte = 0;
  EXPECT_EQ(Send(socket, {byte}, socket.LocalPort(), other), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), EAFNOSUPPORT);
  PumpEventsFor(50ms);
  EXPECT_TRUE(socket.datagrams.empty());
}

TEST(AsyncSocketTest, CreateOnAPortInUseFailsWithTheSystemsReason) {
  RecordingSocket first, second;
  ASSERT_TRUE(first.Create(0, SOCK_DGRAM, FD_READ, kLoopback));
  EXPECT_FALSE(second.Create(first.LocalPort(), SOCK_DGRAM, FD_READ, kLoopback));
  EXPECT_EQ(WSAGetLastError(), EADDRINUSE);
  // The failed socket is gone: the object can be created afresh.
  EXPECT_TRUE(second.Create());
}

TEST(AsyncSocketTest, CreateRefusesWhatItCannotMake) {
  RecordingSocket socket;
  EXPECT_FALSE(socket.Create(0, SOCK_STREAM, FD_READ));
  EXPECT_EQ(WSAGetLastError(), ESOCKTNOSUPPORT);
  EXPECT_FALSE(socket.Create(0x10000, SOCK_DGRAM, FD_READ));
  EXPECT_EQ(WSAGetLastError(), EINVAL);
  ASSERT_TRUE(socket.Create());
  EXPECT_FALSE(socket.Create());
  EXPECT_EQ(WSAGetLastError(), EISCONN);
}

// Socket systems that fail one call the way the real one would.
class NoSocketsLeft : public SocketSystem {
 public:
  int OpenDatagramSocket(IpFamily) override {
    errno = EMFILE;
    return -1;
  }
};

class NoRouteForSends : public SocketSystem {
 public:
  long SendTo(int, const void*, std::size_t, int, const SocketAddress&) override {
    ++attempts;
    errno = ENETUNREACH;
    return -1;
  }
  int attempts = 0;
};

TEST(AsyncSocketTest, AFailedSocketCallLeavesItsCodeForWsaGetLastError) {
  NoSocketsLeft no_sockets;
  RecordingSocket socket;
  {
    ScopedSocketSystem failing(no_sockets);
    EXPECT_FALSE(socket.Create());
    EXPECT_EQ(WSAGetLastError(), EMFILE);
  }
  // The real system is back.
  EXPECT_TRUE(socket.Create());
}

TEST(AsyncSocketTest, AFailedSendReportsSocketErrorAndNothingArrives) {
  RecordingSocket sender, receiver;
  ASSERT_TRUE(sender.Create());
  ASSERT_TRUE(receiver.Create());
  NoRouteForSends no_route;
  {
    ScopedSocketSystem failing(no_route);
    EXPECT_EQ(Send(sender, Bytes(48), receiver.LocalPort()), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), ENETUNREACH);
  }
  EXPECT_EQ(no_route.attempts, 1);
  PumpEventsFor(50ms);
  EXPECT_EQ(receiver.notifications, 0);
}

TEST(AsyncSocketTest, LastErrorIsKeptUntilTheNextFailure) {
  RecordingSocket socket;
  ASSERT_TRUE(socket.Create());
  EXPECT_EQ(socket.ReadOne(), SOCKET_ERROR);  // nothing waits
  const int error = WSAGetLastError();
  EXPECT_EQ(Send(socket, Bytes(1), socket.LocalPort()), 1);
  EXPECT_EQ(WSAGetLastError(), error);
}

// --- kernel stamps of arrivals and sends ---

constexpr std::uint64_t kMs = kTicksPerMillisecond;

std::uint64_t Ticks(FILETIME ft) {
  return FileTimeValue(ft);
}

// The real socket calls, with the stamps taken away as when the control
// message is missing or was cut.
class NoStamps : public SocketSystem {
 public:
  long ReceiveFrom(int descriptor, void* buffer, std::size_t length, int flags, SocketAddress* from,
                   std::optional<std::int64_t>* arrival_ns) override {
    const long n = SocketSystem::ReceiveFrom(descriptor, buffer, length, flags, from, arrival_ns);
    arrival_ns->reset();
    return n;
  }
  std::optional<SendStamp> ReadSendStamp(int descriptor) override {
    while (SocketSystem::ReadSendStamp(descriptor)) {
    }
    return std::nullopt;
  }
};

class PacketTimeTest : public testing::Test {
 protected:
  void SetUp() override {
    receiver.read_on_notification = false;
    ASSERT_TRUE(sender.Create());
    ASSERT_TRUE(receiver.Create());
    // The kernel turns receive stamping on a moment after the first socket
    // asks for it (deferred work), as it does for the program's endpoint in
    // the 25 ms before its first send; wait for that here.
    ASSERT_TRUE(PumpEventsUntil([&] {
      Send(sender, Bytes(1), receiver.LocalPort());
      std::this_thread::sleep_for(1ms);
      const bool stamped = receiver.ReadOne() == 1 &&
                           receiver.datagrams.back().arrival.source == StampSource::kKernel;
      while (receiver.ReadOne() >= 0) {
      }
      return stamped;
    }));
    receiver.datagrams.clear();
    sender.TransmitStampOfLastSend();
  }

  RecordingSocket sender, receiver;
};

// The arrival time is when the datagram arrived, not when it was read: read
// 200 ms after it came, it still lies between the clock read before the send
// and the one after the send.
TEST_F(PacketTimeTest, ArrivalIsTheKernelStampNotTheTimeOfTheRead) {
  const std::uint64_t before = Ticks(GetSystemTimeAsFileTime());
  ASSERT_EQ(Send(sender, Bytes(48), receiver.LocalPort()), 48);
  const std::uint64_t after_send = Ticks(GetSystemTimeAsFileTime());
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(receiver.ReadOne(), 48);
  const PacketTime arrival = receiver.datagrams.at(0).arrival;
  EXPECT_EQ(arrival.source, StampSource::kKernel);
  EXPECT_GE(Ticks(arrival.time), before);
  EXPECT_LE(Ticks(arrival.time), after_send);
}

// A replaced clock that only says what time it is, an hour ahead of the real one.
class HourAheadClock final : public ClockSource {
 public:
  HourAheadClock() : scope_(*this) {}
  FILETIME Now() override { return MakeFileTime(reading); }
  std::uint64_t reading = Ticks(GetSystemTimeAsFileTime()) + 3'600'000 * kMs;

 private:
  ScopedClockSource scope_;
};

// On a replaced clock the stamp is moved onto that clock's scale: its
// reading at the read, less the datagram's age.
TEST_F(PacketTimeTest, OnAReplacedClockTheArrivalIsItsReadingLessTheAge) {
  ASSERT_EQ(Send(sender, Bytes(48), receiver.LocalPort()), 48);
  std::this_thread::sleep_for(200ms);
  HourAheadClock clock;
  const std::uint64_t kReading = clock.reading;
  ASSERT_EQ(receiver.ReadOne(), 48);
  const PacketTime arrival = receiver.datagrams.at(0).arrival;
  EXPECT_EQ(arrival.source, StampSource::kKernel);
  EXPECT_LE(Ticks(arrival.time), kReading - 200 * kMs);
  EXPECT_GT(Ticks(arrival.time), kReading - 60'000 * kMs);
}

TEST_F(PacketTimeTest, WithoutAStampTheArrivalIsTheClockReadAtTheRead) {
  NoStamps system;
  ScopedSocketSystem no_stamps(system);
  ASSERT_EQ(Send(sender, Bytes(48), receiver.LocalPort()), 48);
  FakeClock clock(0x01DD'0000'0000'0000);
  ASSERT_EQ(receiver.ReadOne(), 48);
  const PacketTime arrival = receiver.datagrams.at(0).arrival;
  EXPECT_EQ(arrival.source, StampSource::kClockRead);
  EXPECT_EQ(Ticks(arrival.time), clock.now());
}

// Each send's own stamp, never an earlier one's: the second of two sends
// 50 ms apart reads a stamp after the clock read between them.
TEST_F(PacketTimeTest, TheTransmitStampIsTheLastSendsOwn) {
  RecordingSocket fresh;
  ASSERT_TRUE(fresh.Create());
  EXPECT_FALSE(fresh.TransmitStampOfLastSend()) << "nothing sent yet";
  ASSERT_EQ(Send(sender, Bytes(48), receiver.LocalPort()), 48);
  std::this_thread::sleep_for(50ms);
  const std::uint64_t between = Ticks(GetSystemTimeAsFileTime());
  ASSERT_EQ(Send(sender, Bytes(48), receiver.LocalPort()), 48);
  const std::uint64_t after = Ticks(GetSystemTimeAsFileTime());
  const std::optional<FILETIME> stamp = sender.TransmitStampOfLastSend();
  ASSERT_TRUE(stamp) << "loopback stamps a send before sendto returns";
  EXPECT_GE(Ticks(*stamp), between);
  EXPECT_LE(Ticks(*stamp), after);
}

// A stamp that never comes leaves nothing to read, and the queue it would
// sit in never keeps waking the receiver.
TEST_F(PacketTimeTest, WithoutSendStampsThereIsNoTransmitStamp) {
  NoStamps system;
  ScopedSocketSystem no_stamps(system);
  ASSERT_EQ(Send(sender, Bytes(48), receiver.LocalPort()), 48);
  EXPECT_FALSE(sender.TransmitStampOfLastSend());
}

TEST_F(PacketTimeTest, AStampNobodyAsksForDoesNotWakeTheSocketAgainAndAgain) {
  sender.read_on_notification = false;
  ASSERT_EQ(Send(sender, Bytes(48), receiver.LocalPort()), 48);
  PumpEventsFor(100ms);
  EXPECT_EQ(sender.notifications, 0);
}

}  // namespace

}  // namespace pendrake
