// A network path on one machine, for the tests and the benchmark: a UDP relay
// on an address and port of its own that passes each request on to an NTP
// server and each reply back, holding every datagram for a delay drawn per
// direction from a profile, and losing, duplicating or reordering some. This
// kernel has no netem, so the path is made in user space.
//
// It runs on a thread of its own (the program under test stays on its one
// thread). Each datagram's schedule starts at its kernel receive stamp
// (SO_TIMESTAMPNS, CLOCK_REALTIME) and ends on a CLOCK_REALTIME timerfd, the
// same clock, woken a little early and finished by a short spin. When it
// actually left is the kernel's transmit stamp (SOF_TIMESTAMPING_TX_SOFTWARE),
// or the clock read right after sendto where the kernel gave none, so the
// relay can say how exactly it kept the delays it drew. Free of Qt and
// GoogleTest.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace pendrake {

// One direction of the path. A datagram is held for
//   fixed_s + normal(0, jitter_sd_s) + exponential(mean tail_mean_s),
// never less than 0: a fixed delay, normal jitter, or a floor with a heavy
// right tail (queueing). Then the rates, each drawn per datagram.
struct Leg {
  double fixed_s = 0;
  double jitter_sd_s = 0;
  double tail_mean_s = 0;
  double loss = 0;       // share of datagrams dropped
  double duplicate = 0;  // share sent twice: the copy leaves copy_lag_s after the first
  double copy_lag_s = 0;
  // Share held reorder_extra_s longer than drawn, so that later datagrams
  // overtake them (netem's manner of reordering).
  double reorder = 0;
  double reorder_extra_s = 0;
};

// One delay drawn for `leg` as the relay draws it (the rates aside).
double DrawDelay(const Leg& leg, std::mt19937_64& random);

struct PathProfile {
  std::string name;
  Leg out;   // client to server: the requests
  Leg back;  // server to client: the replies
  // The server's clock runs this much fast (s/s) from the relay's start: the
  // relay moves each reply's Receive and Transmit Timestamps by
  // server_drift × (stamp − start), so the true offset moves during a
  // session as a drifting clock's would.
  double server_drift = 0;

  // Every reply arrives `seconds` after its request reached the server.
  static PathProfile ReplyAfter(double seconds);
};

// What became of one datagram (or of the copy of one).
struct DatagramRecord {
  enum class Direction { kOut, kBack };
  Direction direction = Direction::kOut;
  int client = 0;                // which client address it belongs to, in the order first seen
  bool lost = false;             // dropped by the loss rate
  bool copy = false;             // the second copy of a duplicated datagram
  bool reordered = false;        // held back by the reorder rate
  bool sent = false;             // it left (false when lost, or still held at the end)
  bool tx_stamped = false;       // sent_ns is the kernel's transmit stamp
  std::int64_t received_ns = 0;  // CLOCK_REALTIME: the kernel's receive stamp
  std::int64_t intended_ns = 0;  // when it was to leave
  std::int64_t sent_ns = 0;      // when it left
  // Its NTP Receive and Transmit Timestamps (bytes 32..47, 64-bit values): a
  // reply's T2 and T3. 0 in a datagram shorter than an NTP header.
  std::uint64_t ntp_receive = 0;
  std::uint64_t ntp_transmit = 0;
};

// How exactly the relay kept the delays it drew: |sent - intended| over the
// datagrams that left at a drawn time (not the reordered ones), in µs.
struct DelayAccuracy {
  int count = 0;
  int tx_stamped = 0;  // of which the kernel stamped the send
  double median_us = 0;
  double worst_us = 0;
};

DelayAccuracy AccuracyOf(const std::vector<DatagramRecord>& records);

class PathEmulator {
 public:
  // Relays `listen_address`:`listen_port` (0: a port the system picks) to the
  // server at `server_address`:`server_port`. The same `seed` draws the same
  // delays and fates for the same sequence of datagrams in each direction.
  PathEmulator(PathProfile profile, std::string server_address, std::uint16_t server_port,
               std::uint64_t seed, std::string listen_address = "127.0.0.1",
               std::uint16_t listen_port = 0);
  ~PathEmulator();  // stops the relay; datagrams still held are not sent
  PathEmulator(const PathEmulator&) = delete;
  PathEmulator& operator=(const PathEmulator&) = delete;

  // Binds and starts the relay's thread; empty on success, else why not.
  std::string Start();

  const std::string& address() const { return listen_address_; }
  std::uint16_t port() const { return listen_port_; }
  std::uint64_t seed() const { return seed_; }
  const PathProfile& profile() const { return profile_; }
  // Whether the relay's thread runs at a real-time priority (SCHED_FIFO,
  // root only), ahead of the client and the server on a busy machine.
  bool realtime() const { return realtime_; }
  // The moment the server's drift counts from, as a 64-bit NTP value: the
  // true offset (local minus server) at NTP time t is
  // −server_drift × (t − drift_epoch()).
  std::uint64_t drift_epoch() const { return drift_epoch_; }

  // Everything that has passed so far, in the order received.
  std::vector<DatagramRecord> Records() const;

 private:
  struct Relay;
  void Stop();

  PathProfile profile_;
  std::string server_address_;
  std::uint16_t server_port_;
  std::uint64_t seed_;
  std::string listen_address_;
  std::uint16_t listen_port_;

  int listen_fd_ = -1;
  int stop_fd_ = -1;  // an eventfd that ends the relay's loop
  std::thread thread_;
  std::atomic<bool> realtime_ = false;
  std::uint64_t drift_epoch_ = 0;  // set before the relay's thread starts
  mutable std::mutex mutex_;
  std::vector<DatagramRecord> records_;  // guarded by mutex_
};

}  // namespace pendrake
