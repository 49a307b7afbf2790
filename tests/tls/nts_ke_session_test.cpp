// The NTS-KE client session, and authenticated NTP exchanges built from
// nts/'s pieces, against Debian's chronyd serving NTS on 127.0.0.1 and ::1
// with a CA and certificates made at test time; and chronyd's own NTS client
// against the same server, so that a fault of ours can be told apart from
// the server's set-up. TLS servers that are not NTS-KE servers are OpenSSL's
// s_server on loopback.
#include "tls/nts_ke_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nts/nts_association.h"
#include "nts/nts_request.h"
#include "system/random_bytes.h"
#include "tests/support/chronyd_process.h"
#include "tests/support/event_pump.h"
#include "tests/support/fake_clock.h"
#include "tests/support/openssl_server.h"
#include "tests/support/spawn_logged.h"
#include "tests/support/test_pki.h"
#include "tls/gnutls_aead.h"

namespace pendrake {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kDay = 86'400;

std::int64_t NowUnix() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

FILETIME FileTimeOfUnix(std::int64_t seconds) {
  return MakeFileTime(
      static_cast<std::uint64_t>((seconds + kSecondsFrom1601To1970) * kTicksPerSecond));
}

// Runs one key exchange through the event loop and gives its outcome.
NtsKeOutcome Exchange(NtsKeOptions options) {
  NtsKeSession session;
  std::optional<NtsKeOutcome> outcome;
  session.Start(std::move(options), [&](const NtsKeOutcome& told) { outcome = told; });
  EXPECT_TRUE(PumpEventsUntil([&] { return outcome.has_value(); }, 20s));
  EXPECT_FALSE(session.running());
  if (outcome)
    return *outcome;
  NtsKeOutcome none;
  none.problem = NtsKeProblem{NtsKeFailure::kTimedOut, "no outcome within 20 s"};
  return none;
}

std::string Describe(const NtsKeOutcome& outcome) {
  return outcome.problem ? NtsKeProblemText(*outcome.problem) : "succeeded";
}

// Everything the tests share: a folder, a CA, a second CA that signed
// nothing here, certificates, and chronyd serving NTS with the good one.
// Made once, on first use; chronyd is stopped at the end of the run.
struct NtsServerWorld {
  std::string skip;   // why the tests cannot run here
  std::string error;  // why the set-up failed
  std::string folder;
  PemPair ca, other_ca, server, names_only, expired, not_yet_valid;
  CertificateFields server_fields, ca_fields;
  std::uint16_t ntp_port = 0;
  std::uint16_t ke_port = 0;
  std::optional<ChronydProcess> chronyd;

  NtsServerWorld() {
    if (CerttoolPath().empty()) {
      skip = "certtool is not installed (Debian package gnutls-bin)";
      return;
    }
    std::string folder_template =
        (std::filesystem::temp_directory_path() / "pendrake-nts-pki-XXXXXX").string();
    if (::mkdtemp(folder_template.data()) == nullptr) {
      error = "no temporary folder";
      return;
    }
    folder = folder_template;
    const std::int64_t now = NowUnix();
    const TestPki pki(folder);
    // The CA ends before the server's certificate does, so the chain's
    // window shows that the trusted root, which the server does not send,
    // is part of it.
    ca_fields.common_name = "Pendrake test CA";
    ca_fields.not_before = now - 10 * kDay;
    ca_fields.not_after = now + 5 * kDay;
    server_fields.common_name = "ntske.test";
    server_fields.dns_names = {"ntske.test"};
    server_fields.ip_addresses = {"127.0.0.1", "::1"};
    server_fields.not_before = now - kDay;
    server_fields.not_after = now + 30 * kDay;
    CertificateFields expired_fields = server_fields;
    expired_fields.not_before = now - 9 * kDay;
    expired_fields.not_after = now - 2 * kDay;
    CertificateFields future_fields = server_fields;
    future_fields.not_before = now + kDay;
    future_fields.not_after = now + 2 * kDay;
    CertificateFields names_only_fields = server_fields;
    names_only_fields.ip_addresses.clear();
    CertificateFields other_fields = ca_fields;
    other_fields.common_name = "Another CA";
    std::optional<PemPair> made;
    if (!(made = pki.MakeCa("ca", ca_fields, error)) || !(ca = *made, true) ||
        !(made = pki.MakeCa("other-ca", other_fields, error)) || !(other_ca = *made, true) ||
        !(made = pki.Issue("server", server_fields, ca, error)) || !(server = *made, true) ||
        !(made = pki.Issue("names-only", names_only_fields, ca, error)) ||
        !(names_only = *made, true) || !(made = pki.Issue("expired", expired_fields, ca, error)) ||
        !(expired = *made, true) || !(made = pki.Issue("future", future_fields, ca, error)))
      return;
    not_yet_valid = *made;

    ntp_port = UnusedUdpPort("127.0.0.1");
    ke_port = UnusedTcpPort();
    chronyd.emplace(
        ChronydProcess::NtsServer(ntp_port, {server.certificate, server.key, ke_port, ""}));
    const ChronydStart start = chronyd->Start();
    if (start.unavailable)
      skip = start.message;
    else if (!start.ok)
      error = start.message;
  }

