// `pendrake --query SERVER --nts`: the real program against chronyd serving
// NTS on loopback with certificates made at test time; the named failures;
// and a relay in this process between the program and chronyd's NTP port
// that forges a NAK before the real reply, or damages the reply.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/nts_start.h"
#include "query/query_clock_set.h"
#include "query/query_main.h"
#include "query/query_session.h"
#include "query/server_agreement.h"
#include "system/console_loop.h"
#include "tests/support/addresses.h"
#include "tests/support/chronyd_process.h"
#include "tests/support/event_pump.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_time_service.h"
#include "tests/support/openssl_server.h"
#include "tests/support/private_network.h"
#include "tests/support/query_form.h"
#include "tests/support/routed_clock.h"
#include "tests/support/test_pki.h"

namespace pendrake {

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

constexpr std::int64_t kDay = 86'400;

struct Ran {
  int status = -1;
  std::vector<std::string> out;
  std::string err;
};

Ran RunPendrake(const QStringList& arguments) {
  QProcess process;
  QByteArray out;
  QObject::connect(&process, &QProcess::readyReadStandardOutput,
                   [&] { out += process.readAllStandardOutput(); });
  process.start(QStringLiteral(PENDRAKE_PROGRAM), arguments);
  EXPECT_TRUE(process.waitForStarted(5000));
  EXPECT_TRUE(PumpEventsUntil([&] { return process.state() == QProcess::NotRunning; }, 60s))
      << "the program did not end";
  out += process.readAllStandardOutput();
  Ran ran;
  ran.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  for (const QByteArray& line : out.split('\n'))
    if (!line.isEmpty())
      ran.out.push_back(line.toStdString());
  ran.err = process.readAllStandardError().toStdString();
  return ran;
}

// A CA, the server's certificate (for localhost and ::1, not 127.0.0.1), an
// expired one and a CA that signed nothing here; chronyd serving NTS with
// the good one, its key exchange naming 127.0.0.2 as its NTP server, where
// a test may put a relay (chronyd itself listens on 127.0.0.1 and ::1).
struct NtsWorld {
  std::string skip, error, folder;
  PemPair ca, other_ca, server, expired;
  std::uint16_t ntp_port = 0, ke_port = 0;
  std::optional<ChronydProcess> chronyd;

  NtsWorld() {
    if (CerttoolPath().empty()) {
      skip = "certtool is not installed (Debian package gnutls-bin)";
      return;
    }
    std::string folder_template =
        (std::filesystem::temp_directory_path() / "pendrake-query-nts-XXXXXX").string();
    if (::mkdtemp(folder_template.data()) == nullptr) {
      error = "no temporary folder";
      return;
    }
    folder = folder_template;
    const std::int64_t now = std::time(nullptr);
    const TestPki pki(folder);
    CertificateFields ca_fields{"Pendrake test CA", {}, {}, now - 10 * kDay, now + 100 * kDay};
    CertificateFields other_fields = ca_fields;
    other_fields.common_name = "Another CA";
    CertificateFields server_fields{
        "localhost", {"localhost"}, {"::1"}, now - kDay, now + 30 * kDay};
    CertificateFields expired_fields = server_fields;
    expired_fields.not_before = now - 9 * kDay;
    expired_fields.not_after = now - 2 * kDay;
    std::optional<PemPair> made;
    if (!(made = pki.MakeCa("ca", ca_fields, error)) || !(ca = *made, true) ||
        !(made = pki.MakeCa("other-ca", other_fields, error)) || !(other_ca = *made, true) ||
        !(made = pki.Issue("server", server_fields, ca, error)) || !(server = *made, true) ||
        !(made = pki.Issue("expired", expired_fields, ca, error)))
      return;
    expired = *made;
    ntp_port = UnusedUdpPort("127.0.0.1");
    ke_port = UnusedTcpPort();
    chronyd.emplace(ChronydProcess::NtsServer(
        ntp_port, {server.certificate, server.key, ke_port, "127.0.0.2"}));
    const ChronydStart start = chronyd->Start();
    if (start.unavailable)
      skip = start.message;
    else if (!start.ok)
      error = start.message;
  }
  ~NtsWorld() {
    chronyd.reset();
    std::error_code ignored;
    if (!folder.empty())
      std::filesystem::remove_all(folder, ignored);
  }
};

NtsWorld& World() {
  static NtsWorld world;
  return world;
}

QStringList NtsArguments(const std::string& server, int requests,
                         std::uint16_t ke_port = World().ke_port,
                         const std::string& ca = World().ca.certificate) {
  return {"--query",
          QString::fromStdString(server),
          "--nts",
          "--nts-port",
          QString::number(ke_port),
          "--nts-ca",
          QString::fromStdString(ca),
          "--requests",
          QString::number(requests)};
}

// A UDP relay on 127.0.0.2 at chronyd's NTP port, in this process's event
// loop: what the program sends goes on to chronyd on 127.0.0.1, and each
// reply comes back through `alter`, which may change or drop it or send
// datagrams of its own first (`send`), given the request it answers.
class Relay {
 public:
  // True: the reply, as altered, goes on to the program.
  using Alter =
      std::function<bool(std::vector<std::uint8_t>& reply, const std::vector<std::uint8_t>& request,
                         const std::function<void(const std::vector<std::uint8_t>&)>& send)>;

