#include "tests/support/path_emulator.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <utility>

namespace pendrake {

namespace {

// The timer wakes the relay this long before a datagram is due and it spins
// the rest: a wake-up on this machine comes tens of µs late, a spin does not.
constexpr std::int64_t kSpinNs = 200'000;

std::int64_t RealtimeNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t Ns(const timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t SecondsToNs(double s) {
  return std::llround(s * 1e9);
}

sockaddr_in MakeAddress(const std::string& address, std::uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
  return at;
}

// Receive stamps on every datagram; transmit stamps, numbered per socket, in
// its error queue.
void EnableStamps(int fd) {
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  const unsigned flags = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE |
                         SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_OPT_TSONLY;
  ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags);
}

struct Datagram {
  std::vector<std::uint8_t> bytes;
  sockaddr_in from{};
  std::int64_t received_ns = 0;
};

// One datagram waiting in `fd`, with its kernel receive stamp (the clock now
// where there is none); none when nothing waits.
std::optional<Datagram> Receive(int fd) {
  std::array<std::uint8_t, 2048> buffer{};
  alignas(cmsghdr) std::array<char, 512> control{};
  Datagram d;
  iovec io{buffer.data(), buffer.size()};
  msghdr m{};
  m.msg_name = &d.from;
  m.msg_namelen = sizeof d.from;
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control.data();
  m.msg_controllen = control.size();
  const ssize_t n = ::recvmsg(fd, &m, MSG_DONTWAIT);
  if (n < 0)
    return std::nullopt;
  d.received_ns = RealtimeNs();
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec ts{};
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      d.received_ns = Ns(ts);
    }
  d.bytes.assign(buffer.begin(), buffer.begin() + n);
  return d;
}

// The kernel's transmit stamp of send number `id` on `fd`, if it is in the
// error queue already (on loopback it is there when sendto returns); stamps
// of earlier sends still queued are passed over.
std::optional<std::int64_t> TransmitStamp(int fd, std::uint32_t id) {
  for (;;) {
    alignas(cmsghdr) std::array<char, 512> control{};
    std::array<char, 64> data{};
    iovec io{data.data(), data.size()};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control.data();
    m.msg_controllen = control.size();
    if (::recvmsg(fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
      return std::nullopt;
    std::optional<std::int64_t> stamp;
    bool ours = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPING) {
        scm_timestamping ts{};
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        stamp = Ns(ts.ts[0]);
      } else if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) {
        sock_extended_err error{};
        std::memcpy(&error, CMSG_DATA(c), sizeof error);
        ours = error.ee_origin == SO_EE_ORIGIN_TIMESTAMPING && error.ee_data == id;
      }
    }
    if (ours && stamp)
      return stamp;
  }
}

std::uint64_t BigEndian64(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = at; i < at + 8; ++i)
    v = (v << 8) | bytes[i];
  return v;
}