  ~NtsServerWorld() {
    chronyd.reset();
    std::error_code ignored;
    if (!folder.empty())
      std::filesystem::remove_all(folder, ignored);
  }
};

NtsServerWorld& World() {
  static NtsServerWorld world;
  return world;
}

// A key exchange with the shared chronyd, trusting the shared CA.
NtsKeOptions Options(std::string server) {
  NtsKeOptions options;
  options.server = std::move(server);
  options.port = World().ke_port;
  options.ca_file = World().ca.certificate;
  return options;
}

class NtsKeTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!World().skip.empty())
      GTEST_SKIP() << World().skip;
    ASSERT_TRUE(World().error.empty()) << World().error;
  }
};

// --- a good exchange ---

struct AddressCase {
  const char* name;
  const char* address;
};

class NtsKeAddressTest : public NtsKeTest, public testing::WithParamInterface<AddressCase> {};

TEST_P(NtsKeAddressTest, AGoodExchangeGivesKeysCookiesAndWhereToAsk) {
  const NtsKeOutcome outcome = Exchange(Options(GetParam().address));
  ASSERT_TRUE(outcome.ok()) << Describe(outcome) << "\n" << World().chronyd->Log();

  EXPECT_EQ(outcome.address->address.ToText(), GetParam().address);
  EXPECT_EQ(outcome.address->port, World().ke_port);
  EXPECT_EQ(outcome.keys.aead, kAeadAesSivCmac256);
  EXPECT_NE(outcome.keys.client_to_server, outcome.keys.server_to_client);
  EXPECT_NE(outcome.keys.client_to_server, NtsKey{});
  EXPECT_EQ(outcome.cookies.size(), kNtsMaxCookies);  // chronyd sends eight
  // No NTPv4 Server Negotiation: the key-exchange server's address; its NTP
  // port is not 123, so chronyd negotiates it.
  EXPECT_EQ(outcome.ntp_server, GetParam().address);
  EXPECT_EQ(outcome.ntp_port, World().ntp_port);
  // The server's certificate starts later, the CA ends earlier.
  EXPECT_EQ(outcome.certificate_window,
            (CertificateWindow{World().server_fields.not_before, World().ca_fields.not_after}));
  EXPECT_EQ(outcome.dates, CertificateDateCheck::kByLocalClock);
}

INSTANTIATE_TEST_SUITE_P(Chronyd, NtsKeAddressTest,
                         testing::Values(AddressCase{"Ipv4", "127.0.0.1"},
                                         AddressCase{"Ipv6", "::1"}),
                         [](const testing::TestParamInfo<AddressCase>& info) {
                           return std::string(info.param.name);
                         });

// --- what fails, and how it is named ---

struct FailureCase {
  const char* name;
  std::function<NtsKeOptions()> options;
  NtsKeFailure failure;
};

