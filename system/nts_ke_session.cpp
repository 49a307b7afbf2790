/*
 * Runs one NTS key exchange over TLS on a non-blocking socket, driven by Qt's event loop. Start
 * makes an Exchange, which loads trust, resolves the server, tries its addresses in turn,
 * handshakes, checks the server, sends the request and reads until the message is whole. Each step
 * goes as far as the socket allows, then enables one of two notifiers, whose signal re-enters Step
 * at the current phase. Success and failure both end in Report, which releases everything before
 * calling the caller back.
 */
#include "system/nts_ke_session.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>
#include <variant>

#include "system/name_resolution.h"
#include "system/realtime_clock.h"
#include "system/socket_system.h"

namespace pendrake {

namespace {

// TLS 1.3 and nothing older: RFC 8915 requires it.
constexpr char kTlsPriority[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3";

// The exporter context of RFC 8915 section 5.1: the next protocol, the AEAD
// algorithm, then 0 for the client-to-server key or 1 for the other.
std::array<std::uint8_t, 5> ExporterContext(std::uint8_t direction) {
  // Both identifiers are 16-bit big-endian numbers, so a zero high byte stands before each
  // constant.
  return {0, kNtsNextProtocolNtpV4, 0, kAeadAesSivCmac256, direction};
}

// The bytes of `text` when it is an IPv4 or IPv6 address; empty for a name.
std::vector<unsigned char> AddressBytes(const std::string& text) {
  std::array<unsigned char, 16> bytes{};
  // The length tells the families apart: 4 bytes for IPv4, 16 for IPv6, the form a certificate's
  // IP address entry is compared in.
  if (::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1)
    return {bytes.begin(), bytes.begin() + 4};
  if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1)
    return {bytes.begin(), bytes.end()};
  return {};
}

NtsKeProblem TlsProblem(NtsKeFailure failure, int code, gnutls_session_t session = nullptr) {
  std::string detail = gnutls_strerror(code);
  // The session's last alert means something only when the code says one was received. The session
  // must still exist, so callers build the problem before Fail releases it.
  if (session != nullptr &&
      (code == GNUTLS_E_FATAL_ALERT_RECEIVED || code == GNUTLS_E_WARNING_ALERT_RECEIVED))
    detail += std::string(": ") + gnutls_alert_get_name(gnutls_alert_get(session));
  return {failure, detail};
}

// Both ends of a certificate's validity, or none when it cannot be read.
std::optional<CertificateWindow> ValidityOf(gnutls_x509_crt_t certificate) {
  const time_t not_before = gnutls_x509_crt_get_activation_time(certificate);
  const time_t not_after = gnutls_x509_crt_get_expiration_time(certificate);
  // GnuTLS returns -1 for a time it cannot read.
  if (not_before == static_cast<time_t>(-1) || not_after == static_cast<time_t>(-1))
    return std::nullopt;
  return CertificateWindow{not_before, not_after};
}

}  // namespace

// One exchange, from the connection to the outcome. Everything it holds is
// released before `done` is called, and nothing of it is touched after.
struct NtsKeSession::Exchange {
  // Which step a notifier's signal resumes. It only moves forward; trying another address stays in
  // kConnecting.
  enum class Phase { kConnecting, kHandshake, kSending, kReceiving };

  NtsKeOptions options;
  Done done;
  NtsKeOutcome outcome;
  std::vector<unsigned char> server_address;  // the server's address bytes, or empty for a name

  std::vector<SocketAddress> addresses;
  // One past the address being tried, so the current one is addresses[next_address - 1].
  std::size_t next_address = 0;
  int refused = 0;     // connections refused so far
  int last_error = 0;  // the errno of the last connection that failed

  int descriptor = -1;
  gnutls_certificate_credentials_t credentials = nullptr;
  gnutls_session_t session = nullptr;
  // Parent of the notifiers and the timer; released with deleteLater, since
  // an exchange may end inside one of their signals.
  QObject* events = nullptr;
  QSocketNotifier* readable = nullptr;
  QSocketNotifier* writable = nullptr;

  Phase phase = Phase::kConnecting;
  std::vector<std::uint8_t> request = BuildNtsKeRequest();
  // Bytes of `request` GnuTLS has accepted, kept here because sending may be spread over several
  // signals.
  std::size_t sent = 0;
  std::vector<std::uint8_t> received;

