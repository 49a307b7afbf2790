#include "tls/nts_ke_session.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <span>
#include <utility>
#include <variant>

#include "system/server_lookup.h"

namespace pendrake {

namespace {

// The exporter context of RFC 8915 section 5.1: the next protocol, the AEAD
// algorithm, then 0 for the client-to-server key or 1 for the other.
std::array<std::uint8_t, 5> ExporterContext(std::uint8_t direction) {
  return {0, kNtsNextProtocolNtpV4, 0, kAeadAesSivCmac256, direction};
}

}  // namespace

// One exchange, from the lookup to the outcome. Everything it holds is
// released before `done` is called, and nothing of it is touched after.
struct NtsKeSession::Exchange {
  NtsKeOptions options;
  Done done;
  NtsKeOutcome outcome;
  QTimer* deadline = nullptr;
  std::unique_ptr<ServerLookup> lookup;
  std::unique_ptr<TlsClient> tls;
  std::vector<std::uint8_t> received;

  ~Exchange() { Release(); }

  void Begin() {
    deadline = new QTimer;
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);
    QObject::connect(deadline, &QTimer::timeout, deadline, [this] {
      Fail({NtsKeFailure::kTimedOut, std::to_string(options.timeout.count()) + " ms"});
    });
    deadline->start(options.timeout);
    if (!options.addresses.empty()) {
      // From the loop, so that even the first failure is reported from there.
      QTimer::singleShot(0, deadline, [this] { Connect(options.addresses); });
      return;
    }
    lookup = std::make_unique<ServerLookup>();
    lookup->Start(options.server, std::nullopt, options.port, [this](auto resolved) {
      if (auto* refusal = std::get_if<ServerRefusal>(&resolved))
        return Fail({NtsKeFailure::kNameNotResolved, refusal->reason});
      Connect(std::get<std::vector<SocketAddress>>(std::move(resolved)));
    });
  }

  void Connect(std::vector<SocketAddress> addresses) {
    tls = std::make_unique<TlsClient>();
    TlsClient::Events events;
    events.ready = [this](const TlsPeer& peer) { Ready(peer); };
    events.received = [this](std::span<const std::uint8_t> bytes) { Received(bytes); };
    events.failed = [this](const NtsKeProblem& problem) { Fail(problem); };
    tls->Start({options.server, std::move(addresses), kNtsKeAlpn, options.ca_file},
               std::move(events));
  }

  void Ready(const TlsPeer& peer) {
    outcome.address = peer.address;
    outcome.verified_path = peer.verified_path;
    outcome.certificate_window = PathWindow(peer.verified_path);
    outcome.dates = peer.dates;
    tls->Send(BuildNtsKeRequest());
  }

  // The response as it comes, never more of it than any server sends.
  void Received(std::span<const std::uint8_t> bytes) {
    received.insert(received.end(), bytes.begin(), bytes.end());
    const NtsKeMessageScan scan = ScanNtsKeMessage(received);
    const std::size_t length =
        scan.state == NtsKeMessageScan::State::kComplete ? scan.length : received.size();
    if (length > kNtsKeMaxMessageLength)
      return Fail({NtsKeFailure::kResponseTooLong, std::to_string(length) + " bytes, more than " +
                                                       std::to_string(kNtsKeMaxMessageLength) +
                                                       " without an End of Message"});
    if (scan.state == NtsKeMessageScan::State::kMalformed)
      return Fail({NtsKeFailure::kMalformedResponse,
                   "an End of Message record that is not critical or not empty"});
    if (scan.state == NtsKeMessageScan::State::kComplete)
      Finish(scan.length);
  }

  void Finish(std::size_t message_length) {
    auto parsed = ParseNtsKeResponse(std::span(received).first(message_length));
    if (auto* problem = std::get_if<NtsKeProblem>(&parsed))
      return Fail(*std::move(problem));
    NtsKeResponse& response = std::get<NtsKeResponse>(parsed);
    if (!ExportKey(0, outcome.keys.client_to_server) ||
        !ExportKey(1, outcome.keys.server_to_client))
      return Fail({NtsKeFailure::kTlsFailed, "the keys could not be exported"});
    outcome.keys.aead = response.aead;
    outcome.cookies = std::move(response.cookies);
    outcome.ntp_server = response.ntp_server.value_or(outcome.address->address.ToText());
    outcome.ntp_port = response.ntp_port.value_or(kNtpServerPort);
    // Once, without waiting: the response is whole, and nothing more is owed.
    tls->CloseWrite();
    Report();
  }

  bool ExportKey(std::uint8_t direction, NtsKey& key) {
    const std::array<std::uint8_t, 5> context = ExporterContext(direction);
    return tls->Export(std::string_view(kNtsKeExporterLabel, sizeof kNtsKeExporterLabel - 1),
                       context, key);
  }

  void Fail(NtsKeProblem problem) {
    outcome.problem = std::move(problem);
    Report();
  }

  void Release() {
    lookup.reset();
    if (tls != nullptr) {
      if (!outcome.address)
        outcome.address = tls->address();
      // Safe inside one of its own events: it touches nothing of itself after them.
      tls.reset();
    }
    if (deadline != nullptr) {
      deadline->stop();
      QObject::disconnect(deadline, nullptr, nullptr, nullptr);
      deadline->deleteLater();
    }
    deadline = nullptr;
  }

  // Releases everything and tells the caller, who may destroy this exchange.
  void Report() {
    Release();
    const Done tell = std::move(done);
    const NtsKeOutcome told = std::move(outcome);
    if (tell)
      tell(told);
  }
};

NtsKeSession::NtsKeSession() = default;

NtsKeSession::~NtsKeSession() = default;

void NtsKeSession::Start(NtsKeOptions options, Done done) {
  exchange_ = std::make_unique<Exchange>();
  exchange_->options = std::move(options);
  exchange_->done = std::move(done);
  exchange_->Begin();
}

bool NtsKeSession::running() const {
  return exchange_ != nullptr && exchange_->deadline != nullptr;
}

}  // namespace pendrake