class NtsKeFailureTest : public NtsKeTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(NtsKeFailureTest, NamesWhyThereAreNoKeys) {
  const NtsKeOutcome outcome = Exchange(GetParam().options());
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.problem->failure, GetParam().failure) << Describe(outcome);
  EXPECT_TRUE(outcome.cookies.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Chronyd, NtsKeFailureTest,
    testing::Values(FailureCase{"UntrustedCa",
                                [] {
                                  NtsKeOptions options = Options("127.0.0.1");
                                  options.ca_file = World().other_ca.certificate;
                                  return options;
                                },
                                NtsKeFailure::kCertificateNotTrusted},
                    // localhost is 127.0.0.1, but the certificate does not name it.
                    FailureCase{"NameNotInTheCertificate", [] { return Options("localhost"); },
                                NtsKeFailure::kCertificateNameMismatch},
                    FailureCase{"PortClosed",
                                [] {
                                  NtsKeOptions options = Options("127.0.0.1");
                                  options.port = UnusedTcpPort();
                                  return options;
                                },
                                NtsKeFailure::kPortClosed},
                    // Without a CA file the system's store is the trust, and it does not
                    // hold the test's CA.
                    FailureCase{"SystemStoreDoesNotHoldTheTestsCa",
                                [] {
                                  NtsKeOptions options = Options("127.0.0.1");
                                  options.ca_file.clear();
                                  return options;
                                },
                                NtsKeFailure::kCertificateNotTrusted},
                    FailureCase{"CaFileWithoutCertificates",
                                [] {
                                  NtsKeOptions options = Options("127.0.0.1");
                                  options.ca_file = World().server.key;
                                  return options;
                                },
                                NtsKeFailure::kCaFileUnusable},
                    FailureCase{"CaFileMissing",
                                [] {
                                  NtsKeOptions options = Options("127.0.0.1");
                                  options.ca_file = World().folder + "/nothing.pem";
                                  return options;
                                },
                                NtsKeFailure::kCaFileUnusable}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Makes the TCP socket `fd` listen on 127.0.0.1 at a port the system picks,
// with room for `backlog` connections not yet accepted; the port, or 0.
std::uint16_t ListenOnLoopback(int fd, int backlog) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0)
    return 0;
  return ntohs(at.sin_port);
}

// A TCP server on 127.0.0.1 that takes connections (the kernel does) and
// never says a word.
class SilentServer {
 public:
  SilentServer()
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), port_(ListenOnLoopback(fd_, 4)) {}
  ~SilentServer() { ::close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::uint16_t port() const { return port_; }
  // A key exchange with it that gives up after `timeout`.
  NtsKeOptions Asked(std::chrono::milliseconds timeout) const {
    NtsKeOptions options = Options("127.0.0.1");
    options.port = port_;
    options.timeout = timeout;
    return options;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

TEST_F(NtsKeTest, ASilentServerTimesOutOnTheSessionsOwnClock) {
  const SilentServer server;
  ASSERT_NE(server.port(), 0);
  const auto started = std::chrono::steady_clock::now();
  const NtsKeOutcome outcome = Exchange(server.Asked(300ms));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.problem->failure, NtsKeFailure::kTimedOut) << Describe(outcome);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(outcome.address->address.ToText(), "127.0.0.1");  // it did connect
}

// A session destroyed before its exchange ends never calls back, whether the
// loop had not yet run it or it was waiting for the server.
TEST_F(NtsKeTest, AnAbandonedExchangeNeverCallsBack) {
  const SilentServer server;
  ASSERT_NE(server.port(), 0);

  int calls = 0;
  {
    NtsKeSession session;
    session.Start(Options("127.0.0.1"), [&](const NtsKeOutcome&) { ++calls; });
  }
  {
    NtsKeSession session;
    session.Start(server.Asked(200ms), [&](const NtsKeOutcome&) { ++calls; });
    PumpEventsFor(50ms);
    EXPECT_TRUE(session.running());
  }
  PumpEventsFor(400ms);
  EXPECT_EQ(calls, 0);
}

// A caller may start the next exchange from inside `done`, as one answering
// a NAK would.
TEST_F(NtsKeTest, ANewExchangeMayStartFromInsideDone) {
  NtsKeSession session;
  std::vector<NtsKeOutcome> outcomes;
  session.Start(Options("localhost"), [&](const NtsKeOutcome& first) {
    outcomes.push_back(first);
    session.Start(Options("127.0.0.1"),
                  [&](const NtsKeOutcome& second) { outcomes.push_back(second); });
  });
  ASSERT_TRUE(PumpEventsUntil([&] { return outcomes.size() == 2; }, 20s));
  EXPECT_EQ(outcomes[0].problem->failure, NtsKeFailure::kCertificateNameMismatch);
  EXPECT_TRUE(outcomes[1].ok()) << Describe(outcomes[1]);
}

struct TlsServerCase {
  const char* name;
  PemPair NtsServerWorld::*certificate;
  std::vector<std::string> options;
  NtsKeFailure failure;
  const char* detail = "";  // in the failure's detail: the certificate it names
};

class NtsKeTlsServerTest : public NtsKeTest, public testing::WithParamInterface<TlsServerCase> {};

TEST_P(NtsKeTlsServerTest, RefusesWhatIsNoNtsKeServerOrHasTheWrongDates) {
  if (!OpensslServer::Available())
    GTEST_SKIP() << "openssl is not installed";
  const OpensslServer server(World().*GetParam().certificate, GetParam().options,
                             World().folder + "/s_server.log");
  ASSERT_TRUE(server.Listening());
  NtsKeOptions options = Options("127.0.0.1");
  options.port = server.port();
  const NtsKeOutcome outcome = Exchange(options);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.problem->failure, GetParam().failure) << Describe(outcome);
  EXPECT_NE(outcome.problem->detail.find(GetParam().detail), std::string::npos)
      << outcome.problem->detail;
}

