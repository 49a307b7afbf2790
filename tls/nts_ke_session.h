// The client's side of one NTS key exchange (RFC 8915 section 4), the
// conversation over a TLS client (tls/tls_client.h: the connection, TLS 1.3
// with ALPN "ntske/1", the certificate and its dates): the request, the
// server's response read into keys and cookies, the keys exported. Driven
// from the Qt event loop, on the one thread, as everything else; the name
// is looked up without blocking it.
//
// Certificate dates: when the local clock cannot judge them, the outcome
// says they are left for the server's authenticated time and holds the
// verified path; NtsAssociation::JudgeCertificateDatesAtFirstReply takes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/socket_address.h"
#include "nts/certificate_dates.h"
#include "nts/nts_ke_failure.h"
#include "nts/nts_ke_records.h"
#include "nts/nts_keys.h"
#include "sntp/ntp_packet.h"
#include "tls/tls_client.h"

namespace pendrake {

struct NtsKeOptions {
  // A host name, checked against the certificate's DNS names, or an IPv4 or
  // IPv6 address as text, checked against its IP addresses.
  std::string server;
  std::uint16_t port = kNtsKePort;
  // Empty: trust the system's certificate store. Otherwise trust the PEM
  // certificates in this file instead (a private CA).
  std::string ca_file;
  // The whole exchange, from the name's lookup to the last byte.
  std::chrono::milliseconds timeout{5000};
  // The server's addresses when the caller has looked them up already;
  // empty: `server` is looked up.
  std::vector<SocketAddress> addresses;
};

struct NtsKeOutcome {
  std::optional<NtsKeProblem> problem;  // empty when the exchange succeeded

  // When it succeeded:
  NtsKeys keys;
  std::vector<NtsCookie> cookies;  // 1 to 8
  // Where to send NTP: what the server negotiated, else the address the key
  // exchange talked to and port 123. A name must still be resolved.
  std::string ntp_server;
  std::uint16_t ntp_port = kNtpServerPort;

  // As far as the exchange got:
  std::optional<SocketAddress> address;                 // the key-exchange server connected to
  std::optional<CertificateWindow> certificate_window;  // the verified path's
  std::vector<CertificateDates> verified_path;          // server's certificate first
  CertificateDateCheck dates = CertificateDateCheck::kNotReached;

  bool ok() const { return !problem.has_value(); }
};

class NtsKeSession {
 public:
  using Done = std::function<void(const NtsKeOutcome& outcome)>;

  NtsKeSession();
  // Abandons an exchange still running, without calling its `done`.
  ~NtsKeSession();
  NtsKeSession(const NtsKeSession&) = delete;
  NtsKeSession& operator=(const NtsKeSession&) = delete;

  // Starts an exchange (abandoning one still running) and calls `done` once
  // with its outcome, always later from the event loop, never from inside
  // Start. The session may be destroyed, or started again, inside `done`. A
  // name is looked up without blocking the loop, and its addresses are
  // tried as TlsClient tries them. Needs a QCoreApplication.
  void Start(NtsKeOptions options, Done done);

  bool running() const;

 private:
  struct Exchange;
  std::unique_ptr<Exchange> exchange_;
};

}  // namespace pendrake
