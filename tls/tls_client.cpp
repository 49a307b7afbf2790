/*
 * Connects over TCP, runs the TLS handshake and then moves records, as one state machine stepped
 * by Qt socket notifiers and timers. Begin loads the trust, ConnectNext and AttemptEnded race the
 * addresses until one socket wins, and Step then drives the handshake or the records, whichever
 * the phase calls for. CheckServer stands between the two: nothing is sent or exported until it
 * has passed the certificate. Errors met on the way end in Fail, which releases everything before
 * it tells the owner. Since the owner may destroy the connection inside a callback, callbacks are
 * copied out first and members are left alone afterwards.
 */
#include "tls/tls_client.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "system/realtime_clock.h"
#include "system/socket_system.h"

namespace pendrake {

namespace {

// TLS 1.3 and nothing older: RFC 8915 requires it.
constexpr char kTlsPriority[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3";

// The bytes of `text` when it is an IPv4 or IPv6 address; empty for a name.
std::vector<unsigned char> AddressBytes(const std::string& text) {
  // The length of the result tells the family: 4 bytes for IPv4, 16 for IPv6. An IPv6 address in
  // brackets parses as neither and is treated as a name.
  std::array<unsigned char, 16> bytes{};
  if (::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1)
    return {bytes.begin(), bytes.begin() + 4};
  if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1)
    return {bytes.begin(), bytes.end()};
  return {};
}

// Pass `session` only where the peer may have sent an alert; the alert's name is then added to
// GnuTLS's own words. It must still be alive, so the problem is built before Fail releases it.
NtsKeProblem TlsProblem(NtsKeFailure failure, int code, gnutls_session_t session = nullptr) {
  std::string detail = gnutls_strerror(code);
  if (session != nullptr &&
      (code == GNUTLS_E_FATAL_ALERT_RECEIVED || code == GNUTLS_E_WARNING_ALERT_RECEIVED))
    detail += std::string(": ") + gnutls_alert_get_name(gnutls_alert_get(session));
  return {failure, detail};
}

// A certificate's name and dates; none when its dates cannot be read.
std::optional<CertificateDates> DatesOf(gnutls_x509_crt_t certificate) {
  const time_t not_before = gnutls_x509_crt_get_activation_time(certificate);
  const time_t not_after = gnutls_x509_crt_get_expiration_time(certificate);
  // GnuTLS reports a date it cannot read as -1, which must not pass for a moment just before 1970.
  if (not_before == static_cast<time_t>(-1) || not_after == static_cast<time_t>(-1))
    return std::nullopt;
  CertificateDates dates{"", not_before, not_after};
  gnutls_datum_t dn{};
  // A name that cannot be read leaves the subject empty; the dates still count. GnuTLS allocates
  // the text, so it is freed here once copied.
  if (gnutls_x509_crt_get_dn3(certificate, &dn, 0) >= 0) {
    dates.subject.assign(reinterpret_cast<const char*>(dn.data), dn.size);
    gnutls_free(dn.data);
  }
  return dates;
}

// The path GnuTLS verifies, as its verify output function is told it: each
// certificate with the issuer it was checked against, from the server's own
// to the trusted root. The function takes no context of its own, and
// everything runs on one thread, so the path being collected is this one.
struct PathCollector {
  // Each DER buffer is owned here and freed once by the destructor, so a collector is handed on by
  // reference, never copied.
  std::vector<gnutls_datum_t> seen;  // DER of each certificate collected, for duplicates
  std::vector<CertificateDates> path;
  // Once set it stays set, and CheckServer then refuses the whole path, since the dates of one
  // certificate are unknown.
  bool unreadable = false;

  ~PathCollector() {
    for (gnutls_datum_t& der : seen)
      gnutls_free(der.data);
  }