INSTANTIATE_TEST_SUITE_P(
    OpensslServer, NtsKeTlsServerTest,
    testing::Values(
        TlsServerCase{"TlsWithoutAlpn", &NtsServerWorld::server, {}, NtsKeFailure::kNotNtsKe},
        TlsServerCase{
            "OtherAlpn", &NtsServerWorld::server, {"-alpn", "http/1.1"}, NtsKeFailure::kNotNtsKe},
        // Its protocol_version alert ends the handshake.
        TlsServerCase{"Tls12Only", &NtsServerWorld::server, {"-tls1_2"}, NtsKeFailure::kNotNtsKe},
        // Trusted, but it names no address: the IP address given is not in it.
        TlsServerCase{"AddressNotInTheCertificate",
                      &NtsServerWorld::names_only,
                      {"-alpn", "ntske/1"},
                      NtsKeFailure::kCertificateNameMismatch},
        // A clock that can judge dates names the certificate that failed.
        TlsServerCase{"Expired",
                      &NtsServerWorld::expired,
                      {"-alpn", "ntske/1"},
                      NtsKeFailure::kCertificateExpired,
                      "CN=ntske.test expired at"}),
    [](const testing::TestParamInfo<TlsServerCase>& info) { return std::string(info.param.name); });

// A clock before the anchor cannot judge dates: an expired certificate is
// then taken, its window kept, and the dates judged later by the server's
// authenticated time. The same server is refused by a plausible clock.
TEST_F(NtsKeTest, AnImplausibleClockLeavesTheDatesForTheServersTime) {
  const std::uint16_t ntp_port = UnusedUdpPort("127.0.0.1");
  const std::uint16_t ke_port = UnusedTcpPort();
  ChronydProcess expired = ChronydProcess::NtsServer(
      ntp_port, {World().expired.certificate, World().expired.key, ke_port, "127.0.0.1"});
  PENDRAKE_START_CHRONYD_OR_SKIP(expired);
  NtsKeOptions options = Options("127.0.0.1");
  options.port = ke_port;

  const NtsKeOutcome now = Exchange(options);
  ASSERT_FALSE(now.ok());
  EXPECT_EQ(now.problem->failure, NtsKeFailure::kCertificateExpired) << Describe(now);
  EXPECT_EQ(now.dates, CertificateDateCheck::kNotReached);

  NtsKeOutcome in_1970;
  {
    FakeClock board_without_battery(FileTimeValue(FileTimeOfUnix(0)));
    in_1970 = Exchange(options);
  }
  ASSERT_TRUE(in_1970.ok()) << Describe(in_1970) << "\n" << expired.Log();
  EXPECT_EQ(in_1970.dates, CertificateDateCheck::kLeftForServerTime);
  EXPECT_EQ(in_1970.ntp_server, "127.0.0.1");  // its NTPv4 Server Negotiation record
  EXPECT_EQ(in_1970.ntp_port, ntp_port);
  ASSERT_TRUE(in_1970.certificate_window.has_value());
  EXPECT_EQ(JudgeCertificateDates(*in_1970.certificate_window, FileTimeOfUnix(NowUnix())),
            CertificateDateVerdict::kExpired);
  EXPECT_EQ(
      JudgeCertificateDates(*in_1970.certificate_window, FileTimeOfUnix(NowUnix() - 5 * kDay)),
      CertificateDateVerdict::kWithin);
}