  // Destroying a running exchange releases it without calling `done`.
  ~Exchange() { Release(); }

  void Begin() {
    // Also the mark that the exchange is running, until Release clears it.
    events = new QObject;
    // One limit for the whole exchange; it is not restarted for each step or address.
    Later(options.timeout, [this] {
      Fail({NtsKeFailure::kTimedOut, std::to_string(options.timeout.count()) + " ms"});
    });
    // Everything else from the loop, so that even the first failure is
    // reported from there.
    Later(std::chrono::milliseconds(0), [this] { Proceed(); });
  }

  // Calls `then` from the loop after `delay`, unless the exchange is
  // released first (Release disconnects it).
  void Later(std::chrono::milliseconds delay, std::function<void()> then) {
    auto* timer = new QTimer(events);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // The timer is its own context object, so disconnecting or deleting it also drops the callback
    // that holds `this`.
    QObject::connect(timer, &QTimer::timeout, timer, std::move(then));
    timer->start(delay);
  }

  void Proceed() {
    server_address = AddressBytes(options.server);
    // Loaded before the lookup, so an unusable CA file is reported without asking the resolver.
    if (std::optional<NtsKeProblem> problem = LoadTrust())
      return Fail(*std::move(problem));
    auto resolved = ResolveServer(options.server, std::nullopt, options.port);
    if (auto* refusal = std::get_if<ServerRefusal>(&resolved))
      return Fail({NtsKeFailure::kNameNotResolved, refusal->reason});
    addresses = std::get<std::vector<SocketAddress>>(std::move(resolved));
    ConnectNext();
  }

  std::optional<NtsKeProblem> LoadTrust() {
    if (gnutls_certificate_allocate_credentials(&credentials) < 0)
      return NtsKeProblem{NtsKeFailure::kTlsFailed, "no memory for credentials"};
    // Dates are judged apart from the chain and the name, see the header.
    gnutls_certificate_set_verify_flags(
        credentials, GNUTLS_VERIFY_DISABLE_TIME_CHECKS | GNUTLS_VERIFY_DISABLE_TRUSTED_TIME_CHECKS);
    if (options.ca_file.empty()) {
      const int loaded = gnutls_certificate_set_x509_system_trust(credentials);
      // Both loaders return a count of certificates. Zero is let through here, and the chain check
      // then finds no trusted issuer; for a file the user named, zero is already a failure.
      if (loaded < 0)
        return TlsProblem(NtsKeFailure::kTlsFailed, loaded);
      return std::nullopt;
    }
    const int loaded = gnutls_certificate_set_x509_trust_file(credentials, options.ca_file.c_str(),
                                                              GNUTLS_X509_FMT_PEM);
    if (loaded <= 0)
      return NtsKeProblem{
          NtsKeFailure::kCaFileUnusable,
          options.ca_file + ": " + (loaded < 0 ? gnutls_strerror(loaded) : "no certificate")};
    return std::nullopt;
  }

  void ConnectNext() {
    SocketSystem& sockets = CurrentSocketSystem();
    while (next_address < addresses.size()) {
      const SocketAddress& to = addresses[next_address++];
      descriptor = sockets.StartStreamConnection(to);
      // The attempt has only begun. Its result comes as writability, and if it failed
      // StepConnecting comes back here for the next address.
      if (descriptor >= 0) {
        WatchDescriptor();
        Wait(true);
        return;
      }
      // errno is read at once, before another call can change it.
      NoteConnectionError(errno);
    }
    const std::string detail =
        addresses.empty() ? std::string() : std::strerror(last_error) + (" at " + AddressesText());
    // The port counts as closed only if each address refused: with three addresses, two refusals
    // and one other error give kUnreachable. The test for `refused` above 0 keeps an empty list
    // from matching 0 == 0.
    Fail({refused > 0 && refused == static_cast<int>(addresses.size()) ? NtsKeFailure::kPortClosed
                                                                       : NtsKeFailure::kUnreachable,
          detail});
  }

  std::string AddressesText() const {
    std::string text;
    for (const SocketAddress& address : addresses)
      text += (text.empty() ? "" : ", ") + address.ToText();
    return text;
  }