  Relay(std::uint16_t port, Alter alter)
      : front_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)),
        back_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)),
        alter_(std::move(alter)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.2", &at.sin_addr);
    bound_ = ::bind(front_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    server_.sin_family = AF_INET;
    server_.sin_port = htons(port);
    server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    from_client_ = new QSocketNotifier(front_, QSocketNotifier::Read);
    from_server_ = new QSocketNotifier(back_, QSocketNotifier::Read);
    QObject::connect(from_client_, &QSocketNotifier::activated, [this] { Forward(); });
    QObject::connect(from_server_, &QSocketNotifier::activated, [this] { Return(); });
  }
  ~Relay() {
    delete from_client_;
    delete from_server_;
    ::close(front_);
    ::close(back_);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  bool bound() const { return bound_; }
  int requests() const { return requests_; }
  const std::vector<std::uint8_t>& last_request() const { return request_; }

 private:
  void Forward() {
    std::vector<std::uint8_t> bytes(2048);
    socklen_t length = sizeof client_;
    const ssize_t n = ::recvfrom(front_, bytes.data(), bytes.size(), 0,
                                 reinterpret_cast<sockaddr*>(&client_), &length);
    if (n <= 0)
      return;
    bytes.resize(static_cast<std::size_t>(n));
    request_ = bytes;
    ++requests_;
    ::sendto(back_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&server_),
             sizeof server_);
  }
  void Return() {
    std::vector<std::uint8_t> bytes(2048);
    const ssize_t n = ::recv(back_, bytes.data(), bytes.size(), 0);
    if (n <= 0)
      return;
    bytes.resize(static_cast<std::size_t>(n));
    const auto send = [this](const std::vector<std::uint8_t>& datagram) {
      ::sendto(front_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&client_),
               sizeof client_);
    };
    if (alter_(bytes, request_, send))
      send(bytes);
  }

  int front_, back_;
  Alter alter_;
  bool bound_ = false;
  sockaddr_in server_{}, client_{};
  QSocketNotifier* from_client_ = nullptr;
  QSocketNotifier* from_server_ = nullptr;
  std::vector<std::uint8_t> request_;
  int requests_ = 0;
};

class QueryNtsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!World().skip.empty())
      GTEST_SKIP() << World().skip;
    ASSERT_TRUE(World().error.empty()) << World().error;
  }
};

// --- a good session ---

struct GoodCase {
  const char* name;
  const char* server;
};

class QueryNtsGoodTest : public QueryNtsTest, public testing::WithParamInterface<GoodCase> {};

// Through the relay, which passes everything: version 4 requests, every
// reply authenticated, and the output says so and by whom.
TEST_P(QueryNtsGoodTest, AuthenticatesEveryReplyAndSaysByWhom) {
  Relay relay(World().ntp_port, [](auto&, const auto&, const auto&) { return true; });
  ASSERT_TRUE(relay.bound());
  const Ran ran = RunPendrake(NtsArguments(GetParam().server, 2));
  ASSERT_EQ(ran.status, 0) << ran.err << "\n" << World().chronyd->Log();
  EXPECT_EQ(ran.err, "");
  ASSERT_EQ(ran.out.size(), 5u);
  EXPECT_EQ(ran.out[0], "server " + std::string(GetParam().server) +
                            ", address 127.0.0.2:" + std::to_string(World().ntp_port));
  EXPECT_THAT(ran.out[4], testing::EndsWith("; the server may be trusted; authenticated by NTS, "
                                            "certificate CN=localhost"));
  EXPECT_EQ(relay.requests(), 2);
  EXPECT_EQ(relay.last_request()[0], 0x23) << "leap 0, version 4, client";
  EXPECT_GT(relay.last_request().size(), 48u);
}