// A clock that reads before the certificate cannot tell a certificate not
// yet valid from its own slowness (a clock days slow meets a certificate
// issued yesterday): the exchange goes through with the window kept, and the
// server's authenticated time judges the dates later.
TEST_F(NtsKeTest, AClockBeforeTheCertificateLeavesTheDatesForTheServersTime) {
  const std::uint16_t ke_port = UnusedTcpPort();
  ChronydProcess future = ChronydProcess::NtsServer(
      UnusedUdpPort("127.0.0.1"),
      {World().not_yet_valid.certificate, World().not_yet_valid.key, ke_port, "127.0.0.1"});
  PENDRAKE_START_CHRONYD_OR_SKIP(future);
  NtsKeOptions options = Options("127.0.0.1");
  options.port = ke_port;
  const NtsKeOutcome outcome = Exchange(options);
  ASSERT_TRUE(outcome.ok()) << Describe(outcome) << "\n" << future.Log();
  EXPECT_EQ(outcome.dates, CertificateDateCheck::kLeftForServerTime);
  ASSERT_TRUE(outcome.certificate_window.has_value());
  EXPECT_EQ(JudgeCertificateDates(*outcome.certificate_window, FileTimeOfUnix(NowUnix())),
            CertificateDateVerdict::kNotYetValid);
}

// --- the certificate path and its dates ---

// A file of the PEM certificates of `parts`, in that order, as a server
// sends its chain; its path.
std::string Concatenated(const std::string& name, const std::vector<std::string>& parts) {
  const std::string path = World().folder + "/" + name + ".pem";
  std::ofstream out(path);
  for (const std::string& part : parts)
    out << std::ifstream(part).rdbuf();
  return path;
}

// The dates judged are those of the path GnuTLS verified, from the server's
// certificate to the trusted root, whatever else the server sends.
struct ChainCase {
  const char* name;
  // The certificates the server sends after its own, and the CA trusted.
  std::function<std::vector<std::string>()> extra;
  std::function<std::string()> trusted_ca;
  std::function<PemPair()> leaf;
  std::optional<NtsKeFailure> failure;
};

class NtsKeChainTest : public NtsKeTest, public testing::WithParamInterface<ChainCase> {};

TEST_P(NtsKeChainTest, JudgesTheDatesOfTheVerifiedPath) {
  const PemPair leaf = GetParam().leaf();
  std::vector<std::string> parts = {leaf.certificate};
  for (const std::string& extra : GetParam().extra())
    parts.push_back(extra);
  const std::uint16_t ntp_port = UnusedUdpPort("127.0.0.1");
  const std::uint16_t ke_port = UnusedTcpPort();
  ChronydProcess server = ChronydProcess::NtsServer(
      ntp_port, {Concatenated(GetParam().name, parts), leaf.key, ke_port, ""});
  PENDRAKE_START_CHRONYD_OR_SKIP(server);
  NtsKeOptions options = Options("127.0.0.1");
  options.port = ke_port;
  options.ca_file = GetParam().trusted_ca();
  const NtsKeOutcome outcome = Exchange(options);
  if (!GetParam().failure) {
    EXPECT_TRUE(outcome.ok()) << Describe(outcome) << "\n" << server.Log();
    return;
  }
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.problem->failure, *GetParam().failure) << Describe(outcome);
}

// A CA that ended two days ago, and a server certificate valid now under it
// (and for days before the CA ended).
struct ExpiredCaWorld {
  PemPair ca, leaf;
  std::string error;
  ExpiredCaWorld() {
    const TestPki pki(World().folder);
    CertificateFields ca_fields = World().ca_fields;
    ca_fields.common_name = "Expired test CA";
    ca_fields.not_before = NowUnix() - 30 * kDay;
    ca_fields.not_after = NowUnix() - 2 * kDay;
    std::optional<PemPair> made;
    if ((made = pki.MakeCa("expired-ca", ca_fields, error)))
      ca = *made;
    CertificateFields leaf_fields = World().server_fields;
    leaf_fields.not_before = NowUnix() - 10 * kDay;  // so the path was valid once
    if (made && (made = pki.Issue("under-expired-ca", leaf_fields, ca, error)))
      leaf = *made;
  }
};
const ExpiredCaWorld& ExpiredCa() {
  static const ExpiredCaWorld world;
  return world;
}

