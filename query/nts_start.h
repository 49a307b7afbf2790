// What --nts adds to a terminal session: the key exchange with SERVER before
// the first request (tls/nts_ke_session.h), the NTP server it names looked
// up under SERVER's address rules (or the key exchange's own address), and
// the session's authenticator over the keys and cookies it gave
// (nts/nts_authenticator.h). A NAK that no authentic reply followed calls for
// new keys: at most one new key exchange per run, with nothing sent
// meanwhile. A clock that could not judge the certificate's dates leaves
// them to the first authenticated reply.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/socket_address.h"
#include "nts/nts_association.h"
#include "nts/nts_authenticator.h"
#include "query/query_options.h"
#include "query/query_session.h"
#include "system/server_lookup.h"
#include "tls/gnutls_aead.h"
#include "tls/nts_ke_session.h"

namespace pendrake {

class NtsStart final : public QueryAuthentication {
 public:
  // At most this many key exchanges in one run: the first and one after a NAK.
  static constexpr int kMaxKeyExchanges = 2;

  // `ke_addresses`: SERVER's, looked up with the key-exchange port.
  NtsStart(const QueryOptions& options, std::vector<SocketAddress> ke_addresses);

  // The key exchange, then the NTP server's lookup; `ready` with its
  // addresses, or `failed` with the reason in one line. Later, from the loop.
  void Start(std::function<void(std::vector<SocketAddress>)> ready,
             std::function<void(const std::string&)> failed);

  // The summary of a session that never ran because Start failed for `reason`.
  QuerySummary FailedSummary(const std::string& reason) const;

  RequestAuthenticator& authenticator() override { return *authenticator_; }
  bool NeedsNewKeys() const override;
  void RenewKeys(std::function<void(bool)> done) override;
  std::string ProtectFailure() const override;
  std::string CheckFailure() const override;
  NtsSummary Summary() const override;

 private:
  void Exchange(std::function<void(const NtsKeOutcome&)> then);
  // Takes what a successful exchange gave.
  void Use(const NtsKeOutcome& outcome);
  static std::string KeyExchangeFailure(const std::string& server, const NtsKeOutcome& outcome);

  QueryOptions options_;
  std::vector<SocketAddress> ke_addresses_;
  GnutlsAesSivAead aead_;
  NtsKeSession key_exchange_;
  ServerLookup ntp_lookup_;
  std::unique_ptr<NtsAssociation> association_;
  std::unique_ptr<NtsAuthenticator> authenticator_;
  std::string certificate_;  // the subject of the server's certificate
  int key_exchanges_ = 0;
  std::chrono::steady_clock::time_point exchange_started_;
  double key_exchange_seconds_ = 0;
  std::string renewal_failure_;
};

}  // namespace pendrake