  void NoteConnectionError(int error) {
    last_error = error;
    if (error == ECONNREFUSED)
      ++refused;
  }

  void WatchDescriptor() {
    // Notifiers start enabled, so Wait must follow before control returns to the loop.
    readable = new QSocketNotifier(descriptor, QSocketNotifier::Read, events);
    writable = new QSocketNotifier(descriptor, QSocketNotifier::Write, events);
    QObject::connect(readable, &QSocketNotifier::activated, readable, [this] { Step(); });
    QObject::connect(writable, &QSocketNotifier::activated, writable, [this] { Step(); });
  }

  // Waits until the descriptor can be written (`write`) or read.
  void Wait(bool write) {
    // Only one is enabled at a time. A connected socket is nearly always writable, so a write
    // notifier left on would fire without pause.
    readable->setEnabled(!write);
    writable->setEnabled(write);
  }

  void DropDescriptor() {
    for (QSocketNotifier* notifier : {readable, writable})
      if (notifier != nullptr) {
        // Silenced before the descriptor is closed, since its number may be reused at once.
        // Deletion is deferred because this can run inside the notifier's own signal.
        notifier->setEnabled(false);
        QObject::disconnect(notifier, nullptr, nullptr, nullptr);
        notifier->deleteLater();
      }
    readable = writable = nullptr;
    if (descriptor >= 0)
      CurrentSocketSystem().Close(descriptor);
    descriptor = -1;
  }

  // Moves the exchange on as far as the socket allows.
  void Step() {
    switch (phase) {
      case Phase::kConnecting:
        return StepConnecting();
      case Phase::kHandshake:
        return StepHandshake();
      case Phase::kSending:
        return StepSending();
      case Phase::kReceiving:
        return StepReceiving();
    }
  }

  void StepConnecting() {
    // Writability says only that the attempt has ended; the socket's pending error says how.
    if (const int error = CurrentSocketSystem().ConnectionError(descriptor); error != 0) {
      NoteConnectionError(error);
      DropDescriptor();
      return ConnectNext();
    }
    outcome.address = addresses[next_address - 1];
    if (std::optional<NtsKeProblem> problem = StartTls())
      return Fail(*std::move(problem));
    // Set before the step runs, so that if it has to wait, the next signal resumes the handshake.
    phase = Phase::kHandshake;
    StepHandshake();
  }