INSTANTIATE_TEST_SUITE_P(
    Chronyd, NtsKeChainTest,
    testing::Values(
        // The trusted root ended: an unrelated self-signed certificate sent
        // after the server's own must not hide it.
        ChainCase{"ValidLeafUnderAnExpiredCaWithAnUnrelatedCertificateAppended",
                  [] { return std::vector<std::string>{World().other_ca.certificate}; },
                  [] { return ExpiredCa().ca.certificate; }, [] { return ExpiredCa().leaf; },
                  NtsKeFailure::kCertificateExpired},
        // A stale certificate the server still sends is not on the path.
        ChainCase{"GoodChainWithAnExtraExpiredCertificate",
                  [] { return std::vector<std::string>{World().expired.certificate}; },
                  [] { return World().ca.certificate; }, [] { return World().server; },
                  std::nullopt}),
    [](const testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

// A certificate whose notBefore lies after its notAfter is valid at no
// instant: refused even by a clock that cannot judge dates.
TEST_F(NtsKeTest, AnImpossibleWindowFailsTheExchangeWhateverTheClock) {
  if (!OpensslServer::Available())
    GTEST_SKIP() << "openssl is not installed";
  CertificateFields fields = World().server_fields;
  fields.not_before = NowUnix() + 10 * kDay;
  fields.not_after = NowUnix() - 10 * kDay;
  std::string error;
  const std::optional<PemPair> impossible =
      TestPki(World().folder).Issue("impossible", fields, World().ca, error);
  ASSERT_TRUE(impossible) << error;
  const OpensslServer server(*impossible, {"-alpn", "ntske/1"}, World().folder + "/s_server.log");
  ASSERT_TRUE(server.Listening());
  NtsKeOptions options = Options("127.0.0.1");
  options.port = server.port();
  NtsKeOutcome outcome;
  {
    FakeClock board_without_battery(FileTimeValue(FileTimeOfUnix(0)));
    outcome = Exchange(options);
  }
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.problem->failure, NtsKeFailure::kCertificateNotTrusted) << Describe(outcome);
  EXPECT_NE(outcome.dates, CertificateDateCheck::kLeftForServerTime);
}

// --- reaching the server ---

// A TCP listener on 127.0.0.1 whose accept queue is full: the kernel drops
// further SYNs, so a connection to it neither succeeds nor fails for a long
// time, as an address whose path drops packets.
class BlackHole {
 public:
  BlackHole() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const std::uint16_t port = ListenOnLoopback(fd_, 0);
    if (port == 0)
      return;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Fill the queue: these are never accepted.
    for (int i = 0; i < 2; ++i) {
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&at), sizeof at);
      fillers_.push_back(filler);
    }
    port_ = port;
  }
  ~BlackHole() {
    for (const int filler : fillers_)
      ::close(filler);
    ::close(fd_);
  }
  BlackHole(const BlackHole&) = delete;
  BlackHole& operator=(const BlackHole&) = delete;

  // Whether a new connection now hangs, as the test needs.
  bool Swallows() const {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port_);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(probe, reinterpret_cast<sockaddr*>(&at), sizeof at);
    pollfd watched{probe, POLLOUT, 0};
    const bool hangs = ::poll(&watched, 1, 300) == 0;
    ::close(probe);
    return hangs;
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

// RFC 8305's Happy Eyeballs: an address that swallows the connection does
// not keep the next one waiting for the whole time limit.
TEST_F(NtsKeTest, ABlackHoledFirstAddressGivesWayToTheNext) {
  const BlackHole hole;
  ASSERT_NE(hole.port(), 0);
  if (!hole.Swallows())
    GTEST_SKIP() << "this kernel answers a full accept queue";
  NtsKeOptions options = Options("127.0.0.1");
  options.addresses = {SocketAddress{IpAddress::V4(0x7F000001), hole.port()},
                       SocketAddress{IpAddress::V4(0x7F000001), World().ke_port}};
  options.timeout = 10s;
  const NtsKeOutcome outcome = Exchange(options);
  ASSERT_TRUE(outcome.ok()) << Describe(outcome);
  EXPECT_EQ(outcome.address->port, World().ke_port);
}