void PutBigEndian64(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t v) {
  for (std::size_t i = at + 8; i-- > at;) {
    bytes[i] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
}

// The NTP value (seconds since 1900 in the top half) of a CLOCK_REALTIME time.
std::uint64_t NtpValue(std::int64_t unix_ns) {
  constexpr std::int64_t kNtpToUnix = 2'208'988'800;
  const std::int64_t seconds = unix_ns / 1'000'000'000 + kNtpToUnix;
  const std::int64_t ns = unix_ns % 1'000'000'000;
  // ns < 10^9, so ns × 2^32 fits in 64 bits.
  return (static_cast<std::uint64_t>(seconds) << 32) +
         (static_cast<std::uint64_t>(ns) << 32) / 1'000'000'000;
}

// A stamp of a server whose clock runs `drift` fast from `epoch`.
std::uint64_t Drifted(std::uint64_t stamp, std::uint64_t epoch, double drift) {
  const double since = static_cast<double>(static_cast<std::int64_t>(stamp - epoch));
  return stamp + static_cast<std::uint64_t>(std::llround(drift * since));
}

void CloseIfOpen(int& fd) {
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

}  // namespace

double DrawDelay(const Leg& leg, std::mt19937_64& random) {
  double s = leg.fixed_s;
  if (leg.jitter_sd_s > 0)
    s += std::normal_distribution<double>(0, leg.jitter_sd_s)(random);
  if (leg.tail_mean_s > 0)
    s += std::exponential_distribution<double>(1 / leg.tail_mean_s)(random);
  return std::max(0.0, s);
}

PathProfile PathProfile::ReplyAfter(double seconds) {
  PathProfile p;
  p.name = "reply after " + std::to_string(seconds) + " s";
  p.back.fixed_s = seconds;
  return p;
}

DelayAccuracy AccuracyOf(const std::vector<DatagramRecord>& records) {
  std::vector<double> errors;
  DelayAccuracy a;
  for (const DatagramRecord& r : records) {
    if (!r.sent || r.reordered)
      continue;
    errors.push_back(std::abs(static_cast<double>(r.sent_ns - r.intended_ns)) / 1e3);
    a.tx_stamped += r.tx_stamped ? 1 : 0;
  }
  if (errors.empty())
    return a;
  std::sort(errors.begin(), errors.end());
  const std::size_t n = errors.size();
  a.count = static_cast<int>(n);
  a.median_us = n % 2 == 1 ? errors[n / 2] : (errors[n / 2 - 1] + errors[n / 2]) / 2;
  a.worst_us = errors.back();
  return a;
}

// The relay's own state, touched only by its thread.
struct PathEmulator::Relay {
  struct Socket {
    sockaddr_in client{};  // where the replies that reach this socket go
    int client_index = 0;
    std::uint32_t sends = 0;  // the id the kernel gives its next transmit stamp
  };
  struct Held {
    std::size_t record;
    int fd;
    sockaddr_in to;  // used on the listening socket; the others are connected
    std::vector<std::uint8_t> bytes;
  };

  PathEmulator& owner;
  int timer_fd = -1;
  int epoll_fd = -1;
  std::map<int, Socket> upstream;          // by descriptor: one per client
  std::map<std::uint64_t, int> by_client;  // client address and port to descriptor
  std::uint32_t listen_sends = 0;
  std::multimap<std::int64_t, Held> queue;  // by the time each is due
  std::mt19937_64 out_random, back_random;

  explicit Relay(PathEmulator& o) : owner(o) {
    std::seed_seq out_seed{o.seed_, std::uint64_t{0}}, back_seed{o.seed_, std::uint64_t{1}};
    out_random.seed(out_seed);
    back_random.seed(back_seed);
  }
  ~Relay() {
    for (auto& [fd, socket] : upstream)
      ::close(fd);
    CloseIfOpen(timer_fd);
    CloseIfOpen(epoll_fd);
  }

  void Watch(int fd) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &e);
  }

  // The socket that speaks to the server for `client`, made at its first request.
  int UpstreamFor(const sockaddr_in& client) {
    const std::uint64_t key =
        (static_cast<std::uint64_t>(client.sin_addr.s_addr) << 16) | client.sin_port;
    if (const auto found = by_client.find(key); found != by_client.end())
      return found->second;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
      return -1;
    const sockaddr_in server = MakeAddress(owner.server_address_, owner.server_port_);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
      ::close(fd);
      return -1;
    }
    EnableStamps(fd);
    Watch(fd);
    upstream[fd] = Socket{client, static_cast<int>(by_client.size()), 0};
    by_client[key] = fd;
    return fd;
  }

  std::size_t AddRecord(const DatagramRecord& record) {
    const std::lock_guard lock(owner.mutex_);
    owner.records_.push_back(record);
    return owner.records_.size() - 1;
  }

  // Draws what becomes of `d` on `leg` and queues it (and its copy) to leave on `fd`.
  void Take(const Datagram& d, DatagramRecord::Direction direction, int client, int fd,
            const sockaddr_in& to) {
    const bool out = direction == DatagramRecord::Direction::kOut;
    const Leg& leg = out ? owner.profile_.out : owner.profile_.back;
    std::mt19937_64& random = out ? out_random : back_random;
    std::uniform_real_distribution<double> share(0, 1);
    // Every draw is made for every datagram, so that one rate's outcome does
    // not shift the draws of the datagrams after it.
    const double delay = DrawDelay(leg, random);
    const bool lost = share(random) < leg.loss;
    const bool duplicated = share(random) < leg.duplicate;
    const bool reordered = share(random) < leg.reorder;

    DatagramRecord record{.direction = direction,
                          .client = client,
                          .lost = lost,
                          .reordered = reordered,
                          .received_ns = d.received_ns,
                          .intended_ns = d.received_ns + SecondsToNs(delay) +
                                         (reordered ? SecondsToNs(leg.reorder_extra_s) : 0)};
    std::vector<std::uint8_t> bytes = d.bytes;
    if (!out && owner.profile_.server_drift != 0 && bytes.size() >= 48)
      for (const std::size_t at : {32, 40})
        PutBigEndian64(
            bytes, at,
            Drifted(BigEndian64(bytes, at), owner.drift_epoch_, owner.profile_.server_drift));
    if (bytes.size() >= 48) {
      record.ntp_receive = BigEndian64(bytes, 32);
      record.ntp_transmit = BigEndian64(bytes, 40);
    }
    const std::size_t index = AddRecord(record);
    if (lost)
      return;
    queue.emplace(record.intended_ns, Held{index, fd, to, bytes});
    if (duplicated) {
      record.copy = true;
      record.intended_ns += SecondsToNs(leg.copy_lag_s);
      queue.emplace(record.intended_ns, Held{AddRecord(record), fd, to, bytes});
    }
  }

  void OnListen(int listen_fd) {
    while (const auto d = Receive(listen_fd)) {
      const int fd = UpstreamFor(d->from);
      if (fd >= 0)
        Take(*d, DatagramRecord::Direction::kOut, upstream[fd].client_index, fd, {});
    }
  }

  void OnUpstream(int fd) {
    const Socket& socket = upstream[fd];
    while (const auto d = Receive(fd))
      Take(*d, DatagramRecord::Direction::kBack, socket.client_index, owner.listen_fd_,
           socket.client);
  }

  void Send(Held& held) {
    const bool on_listen = held.fd == owner.listen_fd_;
    ssize_t n = 0;
    if (on_listen)
      n = ::sendto(held.fd, held.bytes.data(), held.bytes.size(), 0,
                   reinterpret_cast<const sockaddr*>(&held.to), sizeof held.to);
    else
      n = ::send(held.fd, held.bytes.data(), held.bytes.size(), 0);
    const std::int64_t after = RealtimeNs();
    if (n != static_cast<ssize_t>(held.bytes.size()))
      return;
    std::uint32_t& sends = on_listen ? listen_sends : upstream[held.fd].sends;
    const std::optional<std::int64_t> stamp = TransmitStamp(held.fd, sends++);
    const std::lock_guard lock(owner.mutex_);
    DatagramRecord& r = owner.records_[held.record];
    r.sent = true;
    r.tx_stamped = stamp.has_value();
    r.sent_ns = stamp.value_or(after);
  }

  // Sends everything due within the spin margin, each at its time.
  void SendDue() {
    while (!queue.empty() && queue.begin()->first <= RealtimeNs() + kSpinNs) {
      const std::int64_t due = queue.begin()->first;
      while (RealtimeNs() < due) {
      }
      Send(queue.begin()->second);
      queue.erase(queue.begin());
    }
  }

  void ArmTimer() {
    itimerspec at{};
    if (!queue.empty()) {
      // A time already past fires at once; zero would disarm it.
      const std::int64_t wake = std::max<std::int64_t>(1, queue.begin()->first - kSpinNs);
      at.it_value = {static_cast<time_t>(wake / 1'000'000'000),
                     static_cast<long>(wake % 1'000'000'000)};
    }
    ::timerfd_settime(timer_fd, TFD_TIMER_ABSTIME, &at, nullptr);
  }

  void Run() {
    ::prctl(PR_SET_TIMERSLACK, 1UL);  // the timer wakes on time, not up to 50 µs later
    // Where allowed (as root), the relay runs before the program under test
    // and the server: a real path does not wait for the client's CPU. Its
    // spins are short, so it takes little from them.
    const sched_param priority{.sched_priority = 10};
    owner.realtime_ = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority) == 0;
    timer_fd = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    Watch(owner.listen_fd_);
    Watch(owner.stop_fd_);
    Watch(timer_fd);
    for (;;) {
      ArmTimer();
      std::array<epoll_event, 16> events{};
      const int n = ::epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), -1);
      if (n < 0 && errno != EINTR)
        return;
      for (int i = 0; i < n; ++i) {
        const int fd = events[static_cast<std::size_t>(i)].data.fd;
        if (fd == owner.stop_fd_)
          return;
        if (fd == owner.listen_fd_) {
          OnListen(fd);
        } else if (fd == timer_fd) {
          std::uint64_t expirations = 0;
          [[maybe_unused]] const ssize_t got = ::read(timer_fd, &expirations, sizeof expirations);
        } else {
          OnUpstream(fd);
        }
      }
      SendDue();
    }
  }
};

