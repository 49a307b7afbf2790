// OpenSSL's s_server on loopback, for the tests that need a TLS server that
// is not an NTS-KE server (no ALPN, another protocol, TLS 1.2 only) or one
// that speaks NTS-KE's ALPN with a certificate chronyd would not load. Stopped
// by its pid when this object ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_pki.h"

namespace pendrake {

class OpensslServer {
 public:
  // Serves `pem` on `address` ("127.0.0.1" or "::1") at a port free on both,
  // with s_server's `options` besides; its output goes to `log_path`. Starts
  // nothing when /usr/bin/openssl is missing (Available() says so).
  OpensslServer(const PemPair& pem, std::vector<std::string> options, const std::string& log_path,
                std::string address = "127.0.0.1");
  ~OpensslServer();
  OpensslServer(const OpensslServer&) = delete;
  OpensslServer& operator=(const OpensslServer&) = delete;

  static bool Available();
  // Whether it accepts connections within 5 s.
  bool Listening() const;
  std::uint16_t port() const { return port_; }

 private:
  std::string address_;
  std::uint16_t port_;
  pid_t pid_ = -1;
};

}  // namespace pendrake