// A response longer than any server sends is refused while it is read, even
// when it ends properly.
TEST_F(NtsKeTest, AResponseLongerThan16KiBIsRefused) {
  if (!OpensslServer::Available())
    GTEST_SKIP() << "openssl is not installed";
  std::vector<std::uint8_t> response;
  AppendNtsKeRecord(response, true, 1, std::vector<std::uint8_t>{0, 0});
  AppendNtsKeRecord(response, true, 4, std::vector<std::uint8_t>{0, 15});
  while (response.size() < 20'000)
    AppendNtsKeRecord(response, false, 5, std::vector<std::uint8_t>(96, 0xC0));
  AppendNtsKeRecord(response, true, 0);
  const std::string response_file = World().folder + "/long-response.bin";
  std::ofstream(response_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(response.data()),
             static_cast<std::streamsize>(response.size()));
  // s_server sends what it reads on its standard input once a client is connected.
  const std::uint16_t port = UnusedTcpPort();
  const Spawned spawned =
      SpawnLogged({"/bin/sh", "-c",
                   "exec /usr/bin/openssl s_server -quiet -alpn ntske/1 -accept 127.0.0.1:" +
                       std::to_string(port) + " -cert " + World().server.certificate + " -key " +
                       World().server.key + " < " + response_file},
                  World().folder + "/long-response.log");
  ASSERT_GT(spawned.pid, 0);
  NtsKeOptions options = Options("127.0.0.1");
  options.port = port;
  NtsKeOutcome outcome;
  // s_server may not listen yet: the first attempts may be refused.
  for (int attempt = 0; attempt < 100; ++attempt) {
    outcome = Exchange(options);
    if (outcome.ok() || outcome.problem->failure != NtsKeFailure::kPortClosed)
      break;
    PumpEventsFor(50ms);
  }
  StopSpawned(spawned.pid);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.problem->failure, NtsKeFailure::kResponseTooLong) << Describe(outcome);
}

// The name is looked up without blocking the loop: the loop turns while the
// lookup runs, and an exchange abandoned meanwhile never calls back.
TEST_F(NtsKeTest, ANameIsLookedUpWhileTheLoopRuns) {
  NtsKeOptions options = Options("localhost");
  std::optional<NtsKeOutcome> outcome;
  NtsKeSession session;
  session.Start(options, [&](const NtsKeOutcome& told) { outcome = told; });
  EXPECT_FALSE(outcome.has_value()) << "never from inside Start";
  ASSERT_TRUE(PumpEventsUntil([&] { return outcome.has_value(); }, 20s));
  // localhost is a name: looked up, then refused by the certificate.
  EXPECT_EQ(outcome->problem->failure, NtsKeFailure::kCertificateNameMismatch);
}

// --- NTP protected by what the exchange gave ---

// One request and its reply over a plain UDP socket; empty after 2 s of silence.
std::vector<std::uint8_t> AskOnce(const std::string& address, std::uint16_t port,
                                  const std::vector<std::uint8_t>& request) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  std::vector<std::uint8_t> reply(2048);
  pollfd watched{fd, POLLIN, 0};
  if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to) != static_cast<ssize_t>(request.size()) ||
      ::poll(&watched, 1, 2000) != 1) {
    ::close(fd);
    return {};
  }
  const ssize_t n = ::recv(fd, reply.data(), reply.size(), 0);
  ::close(fd);
  reply.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return reply;
}

// A request of `nts` with fresh random bits; the cookie it carries is the
// jar's oldest.
std::vector<std::uint8_t> FreshRequest(NtsAssociation& nts, NtpTimestamp* cookie) {
  NtsUniqueId unique_id;
  NtsNonce nonce;
  std::uint64_t bits = 0;
  EXPECT_TRUE(RandomBytes(unique_id) && RandomBytes(nonce) &&
              RandomBytes(std::span(reinterpret_cast<std::uint8_t*>(&bits), sizeof bits)));
  *cookie = NtpTimestamp::FromValue(bits);
  return nts.BuildRequest(NtsRequestHeader(*cookie), unique_id, nonce).value();
}