PathEmulator::PathEmulator(PathProfile profile, std::string server_address,
                           std::uint16_t server_port, std::uint64_t seed,
                           std::string listen_address, std::uint16_t listen_port)
    : profile_(std::move(profile)),
      server_address_(std::move(server_address)),
      server_port_(server_port),
      seed_(seed),
      listen_address_(std::move(listen_address)),
      listen_port_(listen_port) {}

PathEmulator::~PathEmulator() {
  Stop();
}

std::string PathEmulator::Start() {
  listen_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (listen_fd_ < 0 || stop_fd_ < 0)
    return std::string("cannot make the relay's sockets: ") + std::strerror(errno);
  sockaddr_in at = MakeAddress(listen_address_, listen_port_);
  socklen_t length = sizeof at;
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&at), &length) != 0)
    return "cannot bind the relay to " + listen_address_ + ":" + std::to_string(listen_port_) +
           ": " + std::strerror(errno);
  listen_port_ = ntohs(at.sin_port);
  EnableStamps(listen_fd_);
  drift_epoch_ = NtpValue(RealtimeNs());
  // The seed, so that a run can be repeated.
  std::fprintf(stderr, "path emulator \"%s\" on %s:%u, seed %llu\n", profile_.name.c_str(),
               listen_address_.c_str(), static_cast<unsigned>(listen_port_),
               static_cast<unsigned long long>(seed_));
  thread_ = std::thread([this] { Relay(*this).Run(); });
  return {};
}

void PathEmulator::Stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  CloseIfOpen(listen_fd_);
  CloseIfOpen(stop_fd_);
}

std::vector<DatagramRecord> PathEmulator::Records() const {
  const std::lock_guard lock(mutex_);
  return records_;
}

}  // namespace pendrake