  void Add(gnutls_x509_crt_t certificate) {
    if (certificate == nullptr)
      return;
    gnutls_datum_t der{};
    if (gnutls_x509_crt_export2(certificate, GNUTLS_X509_FMT_DER, &der) < 0) {
      unreadable = true;
      return;
    }
    // An intermediate arrives twice, as the issuer in one link and as the certificate checked in
    // another. Server, intermediate and root come as two links, thus four calls, and leave three
    // entries.
    for (const gnutls_datum_t& other : seen)
      if (other.size == der.size && std::memcmp(other.data, der.data, der.size) == 0) {
        gnutls_free(der.data);
        return;
      }
    // Stored before the dates are read, so the buffer has an owner even when they turn out
    // unreadable.
    seen.push_back(der);
    if (const std::optional<CertificateDates> dates = DatesOf(certificate))
      path.push_back(*dates);
    else
      unreadable = true;
  }
};

// Set only while VerifyChainAndName is inside GnuTLS's verification; null at other times, when the
// callback does nothing.
PathCollector* g_collecting = nullptr;

int CollectVerifiedLink(gnutls_x509_crt_t certificate, gnutls_x509_crt_t issuer, gnutls_x509_crl_t,
                        unsigned int) {
  if (g_collecting != nullptr) {
    g_collecting->Add(certificate);
    g_collecting->Add(issuer);
  }
  return 0;
}

}  // namespace

// One connection, from the first attempt to the close. Everything it holds
// is released before `failed` is called, and nothing of it is touched after.
struct TlsClient::Connection {
  // Moves forward only: connecting, handshake, open. Fail leads to kClosed from whichever phase it
  // meets. Step acts in kHandshake and kOpen alone.
  enum class Phase { kConnecting, kHandshake, kOpen, kClosed };

  // A plain record with no destructor: whoever takes an attempt out of `attempts` must close its
  // descriptor or keep it as the winner. The notifier belongs to `loop_objects`.
  struct Attempt {
    SocketAddress to;
    int descriptor = -1;
    QSocketNotifier* writable = nullptr;
  };

  TlsClientOptions options;
  Events events;
  std::vector<unsigned char> server_address;  // the server's address bytes, or empty for a name

  std::size_t next_address = 0;
  std::vector<Attempt> attempts;  // connections under way
  int refused = 0;                // attempts refused so far
  int last_error = 0;             // the errno of the last attempt that failed

  int descriptor = -1;
  // Release leaves this set, so the address can still be asked for after a failure.
  std::optional<SocketAddress> connected;
  gnutls_certificate_credentials_t credentials = nullptr;
  gnutls_session_t session = nullptr;
  // Parent of the notifiers and the timers; released with deleteLater, since
  // a connection may end inside one of their signals.
  QObject* loop_objects = nullptr;
  QSocketNotifier* readable = nullptr;
  QSocketNotifier* writable = nullptr;

  Phase phase = Phase::kConnecting;
  // Bytes given to Send; those before `sent` have already gone to GnuTLS. Both are reset together
  // once all are out.
  std::vector<std::uint8_t> outbox;
  std::size_t sent = 0;

  // Release leaves null or -1 behind it, so running it again after Fail does no harm.
  ~Connection() { Release(); }

  void Begin() {
    loop_objects = new QObject;
    server_address = AddressBytes(options.server);
    // Even loading the trust waits for the event loop, because it can fail, and `failed` must not
    // be called from inside Start.
    Later(std::chrono::milliseconds(0), [this] {
      if (std::optional<NtsKeProblem> problem = LoadTrust())
        return Fail(*std::move(problem));
      if (options.addresses.empty())
        return Fail({NtsKeFailure::kNameNotResolved, "no address to connect to"});
      ConnectNext();
    });
  }

  // The timer is a child of `loop_objects`, and Release disconnects those children, so `then`
  // cannot run on a connection that has been released. That makes capturing `this` possible.
  void Later(std::chrono::milliseconds delay, std::function<void()> then) {
    auto* timer = new QTimer(loop_objects);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, std::move(then));
    timer->start(delay);
  }

  std::optional<NtsKeProblem> LoadTrust() {
    if (gnutls_certificate_allocate_credentials(&credentials) < 0)
      return NtsKeProblem{NtsKeFailure::kTlsFailed, "no memory for credentials"};
    // Dates are judged apart from the chain and the name, see the header.
    gnutls_certificate_set_verify_flags(
        credentials, GNUTLS_VERIFY_DISABLE_TIME_CHECKS | GNUTLS_VERIFY_DISABLE_TRUSTED_TIME_CHECKS);
    if (options.ca_file.empty()) {
      const int loaded = gnutls_certificate_set_x509_system_trust(credentials);
      if (loaded < 0)
        return TlsProblem(NtsKeFailure::kTlsFailed, loaded);
      return std::nullopt;
    }
    const int loaded = gnutls_certificate_set_x509_trust_file(credentials, options.ca_file.c_str(),
                                                              GNUTLS_X509_FMT_PEM);
    // The result is the number of certificates read. Zero means a file that could be read but
    // holds none, reported here as an unusable file rather than later as an untrusted server.
    if (loaded <= 0)
      return NtsKeProblem{
          NtsKeFailure::kCaFileUnusable,
          options.ca_file + ": " + (loaded < 0 ? gnutls_strerror(loaded) : "no certificate")};
    return std::nullopt;
  }

