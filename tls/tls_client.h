// A TLS 1.3 client connection over GnuTLS, driven from the Qt event loop on
// the one thread (socket notifiers and timers, non-blocking GnuTLS): TCP to
// the first of the server's addresses that accepts, a new address tried
// every 250 ms without waiting for the others to fail (Happy Eyeballs, RFC
// 8305); the handshake with the one ALPN protocol asked for; the chain and
// the name checked against the trusted CAs; the dates of the path the
// library verified; then records both ways and the exporter (RFC 5705).
//
// Certificate dates: the chain and the name are checked without dates, and
// the dates of the verified path, from the server's certificate to the
// trusted root, are judged by the local clock only when that clock is
// plausible (nts/certificate_dates.h); otherwise they are left for the
// caller to judge by the server's authenticated time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/socket_address.h"
#include "nts/certificate_dates.h"
#include "nts/nts_ke_failure.h"

namespace pendrake {

struct TlsClientOptions {
  // A host name, checked against the certificate's DNS names, or an IPv4 or
  // IPv6 address as text, checked against its IP addresses.
  std::string server;
  // Where to connect, in the order to try them.
  std::vector<SocketAddress> addresses;
  std::string alpn;
  // Empty: trust the system's certificate store; otherwise the PEM
  // certificates of this file alone.
  std::string ca_file;
};

// How far a certificate's dates were judged at the handshake.
enum class CertificateDateCheck {
  kNotReached,         // no certificate was judged
  kByLocalClock,       // the local clock was plausible and every date held it
  kLeftForServerTime,  // the local clock reads before the anchor or the chain: judge them later
};

// What the handshake established of the server.
struct TlsPeer {
  SocketAddress address;                        // the address that accepted
  std::vector<CertificateDates> verified_path;  // server's certificate first, trusted root last
  CertificateDateCheck dates = CertificateDateCheck::kNotReached;
};

// How long a connection attempt has alone before the next address is tried
// beside it (RFC 8305's recommended Connection Attempt Delay).
inline constexpr std::chrono::milliseconds kConnectionAttemptDelay{250};

class TlsClient {
 public:
  struct Events {
    // The handshake ended and the server passed every check.
    std::function<void(const TlsPeer&)> ready;
    // Bytes of the server's records, as they come.
    std::function<void(std::span<const std::uint8_t>)> received;
    // The connection failed or closed; nothing more is called.
    std::function<void(const NtsKeProblem&)> failed;
  };

  TlsClient();
  // Closes the connection without calling anything.
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  // Starts connecting; every event comes later from the loop, never from
  // inside Start. The client may be destroyed inside any event.
  void Start(TlsClientOptions options, Events events);
  // Sends `bytes` once the handshake has ended (queued before).
  void Send(std::span<const std::uint8_t> bytes);
  // The exporter's keying material of RFC 5705 into `out`; false when the
  // library fails or the handshake has not ended.
  bool Export(std::string_view label, std::span<const std::uint8_t> context,
              std::span<std::uint8_t> out) const;
  // Tells the server no more comes (TLS close_notify), without waiting.
  void CloseWrite();
  // The address being talked to, once one accepted.
  std::optional<SocketAddress> address() const;

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace pendrake