  std::optional<NtsKeProblem> StartTls() {
    // GNUTLS_NONBLOCK makes calls return GNUTLS_E_AGAIN instead of waiting, and GNUTLS_NO_SIGNAL
    // keeps a write to a closed connection from raising SIGPIPE.
    int result = gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL);
    if (result < 0)
      return TlsProblem(NtsKeFailure::kTlsFailed, result);
    // sizeof counts the terminating null, which is no part of the protocol name. The cast is
    // needed because the datum's pointer is not const.
    const gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(kNtsKeAlpn)),
                              sizeof kNtsKeAlpn - 1};
    // The first negative result ends the chain and is the one reported. The server name is sent
    // only for a name, as that TLS extension does not carry literal addresses.
    if ((result = gnutls_priority_set_direct(session, kTlsPriority, nullptr)) < 0 ||
        (result = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials)) < 0 ||
        (result = gnutls_alpn_set_protocols(session, &alpn, 1, GNUTLS_ALPN_MANDATORY)) < 0 ||
        (server_address.empty() &&
         (result = gnutls_server_name_set(session, GNUTLS_NAME_DNS, options.server.data(),
                                          options.server.size())) < 0))
      return TlsProblem(NtsKeFailure::kTlsFailed, result);
    // The session only borrows the descriptor; DropDescriptor closes it.
    gnutls_transport_set_int(session, descriptor);
    return std::nullopt;
  }

  // Waits for what GnuTLS's last call wanted, when `result` asks for that;
  // true then.
  bool WaitsAgain(int result) {
    if (result != GNUTLS_E_AGAIN && result != GNUTLS_E_INTERRUPTED)
      return false;
    // The direction is 1 when GnuTLS stopped while writing. It has to be asked, since a TLS read
    // may need to write and the reverse.
    Wait(gnutls_record_get_direction(session) == 1);
    return true;
  }

  void StepHandshake() {
    int result = 0;
    do {
      // Non-fatal results, such as a warning alert, are retried at once. When the socket is not
      // ready, WaitsAgain enables a notifier and ends the loop.
      result = gnutls_handshake(session);
    } while (result < 0 && !gnutls_error_is_fatal(result) && !WaitsAgain(result));
    if (result == GNUTLS_E_AGAIN || result == GNUTLS_E_INTERRUPTED)
      return;
    if (result < 0)
      return Fail(TlsProblem(NtsKeFailure::kNotNtsKe, result, session));
    // Checked before the request is sent, so nothing is asked of a server that fails.
    if (std::optional<NtsKeProblem> problem = CheckServer())
      return Fail(*std::move(problem));
    phase = Phase::kSending;
    StepSending();
  }

  // What the handshake agreed and whom it reached: ALPN, the chain, the name
  // and, when the local clock may judge them, the dates.
  std::optional<NtsKeProblem> CheckServer() {
    gnutls_datum_t protocol{};
    // The name is not null-terminated, so it is compared by length and content.
    if (gnutls_alpn_get_selected_protocol(session, &protocol) < 0 ||
        std::string_view(reinterpret_cast<const char*>(protocol.data), protocol.size) != kNtsKeAlpn)
      return NtsKeProblem{NtsKeFailure::kNotNtsKe, "the server agreed no ALPN ntske/1"};
    if (gnutls_protocol_get_version(session) != GNUTLS_TLS1_3)
      return NtsKeProblem{NtsKeFailure::kNotNtsKe, "not TLS 1.3"};
    // Stored before the chain is verified, so an outcome that fails on trust or name still carries
    // the dates.
    outcome.certificate_window = ChainWindow();
    if (std::optional<NtsKeProblem> problem = VerifyChainAndName())
      return problem;
    if (!outcome.certificate_window)
      return NtsKeProblem{NtsKeFailure::kCertificateNotTrusted, "its dates cannot be read"};
    // With a clock that may not judge, the exchange goes on and the outcome says the dates are
    // still unchecked; the caller has the window to judge them by.
    if (!ClockMayJudgeCertificateDates(GetSystemTimeAsFileTime())) {
      outcome.dates = CertificateDateCheck::kLeftForServerTime;
      return std::nullopt;
    }
    switch (JudgeCertificateDates(*outcome.certificate_window, GetSystemTimeAsFileTime())) {
      case CertificateDateVerdict::kNotYetValid:
        return NtsKeProblem{NtsKeFailure::kCertificateNotYetValid, {}};
      case CertificateDateVerdict::kExpired:
        return NtsKeProblem{NtsKeFailure::kCertificateExpired, {}};
      case CertificateDateVerdict::kWithin:
        break;
    }
    outcome.dates = CertificateDateCheck::kByLocalClock;
    return std::nullopt;
  }

  std::optional<NtsKeProblem> VerifyChainAndName() {
    // The name or address the certificate must carry, and the purpose it must allow. A size of 0
    // goes with null-terminated strings; address bytes may contain zeros and need their length.
    std::array<gnutls_typed_vdata_st, 2> data{};
    if (server_address.empty())
      data[0] = {GNUTLS_DT_DNS_HOSTNAME,
                 reinterpret_cast<unsigned char*>(const_cast<char*>(options.server.c_str())), 0};
    else
      data[0] = {GNUTLS_DT_IP_ADDRESS, server_address.data(),
                 static_cast<unsigned int>(server_address.size())};
    data[1] = {GNUTLS_DT_KEY_PURPOSE_OID,
               reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_SERVER)), 0};
    unsigned int status = 0;
    // A negative result means the check could not be made; a certificate that fails it gives a
    // result of 0 or more and bits in `status`.
    if (const int result =
            gnutls_certificate_verify_peers(session, data.data(), data.size(), &status);
        result < 0)
      return TlsProblem(NtsKeFailure::kCertificateNotTrusted, result);
    if (status == 0)
      return std::nullopt;
    gnutls_datum_t words{};
    std::string detail;
    if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &words, 0) >= 0) {
      // The text is allocated by GnuTLS, so it is copied and then freed with gnutls_free.
      detail.assign(reinterpret_cast<const char*>(words.data), words.size);
      gnutls_free(words.data);
    }
    // GnuTLS marks every failure INVALID as well; the name alone is a mismatch.
    const unsigned int beyond_name = status & ~(GNUTLS_CERT_INVALID | GNUTLS_CERT_UNEXPECTED_OWNER);
    // INVALID with UNEXPECTED_OWNER leaves 0, a name mismatch. Add GNUTLS_CERT_SIGNER_NOT_FOUND
    // and a bit remains, so the certificate is reported as not trusted.
    return NtsKeProblem{beyond_name == 0 ? NtsKeFailure::kCertificateNameMismatch
                                         : NtsKeFailure::kCertificateNotTrusted,
                        detail};
  }

  // The window of every certificate the server sent and of the trusted
  // issuer of the last one; none when any cannot be read.
  std::optional<CertificateWindow> ChainWindow() {
    unsigned int count = 0;
    // The array belongs to the session and is not freed here.
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
    if (chain == nullptr || count == 0)
      return std::nullopt;
    CertificateWindow window{INT64_MIN, INT64_MAX};
    gnutls_x509_crt_t last = nullptr;
    bool readable_dates = true;
    for (unsigned int i = 0; i < count && readable_dates; ++i) {
      gnutls_x509_crt_t certificate = nullptr;
      std::optional<CertificateWindow> own;
      if (gnutls_x509_crt_init(&certificate) >= 0 &&
          gnutls_x509_crt_import(certificate, &chain[i], GNUTLS_X509_FMT_DER) >= 0)
        own = ValidityOf(certificate);
      readable_dates = own.has_value();
      if (own)
        window = NarrowCertificateWindow(window, own->not_before, own->not_after);
      // Only the newest certificate is kept, because the issuer lookup needs the last one. One
      // that failed to import is also kept in `last`, so it is freed after the loop.
      if (last != nullptr)
        gnutls_x509_crt_deinit(last);
      last = certificate;
    }
    if (readable_dates) {
      gnutls_x509_trust_list_t trust = nullptr;
      // The list stays the credentials' own, while GNUTLS_TL_GET_COPY makes the issuer ours to
      // free. An issuer that is not found leaves the window as the sent chain made it.
      gnutls_certificate_get_trust_list(credentials, &trust);
      gnutls_x509_crt_t issuer = nullptr;
      if (trust != nullptr &&
          gnutls_x509_trust_list_get_issuer(trust, last, &issuer, GNUTLS_TL_GET_COPY) >= 0) {
        if (const std::optional<CertificateWindow> own = ValidityOf(issuer))
          window = NarrowCertificateWindow(window, own->not_before, own->not_after);
        gnutls_x509_crt_deinit(issuer);
      }
    }
    if (last != nullptr)
      gnutls_x509_crt_deinit(last);
    if (!readable_dates)
      return std::nullopt;
    return window;
  }

  void StepSending() {
    while (sent < request.size()) {
      const ssize_t result =
          gnutls_record_send(session, request.data() + sent, request.size() - sent);
      // After a wait, the same pointer and length are passed again, as GnuTLS requires of a
      // repeated send; `sent` changes only on success.
      if (WaitsAgain(static_cast<int>(result)))
        return;
      if (result < 0)
        return Fail(TlsProblem(NtsKeFailure::kConnectionClosed, static_cast<int>(result)));
      sent += static_cast<std::size_t>(result);
    }
    phase = Phase::kReceiving;
    Wait(false);
    // Reads without waiting for a signal: GnuTLS may already hold data it took from the socket,
    // for which the notifier would not fire. The loop in StepReceiving runs until GNUTLS_E_AGAIN
    // for the same reason.
    StepReceiving();
  }

  void StepReceiving() {
    std::array<std::uint8_t, 4096> buffer;
    for (;;) {
      const ssize_t result = gnutls_record_recv(session, buffer.data(), buffer.size());
      if (WaitsAgain(static_cast<int>(result)))
        return;
      // Zero is an orderly close by the server, here before the message was whole.
      if (result == 0)
        return Fail({NtsKeFailure::kConnectionClosed,
                     "after " + std::to_string(received.size()) + " bytes"});
      if (result < 0)
        return Fail(TlsProblem(NtsKeFailure::kConnectionClosed, static_cast<int>(result)));
      received.insert(received.end(), buffer.begin(), buffer.begin() + result);
      const NtsKeMessageScan scan = ScanNtsKeMessage(received);
      // Bytes after the End of Message record are ignored, as Finish is given only the message's
      // length.
      if (scan.state == NtsKeMessageScan::State::kComplete)
        return Finish(scan.length);
      if (scan.state == NtsKeMessageScan::State::kMalformed)
        return Fail({NtsKeFailure::kMalformedResponse,
                     "an End of Message record that is not "
                     "critical or not empty"});
      // Tested after the scan, so a message completed by this read is still accepted.
      if (received.size() > kNtsKeMaxMessageLength)
        return Fail({NtsKeFailure::kResponseTooLong,
                     std::to_string(received.size()) + " bytes without an End of Message"});
    }
  }

  void Finish(std::size_t message_length) {
    auto parsed = ParseNtsKeResponse(std::span(received).first(message_length));
    if (auto* problem = std::get_if<NtsKeProblem>(&parsed))
      return Fail(*std::move(problem));
    NtsKeResponse& response = std::get<NtsKeResponse>(parsed);
    // The keys come from the live TLS session, so they must be exported before Report releases it.
    if (!ExportKey(0, outcome.keys.client_to_server) ||
        !ExportKey(1, outcome.keys.server_to_client))
      return Fail({NtsKeFailure::kTlsFailed, "the keys could not be exported"});
    outcome.keys.aead = response.aead;
    outcome.cookies = std::move(response.cookies);
    // Where the response names no server or port, NTP goes to the address this exchange reached
    // and the usual port. `address` is set by then, since StepConnecting fills it.
    outcome.ntp_server = response.ntp_server.value_or(outcome.address->address.ToText());
    outcome.ntp_port = response.ntp_port.value_or(kNtpServerPort);
    // Once, without waiting: the response is whole, and nothing more is owed.
    gnutls_bye(session, GNUTLS_SHUT_WR);
    Report();
  }

  bool ExportKey(std::uint8_t direction, NtsKey& key) {
    const std::array<std::uint8_t, 5> context = ExporterContext(direction);
    return gnutls_prf_rfc5705(session, sizeof kNtsKeExporterLabel - 1, kNtsKeExporterLabel,
                              context.size(), reinterpret_cast<const char*>(context.data()),
                              key.size(), reinterpret_cast<char*>(key.data())) >= 0;
  }

  // May be called at any stage, even before there is a session, since Release skips what was never
  // made. Callers return straight after it because the exchange may be gone.
  void Fail(NtsKeProblem problem) {
    outcome.problem = std::move(problem);
    Report();
  }

  void Release() {
    DropDescriptor();
    // The session goes before the credentials because it refers to them. Each handle is cleared,
    // so the destructor can call Release again after Report.
    if (session != nullptr)
      gnutls_deinit(session);
    session = nullptr;
    if (credentials != nullptr)
      gnutls_certificate_free_credentials(credentials);
    credentials = nullptr;
    if (events != nullptr) {
      // The children live until the loop deletes them, so they are disconnected now; otherwise a
      // timer could still call into a destroyed exchange.
      for (QObject* child : events->children())
        QObject::disconnect(child, nullptr, nullptr, nullptr);
      events->deleteLater();
    }
    events = nullptr;
  }

  // Releases everything and tells the caller, who may destroy this exchange.
  void Report() {
    Release();
    // Moved to locals because the callback may destroy this exchange, for instance by calling
    // Start again; no member is touched after the call.
    const Done tell = std::move(done);
    const NtsKeOutcome told = std::move(outcome);
    if (tell)
      tell(told);
  }
};

NtsKeSession::NtsKeSession() = default;

NtsKeSession::~NtsKeSession() = default;

void NtsKeSession::Start(NtsKeOptions options, Done done) {
  // Replaces any earlier exchange, whose `done` is then never called if it was still running.
  exchange_ = std::make_unique<Exchange>();
  exchange_->options = std::move(options);
  exchange_->done = std::move(done);
  // Comes last because it reads the options. It only sets timers, so `done` is not called from
  // within Start.
  exchange_->Begin();
}

bool NtsKeSession::running() const {
  // Already false while `done` runs, since Report releases first.
  return exchange_ != nullptr && exchange_->events != nullptr;
}

}  // namespace pendrake