  // --- connecting: one attempt, then another every 250 ms beside it ---

  void ConnectNext() {
    SocketSystem& sockets = CurrentSocketSystem();
    while (next_address < options.addresses.size()) {
      Attempt attempt{options.addresses[next_address++]};
      attempt.descriptor = sockets.StartStreamConnection(attempt.to);
      if (attempt.descriptor < 0) {
        // errno is read at once, before another call can overwrite it. The loop then goes straight
        // to the next address without the delay.
        NoteConnectionError(errno);
        continue;
      }
      // The callbacks hold the descriptor and not a pointer into `attempts`, whose elements move
      // when the vector grows or one is erased.
      const int descriptor_started = attempt.descriptor;
      attempt.writable =
          new QSocketNotifier(attempt.descriptor, QSocketNotifier::Write, loop_objects);
      // A connecting socket turns writable when the attempt ends, whether it succeeded or failed;
      // AttemptEnded asks which.
      QObject::connect(attempt.writable, &QSocketNotifier::activated, attempt.writable,
                       [this, descriptor_started] { AttemptEnded(descriptor_started); });
      attempts.push_back(attempt);
      if (next_address < options.addresses.size())
        Later(kConnectionAttemptDelay, [this, descriptor_started] {
          // Still the newest attempt, and still trying: the next goes out beside it.
          if (phase == Phase::kConnecting && !attempts.empty() &&
              attempts.back().descriptor == descriptor_started)
            ConnectNext();
        });
      return;
    }
    // Reached when no remaining address could be started. Attempts still under way may yet
    // succeed, so only an empty list is a failure.
    if (attempts.empty())
      FailToConnect();
  }

  void FailToConnect() {
    std::string at;
    for (const SocketAddress& address : options.addresses)
      at += (at.empty() ? "" : ", ") + address.ToText();
    // The port counts as closed only when every address refused. With three addresses, two
    // refusing and one timing out, `refused` is 2, not 3, and the result is kUnreachable. The text
    // gives the last error but lists all the addresses.
    Fail({refused > 0 && refused == static_cast<int>(options.addresses.size())
              ? NtsKeFailure::kPortClosed
              : NtsKeFailure::kUnreachable,
          std::strerror(last_error) + (" at " + at)});
  }

  void NoteConnectionError(int error) {
    last_error = error;
    if (error == ECONNREFUSED)
      ++refused;
  }

  // Leaves the descriptor open for the caller to close or keep. The notifier is disabled first, so
  // that it never watches a closed descriptor, and deleted later, since AttemptEnded runs inside
  // its signal.
  static void DropAttempt(Attempt& attempt) {
    if (attempt.writable != nullptr) {
      attempt.writable->setEnabled(false);
      QObject::disconnect(attempt.writable, nullptr, nullptr, nullptr);
      attempt.writable->deleteLater();
      attempt.writable = nullptr;
    }
  }

  void AttemptEnded(int attempt_descriptor) {
    const auto it = std::find_if(attempts.begin(), attempts.end(), [&](const Attempt& a) {
      return a.descriptor == attempt_descriptor;
    });
    if (it == attempts.end())
      return;
    // Copied out before the erase, which invalidates the iterator.
    Attempt ended = *it;
    attempts.erase(it);
    DropAttempt(ended);
    if (const int error = CurrentSocketSystem().ConnectionError(ended.descriptor); error != 0) {
      NoteConnectionError(error);
      // With other attempts running and no address left there is nothing to start, and the rest
      // are simply awaited. With none of either, ConnectNext finds nothing to try and reports the
      // failure.
      CurrentSocketSystem().Close(ended.descriptor);
      // A failure gives the next address its turn at once.
      if (attempts.empty() || next_address < options.addresses.size())
        ConnectNext();
      return;
    }
    // The first to connect wins; the others are closed.
    for (Attempt& other : attempts) {
      DropAttempt(other);
      CurrentSocketSystem().Close(other.descriptor);
    }
    attempts.clear();
    descriptor = ended.descriptor;
    connected = ended.to;
    readable = new QSocketNotifier(descriptor, QSocketNotifier::Read, loop_objects);
    writable = new QSocketNotifier(descriptor, QSocketNotifier::Write, loop_objects);
    QObject::connect(readable, &QSocketNotifier::activated, readable, [this] { Step(); });
    QObject::connect(writable, &QSocketNotifier::activated, writable, [this] { Step(); });
    if (std::optional<NtsKeProblem> problem = StartTls())
      return Fail(*std::move(problem));
    // Must be set before Step, which does nothing while the phase is kConnecting. It also stops a
    // pending attempt timer from opening another connection. Step is called directly to send the
    // first handshake message.
    phase = Phase::kHandshake;
    Step();
  }