INSTANTIATE_TEST_SUITE_P(Chronyd, QueryNtsGoodTest,
                         testing::Values(GoodCase{"Ipv6", "::1"}, GoodCase{"Name", "localhost"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueryNtsTest, JsonSaysWhatNtsGave) {
  Relay relay(World().ntp_port, [](auto&, const auto&, const auto&) { return true; });
  ASSERT_TRUE(relay.bound());
  QStringList arguments = NtsArguments("::1", 1);
  arguments << "--json";
  const Ran ran = RunPendrake(arguments);
  ASSERT_EQ(ran.status, 0) << ran.err;
  ASSERT_EQ(ran.out.size(), 2u);
  const QJsonObject exchange =
      QJsonDocument::fromJson(QByteArray::fromStdString(ran.out[0])).object();
  EXPECT_TRUE(exchange["authenticated"].toBool());
  const QJsonObject summary =
      QJsonDocument::fromJson(QByteArray::fromStdString(ran.out[1])).object();
  EXPECT_TRUE(summary["authenticated"].toBool());
  const QJsonObject nts = summary["nts"].toObject();
  EXPECT_TRUE(nts["authenticated"].toBool());
  EXPECT_EQ(nts["server"].toString(), "::1");
  EXPECT_EQ(nts["certificate"].toString(), "CN=localhost");
  EXPECT_EQ(nts["aead"].toString(), "AEAD_AES_SIV_CMAC_256");
  EXPECT_EQ(nts["cookies"].toInt(), 8);  // the reply refilled the jar
  EXPECT_EQ(nts["key_exchanges"].toInt(), 1);
  EXPECT_GT(nts["key_exchange_s"].toDouble(), 0.0);
  EXPECT_TRUE(nts["failure"].isNull());
}

// SERVER may give the key-exchange port itself: the certificate is checked
// against its host alone.
TEST_F(QueryNtsTest, AServerWithItsOwnPortIsCheckedByItsHost) {
  Relay relay(World().ntp_port, [](auto&, const auto&, const auto&) { return true; });
  ASSERT_TRUE(relay.bound());
  const Ran ran =
      RunPendrake({"--query", QString("[::1]:%1").arg(World().ke_port), "--nts", "--nts-ca",
                   QString::fromStdString(World().ca.certificate), "--requests", "1"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_THAT(ran.out.back(),
              testing::EndsWith("; authenticated by NTS, certificate CN=localhost"));
}

// The monitoring outputs say that the time was authenticated.
TEST_F(QueryNtsTest, CheckAndMetricsSayTheTimeWasAuthenticated) {
  Relay relay(World().ntp_port, [](auto&, const auto&, const auto&) { return true; });
  ASSERT_TRUE(relay.bound());
  const std::string metrics = World().folder + "/nts.prom";
  QStringList arguments = NtsArguments("::1", 1);
  arguments << "--check"
            << "--metrics" << QString::fromStdString(metrics);
  const Ran ran = RunPendrake(arguments);
  ASSERT_EQ(ran.status, 0) << ran.err;
  ASSERT_EQ(ran.out.size(), 1u);
  EXPECT_THAT(ran.out[0],
              testing::MatchesRegex(
                  R"(^NTP OK: Offset -?[0-9.e-]+ secs, authenticated by NTS\|offset=.*)"));
  std::ifstream file(metrics);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_THAT(text, HasSubstr("\npendrake_ntp_authenticated{server=\"::1\",address=\"127.0.0.2:"));
  EXPECT_THAT(text, testing::ContainsRegex("pendrake_ntp_authenticated\\{[^}]*\\} 1\n"));
}

// --- what fails, and how it is named ---

struct FailureCase {
  const char* name;
  std::function<QStringList()> arguments;
  const char* said;
};

class QueryNtsFailureTest : public QueryNtsTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(QueryNtsFailureTest, EndsWithStatusSixAndSaysWhy) {
  const Ran ran = RunPendrake(GetParam().arguments());
  EXPECT_EQ(ran.status, 6) << ran.err;
  EXPECT_THAT(ran.err, HasSubstr("pendrake: authentication failed: "));
  EXPECT_THAT(ran.err, HasSubstr(GetParam().said));
  EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
}

// Makes a chronyd serving the expired certificate once, for the case below.
std::uint16_t ExpiredKePort() {
  static std::optional<ChronydProcess> server;
  static std::uint16_t port = 0;
  if (!server) {
    port = UnusedTcpPort();
    server.emplace(ChronydProcess::NtsServer(
        UnusedUdpPort("127.0.0.1"), {World().expired.certificate, World().expired.key, port, ""}));
    server->Start();
  }
  return port;
}

// Makes a chronyd serving a certificate that starts tomorrow once, for the
// case of a clock before the certificate that the server's time refuses too.
std::uint16_t NotYetValidKePort() {
  static std::optional<ChronydProcess> server;
  static std::uint16_t port = 0;
  if (!server) {
    const std::int64_t now = std::time(nullptr);
    std::string error;
    const std::optional<PemPair> future =
        TestPki(World().folder)
            .Issue("future", {"localhost", {"localhost"}, {"::1"}, now + kDay, now + 30 * kDay},
                   World().ca, error);
    EXPECT_TRUE(future) << error;
    if (!future)
      return 0;
    port = UnusedTcpPort();
    server.emplace(ChronydProcess::NtsServer(UnusedUdpPort("127.0.0.1"),
                                             {future->certificate, future->key, port, ""}));
    server->Start();
  }
  return port;
}

// A TCP listener on ::1 that takes connections (the kernel does) and never
// says a word; its port, made once.
std::uint16_t SilentKePort() {
  static const std::uint16_t port = [] {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof at;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0)
      return std::uint16_t{0};
    return ntohs(at.sin6_port);  // the socket stays open until the tests end
  }();
  return port;
}

// A TLS server on ::1 with the good certificate that speaks no NTS-KE (it
// offers no ALPN at all, as an HTTPS server may); its port, made once.
std::uint16_t NotNtsKePort() {
  static const std::unique_ptr<OpensslServer> server = [] {
    auto made = std::make_unique<OpensslServer>(World().server, std::vector<std::string>{},
                                                World().folder + "/s_server.log", "::1");
    EXPECT_TRUE(made->Listening()) << "s_server did not listen";
    return made;
  }();
  return server->port();
}

INSTANTIATE_TEST_SUITE_P(
    Chronyd, QueryNtsFailureTest,
    testing::Values(FailureCase{"CertificateNotTrusted",
                                [] {
                                  return NtsArguments("::1", 1, World().ke_port,
                                                      World().other_ca.certificate);
                                },
                                "the server's certificate is not trusted"},
                    // The certificate names ::1 and localhost, not 127.0.0.1.
                    FailureCase{"NameMismatch", [] { return NtsArguments("127.0.0.1", 1); },
                                "the server's certificate is for another name or address"},
                    FailureCase{"Expired", [] { return NtsArguments("::1", 1, ExpiredKePort()); },
                                "CN=localhost expired at"},
                    FailureCase{"Refused", [] { return NtsArguments("::1", 1, UnusedTcpPort()); },
                                "refused"},
                    FailureCase{"TimedOut", [] { return NtsArguments("::1", 1, SilentKePort()); },
                                "did not complete the key exchange in time"},
                    FailureCase{"NotNtsKe", [] { return NtsArguments("::1", 1, NotNtsKePort()); },
                                "the server does not speak NTS-KE"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- several servers, each its own key exchange ---

// Another chronyd serving NTS with the good certificate, naming no NTP
// server (so its own address is asked); its key-exchange port, made once
// for each `which`.
std::uint16_t GoodKePort(int which) {
  static std::optional<ChronydProcess> servers[3];
  static std::uint16_t ports[3] = {};
  if (!servers[which]) {
    ports[which] = UnusedTcpPort();
    servers[which].emplace(ChronydProcess::NtsServer(
        UnusedUdpPort("127.0.0.1"),
        {World().server.certificate, World().server.key, ports[which], ""}));
    if (!servers[which]->Start().ok)
      ports[which] = 0;
  }
  return ports[which];
}

// The key-exchange servers of a case, each a chronyd of its own.
enum class KeServer {
  kGood,       // the good certificate: a case's first, second and third are three chronyds
  kExpired,    // an expired certificate
  kOtherName,  // the first good chronyd at 127.0.0.1, which its certificate does not name
};

// Each server as the program is given it, with its key-exchange port.
std::vector<std::string> ServersOf(const std::vector<KeServer>& kinds) {
  std::vector<std::string> servers;
  int good = 0;
  for (const KeServer kind : kinds)
    servers.push_back(kind == KeServer::kGood      ? "[::1]:" + std::to_string(GoodKePort(good++))
                      : kind == KeServer::kExpired ? "[::1]:" + std::to_string(ExpiredKePort())
                                                   : "127.0.0.1:" + std::to_string(GoodKePort(0)));
  return servers;
}

// Each SERVER a key-exchange server of its own, given with its port: a
// server whose key exchange fails counts against the majority and is named.
struct SeveralCase {
  const char* name;
  std::vector<KeServer> servers;
  int status;
  const char* check_state;
};

class QueryNtsSeveralTest : public QueryNtsTest,
                            public testing::WithParamInterface<std::tuple<SeveralCase, Form>> {};

TEST_P(QueryNtsSeveralTest, CountsOnlyAuthenticatedTime) {
  const auto& [c, form] = GetParam();
  const std::vector<std::string> servers = ServersOf(c.servers);
  std::vector<std::string> verdicts;
  for (const KeServer kind : c.servers)
    verdicts.push_back(kind == KeServer::kGood ? "agrees" : "not authenticated");
  for (const std::string& server : servers)
    ASSERT_THAT(server, testing::Not(testing::EndsWith(":0"))) << "a server did not start";
  QStringList arguments = {"--query"};
  for (const std::string& server : servers)
    arguments << QString::fromStdString(server);
  arguments << "--nts"
            << "--nts-ca" << QString::fromStdString(World().ca.certificate) << "--requests"
            << "1";
  if (form == Form::kJson)
    arguments << "--json";
  if (form == Form::kCheck)
    arguments << "--check";
  const Ran ran = RunPendrake(arguments);
  ASSERT_FALSE(ran.out.empty()) << ran.err;

  // Every server left out is named with why, in every form.
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (verdicts[i] == "agrees") {
      EXPECT_THAT(ran.err, testing::Not(HasSubstr("pendrake: " + servers[i] + " ")));
    } else {
      EXPECT_THAT(ran.err, HasSubstr("pendrake: " + servers[i] +
                                     " not authenticated: NTS key "
                                     "exchange with " +
                                     servers[i] + " failed: "));
    }
  }

  if (form == Form::kCheck) {
    ASSERT_EQ(ran.out.size(), 1u);
    EXPECT_THAT(ran.out[0], testing::StartsWith(std::string("NTP ") + c.check_state + ": "));
    // Authenticated only where every server that agrees was, and some do.
    EXPECT_EQ(ran.out[0].find(", authenticated by NTS, ") != std::string::npos, c.status == 0)
        << ran.out[0];
    return;
  }
  EXPECT_EQ(ran.status, c.status) << ran.err;

  if (form == Form::kJson) {
    int summaries = 0;
    for (std::size_t k = 0; k + 1 < ran.out.size(); ++k) {
      const QJsonObject object =
          QJsonDocument::fromJson(QByteArray::fromStdString(ran.out[k])).object();
      if (!object.contains("nts"))
        continue;  // an exchange
      ++summaries;
      const auto at =
          std::find(servers.begin(), servers.end(), object["server"].toString().toStdString());
      ASSERT_NE(at, servers.end());
      const bool agrees = verdicts[static_cast<std::size_t>(at - servers.begin())] == "agrees";
      const QJsonObject nts = object["nts"].toObject();
      EXPECT_EQ(nts["server"].toString(), object["server"].toString());
      EXPECT_EQ(nts["authenticated"].toBool(), agrees);
      EXPECT_EQ(nts["failure"].isNull(), agrees);
    }
    EXPECT_EQ(summaries, static_cast<int>(servers.size()));
    const QJsonObject run =
        QJsonDocument::fromJson(QByteArray::fromStdString(ran.out.back())).object();
    const QJsonArray judged = run["servers"].toArray();
    ASSERT_EQ(judged.size(), static_cast<qsizetype>(servers.size()));
    for (std::size_t i = 0; i < servers.size(); ++i) {
      const QJsonObject server = judged[static_cast<qsizetype>(i)].toObject();
      EXPECT_EQ(server["verdict"].toString().toStdString(), verdicts[i]);
      EXPECT_EQ(server["authenticated"].toBool(), verdicts[i] == "agrees");
    }
    return;
  }

  // Plain: each server's verdict line says by whom its time was authenticated.
  ASSERT_GE(ran.out.size(), servers.size() + 1);
  const std::size_t first_verdict = ran.out.size() - servers.size() - 1;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const std::string& line = ran.out[first_verdict + i];
    if (verdicts[i] == "agrees") {
      EXPECT_THAT(line, testing::MatchesRegex("^\\[::1\\]:[0-9]+: dt .* s, agrees, authenticated "
                                              "by NTS, certificate CN=localhost$"));
      EXPECT_THAT(
          ran.out,
          testing::Contains(testing::EndsWith("; authenticated by NTS, certificate CN=localhost")));
    } else {
      EXPECT_THAT(line, testing::StartsWith(servers[i] + ": not authenticated: "));
      EXPECT_THAT(ran.out, testing::Contains(testing::StartsWith("server " + servers[i] +
                                                                 ": NTS key exchange with ")));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Chronyd, QueryNtsSeveralTest,
    testing::Combine(
        testing::Values(
            SeveralCase{
                "ThreeAuthenticated", {KeServer::kGood, KeServer::kGood, KeServer::kGood}, 0, "OK"},
            SeveralCase{"OneOfThreeExpired",
                        {KeServer::kGood, KeServer::kExpired, KeServer::kGood},
                        0,
                        "WARNING"},
            // Too few authenticated servers to agree: no majority.
            SeveralCase{"OneOfTwoExpired", {KeServer::kGood, KeServer::kExpired}, 8, "CRITICAL"},
            // No server authenticated at all: what failed is authentication.
            SeveralCase{
                "NoneAuthenticated", {KeServer::kExpired, KeServer::kOtherName}, 6, "CRITICAL"}),
        testing::Values(Form::kPlain, Form::kJson, Form::kCheck)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + FormName(std::get<1>(info.param));
    });

// Two key-exchange servers that name the same NTP server are one source of
// time: asked once and counted once, or one server could make a majority.
// In a network of the test's own, where localhost is 127.0.0.1 alone: it and
// ::1 are then two addresses of the one chronyd, whose exchanges both name
// the relay.
TEST_F(QueryNtsTest, KeyExchangesThatNameTheSameNtpServerCountOnce) {
  PENDRAKE_RUN_IN_PRIVATE_NETWORK("127.0.0.1 localhost\n");
  Relay relay(World().ntp_port, [](auto&, const auto&, const auto&) { return true; });
  ASSERT_TRUE(relay.bound());
  const std::string ke = std::to_string(World().ke_port);
  const std::string first = "[::1]:" + ke, second = "localhost:" + ke;
  const Ran ran = RunPendrake({"--query", QString::fromStdString(first),
                               QString::fromStdString(second), "--nts", "--nts-ca",
                               QString::fromStdString(World().ca.certificate), "--requests", "1"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_THAT(ran.err,
              HasSubstr("pendrake: " + second + " names the same NTP server as " + first +
                        " (127.0.0.2:" + std::to_string(World().ntp_port) + "); asked once"));
  EXPECT_EQ(relay.requests(), 1);
  ASSERT_FALSE(ran.out.empty());
  EXPECT_THAT(ran.out.back(), testing::EndsWith(" from 1 of 1 servers that agree"));
}

// --timeout with several servers: a key exchange still under way at the
// deadline is given up, and the servers ready meanwhile were not yet asked,
// since the sessions start together.
TEST_F(QueryNtsTest, TheDeadlineGivesUpAKeyExchangeUnderWay) {
  const std::string good = "[::1]:" + std::to_string(GoodKePort(0));
  const std::string silent = "[::1]:" + std::to_string(SilentKePort());
  const auto started = std::chrono::steady_clock::now();
  const Ran ran = RunPendrake(
      {"--query", QString::fromStdString(good), QString::fromStdString(silent), "--nts", "--nts-ca",
       QString::fromStdString(World().ca.certificate), "--check", "--timeout", "1"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "it waited for the key exchange";
  EXPECT_EQ(ran.status, 2) << ran.err;
  ASSERT_EQ(ran.out.size(), 1u);
  EXPECT_THAT(ran.out[0], testing::StartsWith("NTP CRITICAL: No majority, 0 of 2 servers agree"));
  EXPECT_THAT(ran.err, HasSubstr("pendrake: " + silent + " not asked: no key exchange with " +
                                 silent + " in time\n"));
  EXPECT_THAT(ran.err,
              HasSubstr("pendrake: " + good + " not asked: the run's time ran out before " + good +
                        " was asked\n"));
}

// --set --nts with several servers, in this process on a clock that reads
// the real time and only records a change: the clock is set once, from the
// authenticated servers that agree, without the warning about plain time.
TEST_F(QueryNtsTest, SetsTheClockFromTheAuthenticatedServersThatAgree) {
  const std::vector<std::string> servers =
      ServersOf({KeServer::kGood, KeServer::kExpired, KeServer::kGood});
  RealTimeRecordingClock clock;
  QueryOptions options;
  options.server = servers[0];
  options.more_servers = {servers[1], servers[2]};
  options.requests = 1;
  options.nts = true;
  options.nts_ca = World().ca.certificate;
  options.set = true;
  options.json = true;
  int argc = 1;
  char name[] = "query_tests";
  char* argv[] = {name, nullptr};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = RunQuery(options, argc, argv);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(status, 0) << err;
  EXPECT_THAT(err, testing::Not(HasSubstr(UnauthenticatedSetWarning())));
  EXPECT_THAT(err, HasSubstr("pendrake: " + servers[1] + " not authenticated: "));
  const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
  const QJsonObject summary = QJsonDocument::fromJson(QByteArray::fromStdString(last)).object();
  EXPECT_EQ(summary["agreeing"].toInt(), 2) << last;
  const QJsonObject clock_set = summary["clock_set"].toObject();
  EXPECT_TRUE(clock_set["set"].toBool()) << last;
  ASSERT_EQ(clock.changes.size(), 1u);
  // Minus the combined offset of the two, to the nanosecond.
  EXPECT_EQ(clock.changes[0].correction_ns,
            static_cast<std::int64_t>(clock_set["correction_ns"].toDouble()));
  EXPECT_NEAR(static_cast<double>(clock.changes[0].correction_ns),
              -summary["combined_dt_s"].toDouble() * 1e9, 1.0);
}

// Several servers with --nts: a majority of servers whose time was not
// authenticated never sets the clock, whatever else the verdict holds.
TEST(QueryNtsSetTest, SeveralServersSetOnlyFromAuthenticatedAgreement) {
  RealTimeRecordingClock clock;
  QueryOptions options;
  options.set = true;
  options.nts = true;
  AgreementVerdict verdict;
  verdict.servers.resize(2);
  for (ServerVerdict& server : verdict.servers)
    server.standing = ServerStanding::kAgrees;
  verdict.servers[0].authenticated = true;
  verdict.agreeing = 2;
  verdict.combined = CombinedOffset{};
  verdict.decision = ClockSettingDecision{};
  std::optional<QueryClockSet> clock_set;
  SetClockFromAgreement(
      options, verdict, 0, nullptr, [](const std::string&) {},
      [&](const QueryClockSet& c) { clock_set = c; });
  ASSERT_TRUE(clock_set);
  EXPECT_FALSE(clock_set->set);
  EXPECT_THAT(clock_set->reason, HasSubstr("not authenticated"));
  EXPECT_TRUE(clock.changes.empty());
}

// --- what a relay does to the replies ---

// A NAK answering `request` as a server makes one: its origin bits and
// Unique Identifier, stratum 0, "NTSN", no authenticator.
std::vector<std::uint8_t> NakFor(const std::vector<std::uint8_t>& request) {
  std::vector<std::uint8_t> nak(request.begin(), request.begin() + 48 + 36);
  std::fill(nak.begin(), nak.begin() + 48, 0);
  nak[0] = 0x24;
  std::copy_n("NTSN", 4, nak.begin() + 12);
  std::copy_n(request.begin() + 40, 8, nak.begin() + 24);
  return nak;
}

// RFC 8915 section 5.7: a NAK is unprotected; the real reply that follows it
// is taken, and no new key exchange is made.
TEST_F(QueryNtsTest, AForgedNakBeforeTheRealReplyDoesNotWin) {
  int naks = 0;
  Relay relay(World().ntp_port,
              [&](auto&, const std::vector<std::uint8_t>& request, const auto& send) {
                send(NakFor(request));
                ++naks;
                return true;
              });
  ASSERT_TRUE(relay.bound());
  QStringList arguments = NtsArguments("::1", 2);
  arguments << "--json";
  const Ran ran = RunPendrake(arguments);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(naks, 2);
  ASSERT_EQ(ran.out.size(), 3u);
  const QJsonObject summary =
      QJsonDocument::fromJson(QByteArray::fromStdString(ran.out[2])).object();
  EXPECT_TRUE(summary["authenticated"].toBool());
  EXPECT_EQ(summary["nts"].toObject()["key_exchanges"].toInt(), 1);
}

// Answers the first request with a NAK instead of the server's reply, and
// passes every later reply.
Relay::Alter NakInsteadOfTheFirstReply() {
  return [replies = 0](auto&, const std::vector<std::uint8_t>& request, const auto& send) mutable {
    if (++replies > 1)
      return true;
    send(NakFor(request));
    return false;
  };
}

// A NAK and no real reply in its period: one new key exchange, the request
// sent again with the new keys, and the session goes on.
TEST_F(QueryNtsTest, ANakWithoutTheRealReplyGetsNewKeysOnce) {
  Relay relay(World().ntp_port, NakInsteadOfTheFirstReply());
  ASSERT_TRUE(relay.bound());
  QStringList arguments = NtsArguments("::1", 2);
  arguments << "--json";
  const Ran ran = RunPendrake(arguments);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(relay.requests(), 3);
  ASSERT_EQ(ran.out.size(), 3u);
  const QJsonObject summary =
      QJsonDocument::fromJson(QByteArray::fromStdString(ran.out[2])).object();
  EXPECT_EQ(summary["replies"].toInt(), 2);
  EXPECT_TRUE(summary["authenticated"].toBool());
  EXPECT_EQ(summary["nts"].toObject()["key_exchanges"].toInt(), 2);
}

// With several servers, a NAK renews the keys of its own server alone, and
// that server still counts.
TEST_F(QueryNtsTest, ANakAmongSeveralServersRenewsThatServersKeysAlone) {
  Relay relay(World().ntp_port, NakInsteadOfTheFirstReply());
  ASSERT_TRUE(relay.bound());
  const std::string naked = "[::1]:" + std::to_string(World().ke_port);
  const std::vector<std::string> servers = {naked, "[::1]:" + std::to_string(GoodKePort(0)),
                                            "[::1]:" + std::to_string(GoodKePort(1))};
  QStringList arguments = {"--query"};
  for (const std::string& server : servers)
    arguments << QString::fromStdString(server);
  arguments << "--nts"
            << "--nts-ca" << QString::fromStdString(World().ca.certificate) << "--requests"
            << "2"
            << "--json";
  const Ran ran = RunPendrake(arguments);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(relay.requests(), 3);
  int summaries = 0;
  for (const std::string& line : ran.out) {
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    if (!object.contains("nts"))
      continue;
    ++summaries;
    const bool renewed = object["server"].toString().toStdString() == naked;
    EXPECT_EQ(object["nts"].toObject()["key_exchanges"].toInt(), renewed ? 2 : 1) << line;
    EXPECT_EQ(object["replies"].toInt(), 2) << line;
    EXPECT_TRUE(object["authenticated"].toBool()) << line;
  }
  EXPECT_EQ(summaries, 3);
  const QJsonObject run =
      QJsonDocument::fromJson(QByteArray::fromStdString(ran.out.back())).object();
  EXPECT_EQ(run["agreeing"].toInt(), 3);
}

// Every reply a NAK: the one new key exchange does not help, and the run
// says so.
TEST_F(QueryNtsTest, NaksWithoutEndAreNoAuthenticatedReply) {
  Relay relay(World().ntp_port,
              [&](auto&, const std::vector<std::uint8_t>& request, const auto& send) {
                send(NakFor(request));
                return false;
              });
  ASSERT_TRUE(relay.bound());
  const Ran ran = RunPendrake(NtsArguments("::1", 1));
  EXPECT_EQ(ran.status, 6) << ran.err;
  EXPECT_EQ(relay.requests(), 2) << "one request, and once more after one new key exchange";
  EXPECT_THAT(ran.err, HasSubstr("no authenticated reply"));
  EXPECT_THAT(ran.err, HasSubstr("NTSN"));
}

// A byte changed anywhere the authenticator covers: no row, and in the end
// no authenticated reply.
struct DamageCase {
  const char* name;
  std::function<std::size_t(std::size_t length)> byte;
};

class QueryNtsDamageTest : public QueryNtsTest, public testing::WithParamInterface<DamageCase> {};

TEST_P(QueryNtsDamageTest, ADamagedReplyMakesNoRow) {
  Relay relay(World().ntp_port, [&](std::vector<std::uint8_t>& reply, const auto&, const auto&) {
    reply[GetParam().byte(reply.size())] ^= 0x01;
    return true;
  });
  ASSERT_TRUE(relay.bound());
  const Ran ran = RunPendrake(NtsArguments("::1", 1));
  EXPECT_EQ(ran.status, 6) << ran.err;
  ASSERT_EQ(ran.out.size(), 2u);  // where it asked, and the summary: no row
  EXPECT_THAT(ran.out[1], testing::StartsWith("average dt 0.000 s over 0 of 1 requests"));
  EXPECT_THAT(ran.err, HasSubstr("no authenticated reply from 127.0.0.2:"));
  EXPECT_THAT(ran.err, HasSubstr("does not verify"));
}

INSTANTIATE_TEST_SUITE_P(
    Relay, QueryNtsDamageTest,
    testing::Values(DamageCase{"TransmitTimestamp", [](std::size_t) -> std::size_t { return 45; }},
                    DamageCase{"AuthenticatorTag",
                               [](std::size_t length) -> std::size_t { return length - 1; }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- a clock before the certificate ---

// A clock that reads before the certificate (a board without a battery in
// 1970, a clock days slow): the key exchange checks the chain and the name
// without dates, and the first authenticated reply's time judges them. Run in
// this process, on a fake clock that stands still.
struct EarlyClockCase {
  const char* name;
  std::int64_t days_slow;  // the clock's reading, before now; -1: 1970-01-01
  std::function<std::uint16_t()> ke_port;
  QueryEnd end;
  const char* failure;  // in the summary's NTS failure; empty: none
};

class QueryNtsEarlyClockTest : public QueryNtsTest,
                               public testing::WithParamInterface<EarlyClockCase> {};

// --set --nts from that board: the clock is set from authenticated time
// only, by the estimate, with no warning; an expired certificate sets nothing.
TEST_P(QueryNtsEarlyClockTest, JudgesTheDatesByTheServersAuthenticatedTime) {
  Relay relay(World().ntp_port, [](auto&, const auto&, const auto&) { return true; });
  ASSERT_TRUE(relay.bound());
  const std::uint16_t ke_port = GetParam().ke_port();
  FakeTimeService fake;
  PENDRAKE_START_TIME_SERVICE_OR_SKIP(fake, {});
  const std::int64_t reading =
      GetParam().days_slow < 0 ? 0 : std::time(nullptr) - GetParam().days_slow * kDay;
  FakeClock early_clock(
      static_cast<std::uint64_t>((kSecondsFrom1601To1970 + reading) * kTicksPerSecond));
  // May set the clock itself; clock_adjtime is a recorder.
  RoutedClock setter(early_clock, ClockChangeRoute{true, fake.bus()});
  const std::int64_t started = std::time(nullptr);
  int argc = 1;
  char name[] = "query_tests";
  char* argv[] = {name, nullptr};
  ConsoleLoop loop(argc, argv);
  int exchanges = 0;
  QueryOutput output{[](const SocketAddress&) {}, [&](const QueryExchange&) { ++exchanges; },
                     [](const std::string&) {}, [](int) {}};
  QueryOptions options;
  options.server = "::1";
  options.requests = 1;
  options.nts = true;
  options.nts_ca = World().ca.certificate;
  NtsStart nts(options, {SocketAddressOf("::1", ke_port)});
  std::optional<QuerySession> session;
  std::optional<QuerySummary> summary;
  std::string failed;
  nts.Start(
      [&](std::vector<SocketAddress> addresses) {
        session.emplace(loop, options, std::move(addresses), output);
        AfxSetMainWnd(&*session);
        session->Authenticate(nts);
        session->Start([&](const QuerySummary& s) { summary = s; });
      },
      [&](const std::string& reason) { failed = reason; });
  EXPECT_TRUE(PumpEventsUntil([&] { return summary.has_value() || !failed.empty(); }, 20s));
  AfxSetMainWnd(nullptr);
  ASSERT_TRUE(summary) << failed;
  EXPECT_EQ(exchanges, 1) << "the row is shown either way";
  EXPECT_EQ(summary->end, GetParam().end) << summary->nts->failure;
  ASSERT_TRUE(summary->nts);
  if (*GetParam().failure == '\0') {
    EXPECT_TRUE(summary->authenticated);
    EXPECT_EQ(summary->nts->failure, "");
  } else {
    EXPECT_FALSE(summary->authenticated);
    EXPECT_THAT(summary->nts->failure, HasSubstr(GetParam().failure));
    EXPECT_THAT(QueryEndReason(*summary, options.period), HasSubstr(GetParam().failure));
  }

  options.set = true;
  std::optional<QueryClockSet> clock_set;
  SetClockFromSummary(
      options, *summary, summary->end == QueryEnd::kAnswered ? 0 : static_cast<int>(summary->end),
      session->step_watch(),
      [](const std::string& warning) { ADD_FAILURE() << "warned with --nts: " << warning; },
      [&](const QueryClockSet& c) { clock_set = c; });
  EXPECT_TRUE(PumpEventsUntil([&] { return clock_set.has_value(); }, 20s));
  ASSERT_TRUE(clock_set);
  if (*GetParam().failure != '\0') {
    EXPECT_FALSE(clock_set->set);
    EXPECT_TRUE(StepRecorder::steps.empty()) << "set from time that was not authenticated";
    return;
  }
  EXPECT_TRUE(clock_set->set) << clock_set->reason;
  ASSERT_EQ(StepRecorder::steps.size(), 1u);
  ASSERT_TRUE(summary->decision);
  // From the early reading to the server's time, by the session's own
  // correction: the server read this machine's clock while the test ran.
  EXPECT_EQ(StepRecorder::steps[0], summary->decision->correction.correction_ns);
  const std::int64_t step_s = StepRecorder::steps[0] / 1'000'000'000;
  EXPECT_GE(step_s, started - reading - 1);
  EXPECT_LE(step_s, std::time(nullptr) - reading + 1);
}

// With --nts the clock is set only from authenticated replies: a summary
// whose replies were not authenticated is refused, whatever else it holds.
TEST(QueryNtsSetTest, PlainTimeNeverStandsInForAuthenticatedTime) {
  QueryOptions options;
  options.set = true;
  options.nts = true;
  QuerySummary summary;
  summary.decision = ClockSettingDecision{};
  summary.authenticated = false;
  EXPECT_THAT(ClockSetRefusal(options, summary), HasSubstr("not authenticated"));
  summary.authenticated = true;
  EXPECT_EQ(ClockSetRefusal(options, summary), "");
  options.nts = false;
  summary.authenticated = false;
  EXPECT_EQ(ClockSetRefusal(options, summary), "") << "plain time, with its warning";
}

INSTANTIATE_TEST_SUITE_P(
    Chronyd, QueryNtsEarlyClockTest,
    testing::Values(
        EarlyClockCase{"In1970", -1, [] { return World().ke_port; }, QueryEnd::kAnswered, ""},
        EarlyClockCase{"In1970ExpiredCertificate", -1, [] { return ExpiredKePort(); },
                       QueryEnd::kAuthenticationFailed, "the certificate CN=localhost expired at"},
        EarlyClockCase{"TwoHundredDaysSlow", 200, [] { return World().ke_port; },
                       QueryEnd::kAnswered, ""},
        // After the anchor, before the certificate's start (yesterday).
        EarlyClockCase{"TwoDaysSlow", 2, [] { return World().ke_port; }, QueryEnd::kAnswered, ""},
        EarlyClockCase{"TwoDaysSlowCertificateNotYetValid", 2, [] { return NotYetValidKePort(); },
                       QueryEnd::kAuthenticationFailed,
                       "the certificate CN=localhost is valid only from"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace pendrake
