// Certificates made at test time with GnuTLS's certtool (Debian's gnutls-bin):
// a CA and the server certificates it issues, each key and certificate a PEM
// file in a folder the test owns, with the names, addresses and dates the
// test asks for. Nothing is taken from the machine's own store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pendrake {

struct CertificateFields {
  std::string common_name;
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_addresses;
  // Seconds since 1970, UTC.
  std::int64_t not_before = 0;
  std::int64_t not_after = 0;
};

struct PemPair {
  std::string certificate;  // path
  std::string key;          // path
};

// The certtool that is run; empty when it is not installed.
std::string CerttoolPath();

class TestPki {
 public:
  // Files go to `folder`, which must exist.
  explicit TestPki(std::string folder) : folder_(std::move(folder)) {}

  // A self-signed CA named `name` (a file name stem too) with the given fields'
  // common name and dates; none, with `error` set, when certtool fails.
  std::optional<PemPair> MakeCa(const std::string& name, const CertificateFields& fields,
                                std::string& error) const;
  // A TLS server certificate `name` with the given fields, issued by `ca`.
  std::optional<PemPair> Issue(const std::string& name, const CertificateFields& fields,
                               const PemPair& ca, std::string& error) const;

 private:
  std::optional<PemPair> Make(const std::string& name, const std::string& template_lines,
                              const PemPair* ca, std::string& error) const;

  std::string folder_;
};

}  // namespace pendrake