  // --- TLS ---

  std::optional<NtsKeProblem> StartTls() {
    // GNUTLS_NONBLOCK makes calls return GNUTLS_E_AGAIN instead of waiting. GNUTLS_NO_SIGNAL keeps
    // a write to a closed socket from raising SIGPIPE, which by default ends the process.
    int result = gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL);
    if (result < 0)
      return TlsProblem(NtsKeFailure::kTlsFailed, result);
    const gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(options.alpn.data()),
                              static_cast<unsigned int>(options.alpn.size())};
    // The chain stops at the first failure, with its code in `result`. The server name extension
    // is sent only for a host name, as it does not allow literal addresses.
    if ((result = gnutls_priority_set_direct(session, kTlsPriority, nullptr)) < 0 ||
        (result = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials)) < 0 ||
        (result = gnutls_alpn_set_protocols(session, &alpn, 1, GNUTLS_ALPN_MANDATORY)) < 0 ||
        (server_address.empty() &&
         (result = gnutls_server_name_set(session, GNUTLS_NAME_DNS, options.server.data(),
                                          options.server.size())) < 0))
      return TlsProblem(NtsKeFailure::kTlsFailed, result);
    gnutls_session_set_verify_output_function(session, CollectVerifiedLink);
    gnutls_transport_set_int(session, descriptor);
    return std::nullopt;
  }

  // Waits for what GnuTLS's last call wanted, when `result` asks for that;
  // true then.
  bool WaitsAgain(int result) {
    if (result != GNUTLS_E_AGAIN && result != GNUTLS_E_INTERRUPTED)
      return false;
    // The direction is that of the interrupted call: 1 for writing, 0 for reading. It has to be
    // asked for, since a handshake step may need either.
    Wait(gnutls_record_get_direction(session) == 1);
    return true;
  }

  // Exactly one notifier is on at a time. An idle socket is nearly always writable, so a write
  // notifier left on would wake the loop without end.
  void Wait(bool write) {
    readable->setEnabled(!write);
    writable->setEnabled(write);
  }

  void Step() {
    switch (phase) {
      case Phase::kHandshake:
        return StepHandshake();
      case Phase::kOpen:
        return StepOpen();
      case Phase::kConnecting:
      case Phase::kClosed:
        return;
    }
  }

  void StepHandshake() {
    int result = 0;
    // Repeats only after errors that are neither fatal nor a request to wait, such as a warning
    // alert. When GnuTLS wants the socket, WaitsAgain sets the notifier and ends the loop.
    do {
      result = gnutls_handshake(session);
    } while (result < 0 && !gnutls_error_is_fatal(result) && !WaitsAgain(result));
    if (result == GNUTLS_E_AGAIN || result == GNUTLS_E_INTERRUPTED)
      return;
    if (result < 0)
      return Fail(TlsProblem(NtsKeFailure::kNotNtsKe, result, session));
    TlsPeer peer;
    peer.address = *connected;
    // The handshake itself does not judge the certificate. The phase stays kHandshake until this
    // check passes, so meanwhile Send only queues and Export refuses.
    if (std::optional<NtsKeProblem> problem = CheckServer(peer))
      return Fail(*std::move(problem));
    phase = Phase::kOpen;
    // Comes before `ready`, so that a Send made inside it can switch the wait to writing and not
    // have that undone.
    Wait(false);
    const std::function<void(const TlsPeer&)> ready = events.ready;
    if (ready)
      ready(peer);
    // `ready` may have destroyed this connection; nothing more here.
  }

  // What the handshake agreed and whom it reached: ALPN, TLS 1.3, the
  // chain and the name, the verified path and, when the local clock may
  // judge them, its dates.
  std::optional<NtsKeProblem> CheckServer(TlsPeer& peer) {
    gnutls_datum_t protocol{};
    if (gnutls_alpn_get_selected_protocol(session, &protocol) < 0 ||
        std::string_view(reinterpret_cast<const char*>(protocol.data), protocol.size) !=
            options.alpn)
      return NtsKeProblem{NtsKeFailure::kNotNtsKe, "the server agreed no ALPN " + options.alpn};
    if (gnutls_protocol_get_version(session) != GNUTLS_TLS1_3)
      return NtsKeProblem{NtsKeFailure::kNotNtsKe, "not TLS 1.3"};
    PathCollector collector;
    // Comes before the dates, because the collected path means something only once the chain has
    // been verified.
    if (std::optional<NtsKeProblem> problem = VerifyChainAndName(collector))
      return problem;
    const std::optional<CertificateWindow> window =
        collector.unreadable ? std::nullopt : PathWindow(collector.path);
    if (!window)
      return NtsKeProblem{NtsKeFailure::kCertificateNotTrusted,
                          collector.unreadable ? "its dates cannot be read"
                                               : "its dates leave no instant it is valid at"};
    peer.verified_path = std::move(collector.path);
    // Read once, so that whether the clock is plausible, the verdict and the failure text all rest
    // on the same instant.
    const FILETIME now = GetSystemTimeAsFileTime();
    // The server is accepted here with its dates unjudged; `dates` tells the caller that this is
    // still to be done.
    if (!ClockMayJudgeCertificateDates(now, *window)) {
      peer.dates = CertificateDateCheck::kLeftForServerTime;
      return std::nullopt;
    }
    if (const std::optional<CertificateDateFailure> failure =
            JudgePathDates(peer.verified_path, now))
      return NtsKeProblem{failure->verdict == CertificateDateVerdict::kExpired
                              ? NtsKeFailure::kCertificateExpired
                              : NtsKeFailure::kCertificateNotYetValid,
                          CertificateDateFailureText(*failure, now)};
    peer.dates = CertificateDateCheck::kByLocalClock;
    return std::nullopt;
  }

  std::optional<NtsKeProblem> VerifyChainAndName(PathCollector& collector) {
    // The strings end at their null byte and so carry size 0, while an address is raw bytes and
    // needs its length. The second entry demands a certificate meant for TLS servers.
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
    // Nothing may return between setting and clearing this, or it would point at a collector that
    // no longer exists.
    g_collecting = &collector;
    const int result = gnutls_certificate_verify_peers(session, data.data(), data.size(), &status);
    g_collecting = nullptr;
    // A negative result means the verification could not be carried out. A verdict against the
    // certificate comes with a result of 0 and bits in `status`.
    if (result < 0)
      return TlsProblem(NtsKeFailure::kCertificateNotTrusted, result);
    if (status == 0)
      return std::nullopt;
    gnutls_datum_t words{};
    std::string detail;
    if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &words, 0) >= 0) {
      detail.assign(reinterpret_cast<const char*>(words.data), words.size);
      gnutls_free(words.data);
    }
    // GnuTLS marks every failure INVALID as well; the name alone is a mismatch.
    const unsigned int beyond_name = status & ~(GNUTLS_CERT_INVALID | GNUTLS_CERT_UNEXPECTED_OWNER);
    // INVALID with UNEXPECTED_OWNER leaves 0 and is a name mismatch. With SIGNER_NOT_FOUND as
    // well, that bit remains, and the chain is blamed rather than the name.
    return NtsKeProblem{beyond_name == 0 ? NtsKeFailure::kCertificateNameMismatch
                                         : NtsKeFailure::kCertificateNotTrusted,
                        detail};
  }

  // --- records ---

  void StepOpen() {
    // One call takes at most one record's worth. Of 20000 bytes the first call takes 16384, `sent`
    // moves there, and the next takes 3616. If the socket fills up in between, `sent` keeps the
    // place until the next Step.
    while (sent < outbox.size()) {
      const ssize_t result =
          gnutls_record_send(session, outbox.data() + sent, outbox.size() - sent);
      if (WaitsAgain(static_cast<int>(result)))
        return;
      if (result < 0)
        return Fail(TlsProblem(NtsKeFailure::kConnectionClosed, static_cast<int>(result)));
      sent += static_cast<std::size_t>(result);
    }
    outbox.clear();
    sent = 0;
    Wait(false);
    std::array<std::uint8_t, 4096> buffer;
    // Reads until GnuTLS asks to wait, since it may hold decrypted bytes that the socket notifier
    // cannot see. A record of 10000 bytes arrives here as 4096, 4096 and 1808.
    for (;;) {
      const ssize_t result = gnutls_record_recv(session, buffer.data(), buffer.size());
      if (WaitsAgain(static_cast<int>(result)))
        return;
      // Zero is the server's orderly TLS close; a connection cut off without one comes back as a
      // negative code.
      if (result == 0)
        return Fail({NtsKeFailure::kConnectionClosed, "the server closed the connection"});
      if (result < 0)
        return Fail(TlsProblem(NtsKeFailure::kConnectionClosed, static_cast<int>(result)));
      // The receiver may destroy this connection: tell it last, and only
      // while nothing of this call is touched afterwards.
      const std::function<void(std::span<const std::uint8_t>)> received = events.received;
      // The flag lies on this stack frame, so it can still be read when the connection is gone.
      // Release clears it through `alive`.
      bool* alive_flag = alive;
      bool still_alive = true;
      alive = &still_alive;
      received(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(result)));
      if (!still_alive)
        return;
      alive = alive_flag;
      if (phase != Phase::kOpen)
        return;
    }
  }

  bool* alive = nullptr;  // set false when the connection is destroyed mid-call

  // The callback is moved to a local, since the owner may destroy the connection inside it.
  // Callers return straight after Fail for the same reason.
  void Fail(NtsKeProblem problem) {
    Release();
    phase = Phase::kClosed;
    const std::function<void(const NtsKeProblem&)> failed = std::move(events.failed);
    events = {};
    if (failed)
      failed(problem);
  }

  // Notifiers go before the descriptors they watch, and the session before the credentials, which
  // it refers to without holding a copy.
  void Release() {
    if (alive != nullptr)
      *alive = false;
    alive = nullptr;
    for (Attempt& attempt : attempts) {
      DropAttempt(attempt);
      CurrentSocketSystem().Close(attempt.descriptor);
    }
    attempts.clear();
    for (QSocketNotifier* notifier : {readable, writable})
      if (notifier != nullptr) {
        notifier->setEnabled(false);
        QObject::disconnect(notifier, nullptr, nullptr, nullptr);
        notifier->deleteLater();
      }
    readable = writable = nullptr;
    if (session != nullptr)
      gnutls_deinit(session);
    session = nullptr;
    if (descriptor >= 0)
      CurrentSocketSystem().Close(descriptor);
    descriptor = -1;
    if (credentials != nullptr)
      gnutls_certificate_free_credentials(credentials);
    credentials = nullptr;
    if (loop_objects != nullptr) {
      // Stops timers still pending, whose callbacks hold `this`, from firing before the deferred
      // deletion takes place.
      for (QObject* child : loop_objects->children())
        QObject::disconnect(child, nullptr, nullptr, nullptr);
      loop_objects->deleteLater();
    }
    loop_objects = nullptr;
  }
};

