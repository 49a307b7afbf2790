/*
 * Answers NTP requests on a UDP socket from the Qt event loop, following a plan of answers that
 * may be late, repeated, altered or sent from the wrong place. Start binds the socket and connects
 * a notifier, which calls OnRequest when datagrams wait. Each datagram is recorded as an exchange,
 * given timestamps while the fake clock is moved by the planned delays, and answered at once or
 * from a timer. The thread must run an event loop for any of this to happen.
 */
#include "tests/support/test_ntp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "ntp/ntp_time.h"
#include "system/realtime_clock.h"
#include "tests/support/chronyd_process.h"
#include "tests/support/fake_clock.h"

namespace pendrake {

namespace {

constexpr std::size_t kHeader = 48;

// Returns a descriptor the caller must close, or -1 with the reason in *error. It is non-blocking
// because OnRequest reads until nothing is left and would otherwise hang there.
int OpenBound(const std::string& address, std::uint16_t port, int* error) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
    *error = EINVAL;
    ::close(fd);
    return -1;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    *error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

// The same address with the last octet one higher: 127.0.0.1 -> 127.0.0.2.
std::string NeighbourAddress(const std::string& address) {
  in_addr a{};
  ::inet_pton(AF_INET, address.c_str(), &a);
  a.s_addr = htonl(ntohl(a.s_addr) + 1);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

void Put(std::array<std::uint8_t, kHeader>& packet, std::size_t offset, const NtpTimestamp& t) {
  std::copy(t.bytes.begin(), t.bytes.end(), packet.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Does nothing without a fake clock or for a delay of zero or less. FILETIME ticks are 100 ns, so
// 0.025 s is 250,000 ticks.
void AdvanceClock(FakeClock* clock, double seconds) {
  if (clock != nullptr && seconds > 0)
    clock->Advance(static_cast<std::uint64_t>(std::llround(seconds * 1e7)));
}

}  // namespace

struct TestNtpServer::Impl {
  int fd = -1;
  int other_address_fd = -1;  // opened when first needed
  int other_port_fd = -1;
  std::unique_ptr<QSocketNotifier> notifier;
  QObject timers;  // context of late answers: they die with the server

  ~Impl() {
    // The notifier goes before the descriptor it watches is closed.
    notifier.reset();
    for (int f : {fd, other_address_fd, other_port_fd})
      if (f >= 0)
        ::close(f);
  }
};

TestNtpServer::TestNtpServer(std::string address, FakeClock* clock, std::uint16_t port)
    : address_(std::move(address)), port_(port), clock_(clock), impl_(std::make_unique<Impl>()) {}

TestNtpServer::~TestNtpServer() = default;

NtpServerStart TestNtpServer::Start() {
  StopLeftoverChronyd();
  int error = 0;
  impl_->fd = OpenBound(address_, port_, &error);
  if (impl_->fd < 0) {
    NtpServerStart result;
    // Only a missing right counts as refused; a port already in use is reported with ok and
    // refused both false.
    result.refused = error == EACCES || error == EPERM;
    result.message = "the test NTP server cannot bind " + address_ + ":" + std::to_string(port_) +
                     " (" + std::strerror(error) + ")";
    if (result.refused)
      result.message += "; run the tests as root or give the test binary CAP_NET_BIND_SERVICE";
    return result;
  }
  sockaddr_in bound{};
  socklen_t bound_length = sizeof bound;
  ::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);
  // Port 0 lets the kernel choose, so the real number is read back here for clients and for the
  // other-address socket.
  port_ = ntohs(bound.sin_port);
  impl_->notifier = std::make_unique<QSocketNotifier>(impl_->fd, QSocketNotifier::Read);
  QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, &impl_->timers,
                   [this] { OnRequest(); });
  NtpServerStart started;
  started.ok = true;
  return started;
}

void TestNtpServer::Plan(std::vector<NtpAnswer> answers) {
  plan_ = std::move(answers);
  // A new plan begins at its first answer; the exchanges recorded so far stay.
  next_answer_ = 0;
}

std::uint32_t TestNtpServer::address_value() const {
  in_addr a{};
  ::inet_pton(AF_INET, address_.c_str(), &a);
  return ntohl(a.s_addr);
}

// A late answer counts only after its timer has fired.
int TestNtpServer::datagrams_sent() const {
  int n = 0;
  for (const Exchange& e : exchanges_)
    n += e.datagrams_sent;
  return n;
}

// Empties the socket's queue on each call. With a fake clock, a path delay of 0.01 s, a holding
// time of 0.005 s and an offset of 0.5 s, a request sent at 0 gets T2 = 0.51 and T3 = 0.515, and
// the client's clock stands at 0.025 when the reply leaves.
void TestNtpServer::OnRequest() {
  for (;;) {
    std::array<std::uint8_t, 1024> datagram{};
    sockaddr_in client{};
    socklen_t client_length = sizeof client;
    const ssize_t n = ::recvfrom(impl_->fd, datagram.data(), datagram.size(), 0,
                                 reinterpret_cast<sockaddr*>(&client), &client_length);
    if (n < 0)
      return;  // nothing more waits

    Exchange exchange;
    exchange.request.assign(datagram.begin(), datagram.begin() + n);
    exchange.client_port = ntohs(client.sin_port);
    // A datagram shorter than an NTP header is recorded but uses up no planned answer. Once the
    // plan has run out, default_answer serves every further request.
    const bool is_request = static_cast<std::size_t>(n) >= kHeader;
    const NtpAnswer answer = !is_request                   ? Silent()
                             : next_answer_ < plan_.size() ? plan_[next_answer_++]
                                                           : default_answer;

    // The server's view: the request travels, is stamped on arrival (T2),
    // is held, and the reply travels back.
    AdvanceClock(clock_, answer.path_delay);
    exchange.receive = FileTimeToNtp(GetSystemTimeAsFileTime());
    NtpAddSeconds(exchange.receive, answer.clock_offset);
    AdvanceClock(clock_, answer.holding_time);
    // Called directly because AdvanceClock would ignore a negative jump.
    if (clock_ != nullptr)
      clock_->Advance(static_cast<std::uint64_t>(std::llround(answer.client_clock_jump * 1e7)));
    // Derived from T2 and not read from the clock, so that the client's jump does not show in the
    // server's timestamps.
    exchange.transmit = exchange.receive;
    NtpAddSeconds(exchange.transmit, answer.holding_time);
    AdvanceClock(clock_, answer.path_delay);

    std::array<std::uint8_t, kHeader> reply{};
    reply[0] = answer.first_byte;
    reply[1] = answer.stratum;
    reply[2] = datagram[2];  // poll, as asked
    reply[3] = 0xEC;         // precision 2^-20 s
    std::memcpy(&reply[12], answer.reference_id, 4);
    Put(reply, 16, exchange.receive);  // reference: last set "now"
    // By default the request's transmit timestamp, bytes 40 to 47, comes back as the originate
    // timestamp, by which a client knows the reply as its own.
    if (answer.originate)
      Put(reply, 24, *answer.originate);
    else
      std::copy_n(datagram.begin() + 40, 8, reply.begin() + 24);
    // Flips a single bit, so the originate differs in just that byte; an index outside 0 to 7
    // changes nothing.
    if (answer.originate_byte_changed >= 0 && answer.originate_byte_changed < 8)
      reply[24 + static_cast<std::size_t>(answer.originate_byte_changed)] ^= 0x01;
    if (!answer.zero_receive)
      Put(reply, 32, exchange.receive);
    if (!answer.zero_transmit)
      Put(reply, 40, exchange.transmit);

    exchanges_.push_back(exchange);
    // Kept as an index because the vector may grow, and move its elements, before a late answer is
    // sent.
    const std::size_t index = exchanges_.size() - 1;
    // The reply goes back to where the request came from.
    const std::uint32_t client_address = client.sin_addr.s_addr;
    const std::uint16_t client_port = client.sin_port;
    // The answer, reply and client address are captured by value, since a timer may run this after
    // the loop's locals are gone.
    auto send = [this, index, answer, reply, client_address, client_port] {
      int fd = impl_->fd;
      int error = 0;
      if (answer.from == NtpAnswer::From::kOtherAddress) {
        if (impl_->other_address_fd < 0)
          impl_->other_address_fd = OpenBound(NeighbourAddress(address_), port_, &error);
        fd = impl_->other_address_fd;
      } else if (answer.from == NtpAnswer::From::kOtherPort) {
        // Port 0 gets any free port, which differs from the server's as that one is taken. The
        // socket is kept for later answers.
        if (impl_->other_port_fd < 0)
          impl_->other_port_fd = OpenBound(address_, 0, &error);
        fd = impl_->other_port_fd;
      }
      if (fd < 0) {
        ADD_FAILURE() << "the test NTP server cannot open its other socket: "
                      << std::strerror(error);
        return;
      }
      std::vector<std::uint8_t> bytes(reply.begin(), reply.end());
      // A length of 68 adds 20 filler bytes; one below 48 cuts the header short.
      bytes.resize(answer.length, 0xA5);  // past 48: an authenticator's key id and digest
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = client_address;
      to.sin_port = client_port;
      for (int copy = 0; copy < answer.copies; ++copy) {
        if (::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to) == static_cast<ssize_t>(bytes.size()))
          ++exchanges_[index].datagrams_sent;
      }
    };
    // The request stays recorded even though nothing is sent.
    if (answer.copies <= 0)
      continue;
    if (answer.late_ms > 0)
      QTimer::singleShot(answer.late_ms, Qt::PreciseTimer, &impl_->timers, send);
    else
      send();
  }
}

}  // namespace pendrake
