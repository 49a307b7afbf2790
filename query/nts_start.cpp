/*
 * Runs the NTS key exchange for a query session, keeps the keys and cookies it yields, and words
 * what went wrong. Start goes through Exchange, Use and then the lookup of the NTP server;
 * RenewKeys repeats Exchange and Use without a lookup. The first Use creates the authenticator, so
 * authenticator() may be called only after an exchange has succeeded. The callbacks capture this
 * and are valid only while the object lives.
 */
#include "query/nts_start.h"

#include <utility>
#include <variant>

#include "base/server_text.h"
#include "nts/nts_ke_records.h"
#include "system/random_bytes.h"
#include "system/sntp_log.h"

namespace pendrake {

namespace {

// The host the server's certificate must name: SERVER without the port it
// may give ("[::1]:4460" is ::1).
std::string KeyExchangeHost(const std::string& server) {
  const auto read = ReadServerText(server);
  // An address is written back without brackets or port, and a name is taken without its port;
  // text that cannot be read as a server goes on unchanged.
  if (const auto* text = std::get_if<ServerText>(&read))
    return text->address ? text->address->ToText() : text->name;
  return server;
}

}  // namespace

NtsStart::NtsStart(const QueryOptions& options, std::vector<SocketAddress> ke_addresses)
    : options_(options), ke_addresses_(std::move(ke_addresses)) {}

// Only for an outcome that is not ok, since the problem is dereferenced untested. It names the
// address when the outcome has one, else the server as given.
std::string NtsStart::KeyExchangeFailure(const std::string& server, const NtsKeOutcome& outcome) {
  return "NTS key exchange with " + (outcome.address ? outcome.address->ToText() : server) +
         " failed: " + NtsKeProblemText(*outcome.problem);
}

void NtsStart::Exchange(std::function<void(const NtsKeOutcome&)> then) {
  NtsKeOptions ke;
  ke.server = KeyExchangeHost(options_.server);
  ke.addresses = ke_addresses_;
  // The first address's port stands for all of them; the default port serves only when the list is
  // empty.
  ke.port = ke_addresses_.empty() ? kNtsKePort : ke_addresses_.front().port;
  ke.ca_file = options_.nts_ca;
  // Counted before the outcome is known, so a failed exchange uses up one of kMaxKeyExchanges too.
  ++key_exchanges_;
  exchange_started_ = std::chrono::steady_clock::now();
  key_exchange_.Start(std::move(ke), std::move(then));
}

// Expects a successful outcome. A renewal overwrites the time and certificate of the exchange
// before it, so Summary reports the latest one.
void NtsStart::Use(const NtsKeOutcome& outcome) {
  key_exchange_seconds_ =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - exchange_started_).count();
  certificate_ =
      outcome.verified_path.empty() ? std::string() : outcome.verified_path.front().subject;
  auto association = std::make_unique<NtsAssociation>(aead_, outcome.keys, outcome.cookies);
  if (outcome.dates == CertificateDateCheck::kLeftForServerTime)
    association->JudgeCertificateDatesAtFirstReply(outcome.verified_path);
  // The authenticator is created once and later switched to the new association, so a reference
  // obtained from authenticator() stays valid across a renewal.
  if (authenticator_ == nullptr)
    authenticator_ = std::make_unique<NtsAuthenticator>(
        *association, [](std::span<std::uint8_t> bytes) { return RandomBytes(bytes); });
  else
    authenticator_->Use(*association);
  // This destroys the previous association, which is why the authenticator was given the new one
  // first. Moving the pointer leaves the object at its address.
  association_ = std::move(association);
  if (SntpLogEnabled())
    LogSntp("NTS key exchange with " + outcome.address->ToText() + ": " +
            std::to_string(outcome.cookies.size()) + " cookies, NTP at " + outcome.ntp_server +
            " port " + std::to_string(outcome.ntp_port) + ", certificate " + certificate_);
}

void NtsStart::Start(std::function<void(std::vector<SocketAddress>)> ready,
                     std::function<void(const std::string&)> failed) {
  Exchange(
      [this, ready = std::move(ready), failed = std::move(failed)](const NtsKeOutcome& outcome) {
        if (!outcome.ok())
          return failed(KeyExchangeFailure(options_.server, outcome));
        Use(outcome);
        // Where to send NTP, under SERVER's rules: an address written out, a
        // name looked up, the port the exchange named.
        ntp_lookup_.Start(
            outcome.ntp_server, std::nullopt, outcome.ntp_port, [ready, failed](auto resolved) {
              if (const auto* refusal = std::get_if<ServerRefusal>(&resolved))
                return failed("the NTP server the key exchange named: " + refusal->reason);
              ready(std::get<std::vector<SocketAddress>>(std::move(resolved)));
            });
      });
}

// Summary fills in what is known so far, then the reason replaces its failure text. If only the
// lookup failed, the certificate and cookies of the successful exchange are still reported.
QuerySummary NtsStart::FailedSummary(const std::string& reason) const {
  QuerySummary summary;
  summary.server = options_.server;
  summary.requests = options_.requests;
  summary.nts = Summary();
  summary.nts->failure = reason;
  summary.end = QueryEnd::kAuthenticationFailed;
  return summary;
}

// With a limit of 2, the count is 1 after the first exchange and a renewal is possible; after the
// second it is 2 and this stays false, even if the renewal failed.
bool NtsStart::NeedsNewKeys() const {
  return association_ != nullptr && association_->NeedsKeyExchange() &&
         key_exchanges_ < kMaxKeyExchanges;
}

void NtsStart::RenewKeys(std::function<void(bool)> done) {
  Exchange([this, done = std::move(done)](const NtsKeOutcome& outcome) {
    // A failed renewal leaves the old association and authenticator in place and keeps its text
    // for Summary.
    if (!outcome.ok()) {
      renewal_failure_ = "after a NAK, " + KeyExchangeFailure(options_.server, outcome);
      return done(false);
    }
    Use(outcome);
    done(true);
  });
}

std::string NtsStart::ProtectFailure() const {
  if (authenticator_ == nullptr || !authenticator_->protect_failure())
    return {};
  switch (*authenticator_->protect_failure()) {
    case NtsAuthenticator::ProtectFailure::kNoRandomBytes:
      return "no random bits for the request";
    case NtsAuthenticator::ProtectFailure::kNoCookie:
      return "no NTS cookie left, and no new key exchange allowed in this run";
    case NtsAuthenticator::ProtectFailure::kCipherFailed:
      return "the request could not be sealed";
  }
  return {};
}

std::string NtsStart::CheckFailure() const {
  if (authenticator_ == nullptr || !authenticator_->last_failure())
    return "nothing was checked";
  return std::string(NtsReplyFailureText(*authenticator_->last_failure()));
}

NtsSummary NtsStart::Summary() const {
  NtsSummary summary;
  summary.server = options_.server;
  summary.certificate = certificate_;
  summary.cookies = association_ != nullptr ? association_->cookies() : 0;
  summary.key_exchange_seconds = key_exchange_seconds_;
  summary.key_exchanges = key_exchanges_;
  summary.failure = renewal_failure_;
  // A certificate date failure replaces the text of a failed renewal, as there is room for one
  // reason.
  if (association_ != nullptr && association_->certificate_date_failure())
    summary.failure = CertificateDateFailureText(*association_->certificate_date_failure(),
                                                 association_->certificate_dates_judged_at()) +
                      ", the server's authenticated time";
  return summary;
}

}  // namespace pendrake