TlsClient::TlsClient() = default;

TlsClient::~TlsClient() = default;

void TlsClient::Start(TlsClientOptions options, Events events) {
  // Replacing an earlier connection destroys it, which closes it without calling its `failed`.
  connection_ = std::make_unique<Connection>();
  connection_->options = std::move(options);
  connection_->events = std::move(events);
  connection_->Begin();
}

// Copies the bytes, so the caller need not keep them. After a failure they are dropped silently.
void TlsClient::Send(std::span<const std::uint8_t> bytes) {
  if (connection_ == nullptr || connection_->phase == Connection::Phase::kClosed)
    return;
  connection_->outbox.insert(connection_->outbox.end(), bytes.begin(), bytes.end());
  // Before kOpen the notifiers may not exist yet, or are set to what the handshake is waiting for,
  // so they are left alone.
  if (connection_->phase == Connection::Phase::kOpen)
    connection_->Wait(true);
}

bool TlsClient::Export(std::string_view label, std::span<const std::uint8_t> context,
                       std::span<std::uint8_t> out) const {
  // Keys can be had only while the connection is open: Fail ends the session, and this returns
  // false from then on.
  if (connection_ == nullptr || connection_->session == nullptr ||
      connection_->phase != Connection::Phase::kOpen)
    return false;
  return gnutls_prf_rfc5705(connection_->session, label.size(), label.data(), context.size(),
                            reinterpret_cast<const char*>(context.data()), out.size(),
                            reinterpret_cast<char*>(out.data())) >= 0;
}

void TlsClient::CloseWrite() {
  // Closes the sending half only, so the server's records can still be received.
  if (connection_ != nullptr && connection_->session != nullptr)
    gnutls_bye(connection_->session, GNUTLS_SHUT_WR);
}

std::optional<SocketAddress> TlsClient::address() const {
  if (connection_ == nullptr)
    return std::nullopt;
  return connection_->connected;
}

}  // namespace pendrake