TEST_F(NtsKeTest, AuthenticatedExchangesWithChronydUseTheCookiesItReturns) {
  const NtsKeOutcome outcome = Exchange(Options("127.0.0.1"));
  ASSERT_TRUE(outcome.ok()) << Describe(outcome);
  const GnutlsAesSivAead aead;
  NtsAssociation nts(aead, outcome.keys, outcome.cookies);

  // Nine exchanges: the last uses a cookie that came in a reply.
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    NtpTimestamp cookie;
    const std::vector<std::uint8_t> request = FreshRequest(nts, &cookie);
    const std::vector<std::uint8_t> reply = AskOnce(outcome.ntp_server, outcome.ntp_port, request);
    ASSERT_GE(reply.size(), 48u) << World().chronyd->Log();
    const NtpHeader header = ReadNtpHeader(reply).value();
    EXPECT_EQ(header.mode, 4);
    EXPECT_EQ(header.stratum, 10);
    EXPECT_EQ(header.originate, cookie);
    const NtsReplyCheck check = nts.CheckReply(reply);
    ASSERT_TRUE(check.passed()) << NtsReplyFailureText(*check.failure);
    EXPECT_EQ(check.cookies.size(), 1u);  // seven stayed: it asked for one
    EXPECT_EQ(nts.cookies(), kNtsMaxCookies);
  }
}

TEST_F(NtsKeTest, ChronydsRepliesDoNotVerifyWithOtherKeys) {
  const NtsKeOutcome outcome = Exchange(Options("127.0.0.1"));
  ASSERT_TRUE(outcome.ok()) << Describe(outcome);
  const GnutlsAesSivAead aead;
  NtsKeys swapped = outcome.keys;
  std::swap(swapped.client_to_server, swapped.server_to_client);
  NtsKeys wrong_reply_key = outcome.keys;
  wrong_reply_key.server_to_client[0] ^= 1;

  // A request sealed with the wrong key does not verify at chronyd, which
  // answers with a NAK.
  NtsAssociation sealed_wrong(aead, swapped, outcome.cookies);
  NtpTimestamp cookie;
  const std::vector<std::uint8_t> nak =
      AskOnce("127.0.0.1", outcome.ntp_port, FreshRequest(sealed_wrong, &cookie));
  ASSERT_GE(nak.size(), 48u);
  EXPECT_EQ(sealed_wrong.CheckReply(nak).failure, NtsReplyFailure::kNtsNak);
  // chronyd answers a good request, but not under a key it did not export.
  NtsAssociation opened_wrong(aead, wrong_reply_key, outcome.cookies);
  const std::vector<std::uint8_t> reply =
      AskOnce("127.0.0.1", outcome.ntp_port, FreshRequest(opened_wrong, &cookie));
  ASSERT_GE(reply.size(), 48u);
  EXPECT_EQ(opened_wrong.CheckReply(reply).failure, NtsReplyFailure::kNotAuthentic);
}

TEST_F(NtsKeTest, ChronydAnswersAnUnknownCookieWithANak) {
  const NtsKeOutcome outcome = Exchange(Options("127.0.0.1"));
  ASSERT_TRUE(outcome.ok()) << Describe(outcome);
  const GnutlsAesSivAead aead;
  NtsCookie forged = outcome.cookies.front();
  forged.back() ^= 0xFF;  // its tag no longer verifies at the server
  NtsAssociation nts(aead, outcome.keys, {forged});
  NtpTimestamp cookie;
  const std::vector<std::uint8_t> reply =
      AskOnce("127.0.0.1", outcome.ntp_port, FreshRequest(nts, &cookie));
  ASSERT_GE(reply.size(), 48u) << World().chronyd->Log();
  EXPECT_TRUE(IsNtsNak(ReadNtpHeader(reply).value()));
  EXPECT_EQ(nts.CheckReply(reply).failure, NtsReplyFailure::kNtsNak);
  EXPECT_TRUE(nts.NeedsKeyExchange());
}

// chronyd's own client against the same server: if this fails, the server's
// set-up is at fault, not the client above.
TEST_F(NtsKeTest, ChronydsOwnClientAuthenticatesWithTheSameServer) {
  const ChronydClientRun run =
      RunChronydNtsClient("127.0.0.1", World().ntp_port, World().ke_port, World().ca.certificate);
  EXPECT_TRUE(run.measured) << run.output << "\nserver:\n" << World().chronyd->Log();
}

}  // namespace

}  // namespace pendrake
