// The terminal mode, `pendrake --query`, through the real binary against a
// real chronyd (and a scripted server) on loopback, on ports the system
// picks, as an ordinary user; the forms SERVER takes, a link-local address
// and names from /etc/hosts in a private network of the test's own; and the
// fall-back to a server's next address through the session itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ntp/ntp_anchor.h"
#include "ntp/ntp_time.h"
#include "ntp/text_forms.h"
#include "query/query_clock_set.h"
#include "query/query_main.h"
#include "query/query_report.h"
#include "query/query_session.h"
#include "sntp/clock_setting.h"
#include "sntp/reply_evaluation.h"
#include "system/console_loop.h"
#include "system/realtime_clock.h"
#include "tests/support/addresses.h"
#include "tests/support/chronyd_process.h"
#include "tests/support/event_pump.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_time_service.h"
#include "tests/support/plugin_output.h"
#include "tests/support/private_network.h"
#include "tests/support/query_form.h"
#include "tests/support/routed_clock.h"
#include "tests/support/test_ntp_server.h"
#include "tests/support/without_real_setter.h"

namespace pendrake {

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

struct Ran {
  int status = -1;
  std::vector<std::string> out;  // standard output, a line each
  std::string err;
  double seconds = 0;
};

std::vector<std::string> Lines(const QByteArray& bytes) {
  std::vector<std::string> lines;
  for (const QByteArray& line : bytes.split('\n'))
    if (!line.isEmpty())
      lines.push_back(line.toStdString());
  return lines;
}

// Runs the program with `arguments`, the test's event loop going on (a
// scripted server in this process answers from it). `on_output` is asked
// after each piece of standard output and may act on the process.
struct RunOptions {
  QString stdout_file;           // standard output goes to this file instead of the test
  QStringList wrapper;           // run the program under this command (its arguments before it)
  QStringList environment = {};  // "NAME=value" on top of the test's own
  std::function<bool()> interrupt_when = {};  // SIGINT to the program once this holds
};

Ran RunPendrake(const QStringList& arguments,
                const std::function<void(QProcess&, const QByteArray&)>& on_output = {},
                const RunOptions& run = {}) {
  QProcess process;
  if (!run.stdout_file.isEmpty())
    process.setStandardOutputFile(run.stdout_file);
  if (!run.environment.isEmpty())
    process.setEnvironment(QProcess::systemEnvironment() + run.environment);
  QByteArray out;
  QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] {
    out += process.readAllStandardOutput();
    if (on_output)
      on_output(process, out);
  });
  const auto started = std::chrono::steady_clock::now();
  if (run.wrapper.isEmpty())
    process.start(QStringLiteral(PENDRAKE_PROGRAM), arguments);
  else
    process.start(run.wrapper.front(),
                  run.wrapper.mid(1) + QStringList{QStringLiteral(PENDRAKE_PROGRAM)} + arguments);
  EXPECT_TRUE(process.waitForStarted(5000));
  if (run.interrupt_when) {
    EXPECT_TRUE(PumpEventsUntil(
        [&] { return process.state() == QProcess::NotRunning || run.interrupt_when(); }, 60s));
    if (process.state() != QProcess::NotRunning)
      ::kill(static_cast<pid_t>(process.processId()), SIGINT);
  }
  EXPECT_TRUE(PumpEventsUntil([&] { return process.state() == QProcess::NotRunning; }, 60s))
      << "the program did not end";
  out += process.readAllStandardOutput();
  Ran ran;
  ran.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  ran.out = Lines(out);
  ran.err = process.readAllStandardError().toStdString();
  ran.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return ran;
}

QStringList QueryArguments(const std::string& server, std::uint16_t port, int requests) {
  return {"--query",    QString::fromStdString(server), "--port", QString::number(port),
          "--requests", QString::number(requests)};
}

constexpr const char* kReplyLine =
    R"(^[0-9]+  TxT -?[0-9]+\.[0-9]{3} s  RxT -?[0-9]+\.[0-9]{3} s  Delay [0-9]+\.[0-9]{2} ms  )"
    R"(dt -?[0-9]+\.[0-9]{3} s  stratum 10  reference 127\.127\.1\.1$)";

struct ServerCase {
  const char* name;
  const char* chronyd;  // chronyd's loopback address
  const char* server;   // as the user types it
};

class QueryChronydTest : public testing::TestWithParam<ServerCase> {};

// Either family, by address or by name: a line saying which address, a
// line per reply as it comes, the average, status 0 and nothing on the
// standard error.
TEST_P(QueryChronydTest, MeasuresAndSaysWhereItAsked) {
  ChronydProcess chronyd =
      ChronydProcess::Local(GetParam().chronyd, UnusedUdpPort(GetParam().chronyd));
  PENDRAKE_START_CHRONYD_OR_SKIP(chronyd);
  const Ran ran = RunPendrake(QueryArguments(GetParam().server, chronyd.port(), 2));
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  ASSERT_EQ(ran.out.size(), 5u);
  EXPECT_EQ(ran.out[0], "server " + std::string(GetParam().server) + ", address " +
                            SocketAddressOf(GetParam().chronyd, chronyd.port()).ToText());
  EXPECT_THAT(ran.out[1], MatchesRegex(kReplyLine));
  EXPECT_THAT(ran.out[1], testing::StartsWith("1  TxT 0.000 s  RxT 0.000 s  "));
  EXPECT_THAT(ran.out[2], MatchesRegex(kReplyLine));
  // Two rows cannot show a tail: the estimate is the shortest legs, from one
  // row or both; they agree, and too few to fit a drift.
  EXPECT_THAT(ran.out[3], MatchesRegex(R"(^estimate dt -?0\.00[0-9] s, the shortest legs of )"
                                       R"((row [12]|rows 1 2); the rows agree; )"
                                       R"(at the burst's middle$)"));
  EXPECT_THAT(ran.out[4], MatchesRegex(R"(^average dt -?0\.00[0-9] s over 2 of 2 requests; )"
                                       R"(the server may be trusted$)"));
}

INSTANTIATE_TEST_SUITE_P(Table, QueryChronydTest,
                         testing::Values(ServerCase{"Ipv4", "127.0.0.1", "127.0.0.1"},
                                         ServerCase{"Ipv6", "::1", "::1"},
                                         ServerCase{"HostName", "127.0.0.1", "localhost"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- what SERVER may be ---

// /etc/hosts in a private network: names some or all of whose addresses are
// no server's.
constexpr const char* kPrivateHosts =
    "127.0.0.1 localhost\n"
    "0.0.0.0 partly.test\n"
    "127.0.0.1 partly.test\n"
    "0.0.0.0 refused.test\n"
    "224.0.0.1 refused.test\n"
    "fe80::1 linklocal.test\n";

struct AddressCase {
  const char* name;
  const char* chronyd;  // chronyd's address: "fe80::1%lo" only in a private network
  const char* server;   // as the user types it, but for the port
  bool port_in_server;  // the port follows SERVER after ':' instead of --port
  const char* printed;  // the address the program says it asks, without the port
  bool private_network = false;
};

class QueryAddressTest : public testing::TestWithParam<AddressCase> {};

// Each form a user may type reaches its server, and the line says where it asked.
TEST_P(QueryAddressTest, AsksTheAddressTypedAndSaysWhich) {
  const AddressCase& c = GetParam();
  if (c.private_network)
    PENDRAKE_RUN_IN_PRIVATE_NETWORK(kPrivateHosts);
  ChronydProcess chronyd = ChronydProcess::Local(c.chronyd, UnusedUdpPort(c.chronyd));
  PENDRAKE_START_CHRONYD_OR_SKIP(chronyd);
  const std::string port = std::to_string(chronyd.port());
  const std::string server = c.port_in_server ? std::string(c.server) + ":" + port : c.server;
  QStringList arguments = {"--query", QString::fromStdString(server), "--requests", "2"};
  if (!c.port_in_server)
    arguments << "--port" << QString::fromStdString(port);
  const Ran ran = RunPendrake(arguments);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  ASSERT_EQ(ran.out.size(), 5u);
  EXPECT_EQ(ran.out[0], "server " + server + ", address " + c.printed + ":" + port);
  EXPECT_THAT(ran.out[4], HasSubstr("over 2 of 2 requests; the server may be trusted"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueryAddressTest,
    testing::Values(
        // The form the program prints is one it reads.
        AddressCase{"BracketedIpv6", "::1", "[::1]", false, "[::1]"},
        AddressCase{"BracketedIpv6AndItsPort", "::1", "[::1]", true, "[::1]"},
        AddressCase{"Ipv4AndItsPort", "127.0.0.1", "127.0.0.1", true, "127.0.0.1"},
        // An IPv4 server by its v4-mapped address, over an IPv6 socket.
        AddressCase{"V4Mapped", "127.0.0.1", "::ffff:127.0.0.1", false, "[::ffff:127.0.0.1]"},
        // The link goes with the request and stays in what is printed.
        AddressCase{"LinkLocalOnItsLink", "fe80::1%lo", "fe80::1%lo", false, "[fe80::1%lo]", true},
        AddressCase{"LinkByIndexAndItsPort", "fe80::1%lo", "[fe80::1%1]", true, "[fe80::1%lo]",
                    true},
        // 0.0.0.0, which the name gives first, is passed over.
        AddressCase{"NameWithARefusedAddress", "127.0.0.1", "partly.test", false, "127.0.0.1",
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// A UDP socket on a loopback address that only listens, to show that
// nothing was sent to it.
class Listener {
 public:
  Listener(const std::string& address, std::uint16_t port) {
    sockaddr_in6 v6{};
    sockaddr_in v4{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    const bool is_v6 = ::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1;
    ::inet_pton(AF_INET, address.c_str(), &v4.sin_addr);
    fd_ = ::socket(is_v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bound_ = is_v6 ? ::bind(fd_, reinterpret_cast<const sockaddr*>(&v6), sizeof v6) == 0
                   : ::bind(fd_, reinterpret_cast<const sockaddr*>(&v4), sizeof v4) == 0;
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool bound() const { return bound_; }
  // Whether a datagram arrives within `wait`.
  bool Heard(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

struct RefusedCase {
  const char* name;
  const char* server;
  const char* error;  // the first line on the standard error
  bool private_network = false;
};

class QueryRefusedAddressTest : public testing::TestWithParam<RefusedCase> {};

// What is no server's address is refused with the reason, status 2, before
// anything is sent: listeners at --port on both loopback addresses (where
// 0.0.0.0 and :: would go) hear nothing.
TEST_P(QueryRefusedAddressTest, SaysWhyAndSendsNothing) {
  const RefusedCase& c = GetParam();
  if (c.private_network)
    PENDRAKE_RUN_IN_PRIVATE_NETWORK(kPrivateHosts);
  const std::uint16_t port = UnusedUdpPort("127.0.0.1");
  Listener v4("127.0.0.1", port);
  Listener v6("::1", port);
  ASSERT_TRUE(v4.bound() && v6.bound()) << "port " << port << " is taken";
  const Ran ran = RunPendrake({"--query", c.server, "--port", QString::number(port)});
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.err.substr(0, ran.err.find('\n')), c.error);
  EXPECT_TRUE(ran.out.empty());
  EXPECT_FALSE(v4.Heard(200ms));
  EXPECT_FALSE(v6.Heard(0ms));
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueryRefusedAddressTest,
    testing::Values(
        RefusedCase{"Unspecified", "0.0.0.0",
                    "pendrake: cannot ask '0.0.0.0': 0.0.0.0 is the unspecified address, which no "
                    "server has"},
        RefusedCase{
            "V6Unspecified",
            "::", "pendrake: cannot ask '::': :: is the unspecified address, which no server has"},
        RefusedCase{"Multicast", "224.0.0.1",
                    "pendrake: cannot ask '224.0.0.1': 224.0.0.1 is a multicast group, not one "
                    "server"},
        // The C library's short forms of 127.0.0.1.
        RefusedCase{"TwoParts", "127.1",
                    "pendrake: cannot read server '127.1': an IPv4 address is four decimal "
                    "numbers from 0 to 255, as in 192.0.2.1"},
        RefusedCase{"OneNumber", "2130706433",
                    "pendrake: cannot read server '2130706433': an IPv4 address is four decimal "
                    "numbers from 0 to 255, as in 192.0.2.1"},
        RefusedCase{"LinkLocalWithoutItsLink", "fe80::1",
                    "pendrake: cannot ask 'fe80::1': fe80::1 is link-local: name its link too, as "
                    "in fe80::1%eth0"},
        RefusedCase{"NoSuchLink", "fe80::1%pendrake9",
                    "pendrake: cannot ask 'fe80::1%pendrake9': this machine has no interface "
                    "'pendrake9'"},
        RefusedCase{"EveryAddressOfANameRefused", "refused.test",
                    "pendrake: cannot ask 'refused.test': 0.0.0.0 is the unspecified address, "
                    "which no server has; 224.0.0.1 is a multicast group, not one server",
                    true},
        RefusedCase{"LinkLocalNameWithoutItsLink", "linklocal.test",
                    "pendrake: cannot ask 'linklocal.test': fe80::1 is link-local: name its link "
                    "too, as in fe80::1%eth0",
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

NtpTimestamp TimestampOf(const QJsonObject& time) {
  const auto parsed = ParseNtpHex(time["ntp"].toString().toStdU16String());
  EXPECT_TRUE(std::holds_alternative<NtpTimestamp>(parsed));
  return std::holds_alternative<NtpTimestamp>(parsed) ? std::get<NtpTimestamp>(parsed)
                                                      : NtpTimestamp{};
}

// Every exchange's fields agree with each other and with the row the plain
// output prints for them; the summary with the exchanges.
TEST(QueryJsonTest, EachExchangeAndTheSummaryReadBack) {
  ChronydProcess chronyd = ChronydProcess::Local("127.0.0.1", UnusedUdpPort("127.0.0.1"));
  PENDRAKE_START_CHRONYD_OR_SKIP(chronyd);
  QStringList arguments = QueryArguments("127.0.0.1", chronyd.port(), 2);
  arguments << "--json";
  const Ran ran = RunPendrake(arguments);
  EXPECT_EQ(ran.status, 0) << ran.err;
  ASSERT_EQ(ran.out.size(), 3u);

  const FILETIME now = GetSystemTimeAsFileTime();
  double sum = 0;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(ran.out[static_cast<std::size_t>(i)]);
    const QJsonObject e =
        QJsonDocument::fromJson(QByteArray::fromStdString(ran.out[static_cast<std::size_t>(i)]))
            .object();
    EXPECT_EQ(e["exchange"].toInt(), i + 1);
    EXPECT_EQ(e["address"].toString(), "127.0.0.1");
    NtpTimestamp t[4];
    const char* names[4] = {"t1", "t2", "t3", "t4"};
    for (int k = 0; k < 4; ++k) {
      const QJsonObject time = e[names[k]].toObject();
      t[k] = TimestampOf(time);
      EXPECT_EQ(time["utc"].toString().toStdString(), FormatRfc3339(t[k], now)) << names[k];
    }
    const double delay = e["delay_s"].toDouble();
    const double dt = e["dt_s"].toDouble();
    EXPECT_NEAR(delay, NtpDiffSeconds(t[3], t[0]), 1e-9);
    EXPECT_NEAR(dt, ClockDifference(t[0], t[1], t[2], t[3]), 1e-9);
    const ResultCells cells =
        FormatResultCells(e["txt_s"].toDouble(), e["rxt_s"].toDouble(), delay, dt);
    const QJsonObject row = e["row"].toObject();
    EXPECT_EQ(row["txt"].toString().toStdString(), cells.txt);
    EXPECT_EQ(row["rxt"].toString().toStdString(), cells.rxt);
    EXPECT_EQ(row["delay_ms"].toString().toStdString(), cells.delay_ms);
    EXPECT_EQ(row["dt"].toString().toStdString(), cells.dt);
    EXPECT_EQ(e["stratum"].toInt(), 10);
    EXPECT_EQ(e["reference_id"].toString(), "127.127.1.1");
    EXPECT_EQ(e["leap"].toInt(), 0);
    EXPECT_THAT(e["t1_source"].toString().toStdString(), testing::AnyOf("kernel", "clock"));
    EXPECT_THAT(e["t4_source"].toString().toStdString(), testing::AnyOf("kernel", "clock"));
    sum += dt;
  }
  const QJsonObject s = QJsonDocument::fromJson(QByteArray::fromStdString(ran.out[2])).object();
  EXPECT_EQ(s["server"].toString(), "127.0.0.1");
  EXPECT_EQ(s["address"].toString(), "127.0.0.1");
  EXPECT_EQ(s["port"].toInt(), chronyd.port());
  EXPECT_EQ(s["requests"].toInt(), 2);
  EXPECT_EQ(s["replies"].toInt(), 2);
  EXPECT_NEAR(s["average_dt_s"].toDouble(), sum / 2, 1e-12);
  // The estimate beside the average, with the rows it rests on.
  EXPECT_TRUE(s["estimate_dt_s"].isDouble());
  EXPECT_FALSE(s["estimate_rule"].toString().isEmpty());
  EXPECT_FALSE(s["estimate_rows"].toArray().isEmpty());
  // Rows from one chronyd agree, and a short session carries no drift.
  EXPECT_EQ(s["estimate_consistent"].toBool(false), true);
  EXPECT_TRUE(s["estimate_contradicting_rows"].toArray().isEmpty());
  EXPECT_TRUE(s["estimate_dropped_rows"].isArray());
  EXPECT_EQ(s["estimate_carried"].toBool(true), false);
  EXPECT_TRUE(s["estimate_drift_ppm"].isDouble());
  EXPECT_TRUE(s["trusted"].toBool());
  EXPECT_TRUE(s["distrust"].isNull());
  EXPECT_EQ(s["end"].toString(), "answered");
}

// A line per reply in the table's own forms: as the dialog's rows read.
TEST(QueryReportTest, APlainLineHoldsTheTablesCells) {
  QueryExchange e;
  e.index = 2;
  e.outcome.row = ResultRow{2.045, 2.045, 0.020, 1.5};
  e.outcome.header = NtpHeader{};
  e.outcome.header->stratum = 2;
  e.outcome.header->reference_id = {192, 168, 0, 1};
  EXPECT_EQ(PlainExchangeLine(e),
            "2  TxT 2.045 s  RxT 2.045 s  Delay 20.00 ms  dt 1.500 s  stratum 2  reference "
            "192.168.0.1");
}

struct FailureCase {
  const char* name;
  std::vector<const char*> arguments;
  int status;
  const char* error;  // the first line on the standard error
};

class QueryFailureTest : public testing::TestWithParam<FailureCase> {};

// What cannot run says why in one line and ends with its status.
TEST_P(QueryFailureTest, SaysWhyAndEndsWithItsStatus) {
  QStringList arguments;
  for (const char* argument : GetParam().arguments)
    arguments << argument;
  const Ran ran = RunPendrake(arguments);
  EXPECT_EQ(ran.status, GetParam().status);
  EXPECT_EQ(ran.err.substr(0, ran.err.find('\n')), GetParam().error);
  EXPECT_TRUE(ran.out.empty());
}

// A name that resolves to nothing is a usage error naming it, with the
// resolver's reason. In a network of the test's own, so that the lookup
// reaches no DNS server: there the resolver's reason is that none answered.
TEST(QueryNameTest, ANameWithoutAnAddressSaysSoAndEndsWithStatusTwo) {
  PENDRAKE_RUN_IN_PRIVATE_NETWORK(kPrivateHosts);
  const Ran ran = RunPendrake({"--query", "pendrake-no-such-host.invalid"});
  EXPECT_EQ(ran.status, 2);
  EXPECT_THAT(ran.err, testing::StartsWith("pendrake: cannot resolve "
                                           "'pendrake-no-such-host.invalid': "));
  EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
  EXPECT_TRUE(ran.out.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueryFailureTest,
    testing::Values(
        FailureCase{"NoServer", {"--query"}, 2, "pendrake: option '--query' requires an argument"},
        // Without --query the options are not the terminal mode's.
        FailureCase{"JsonWithoutQuery",
                    {"--json"},
                    2,
                    "pendrake: option '--json' belongs to the terminal mode: give --query SERVER "
                    "too"},
        FailureCase{"EmptyServer",
                    {"--query="},
                    2,
                    "pendrake: option '--query' requires a server name or address"},
        FailureCase{"NoRequestCount",
                    {"--query", "127.0.0.1", "--requests"},
                    2,
                    "pendrake: option '--requests' requires an argument"},
        FailureCase{"NoRequests",
                    {"--query", "127.0.0.1", "--requests", "0"},
                    2,
                    "pendrake: option '--requests' takes a whole number from 1 to 10, not '0'"},
        FailureCase{"TooManyRequests",
                    {"--query", "127.0.0.1", "--requests=11"},
                    2,
                    "pendrake: option '--requests' takes a whole number from 1 to 10, not '11'"},
        FailureCase{"RequestsInWords",
                    {"--query", "127.0.0.1", "--requests", "two"},
                    2,
                    "pendrake: option '--requests' takes a whole number from 1 to 10, not 'two'"},
        FailureCase{"PeriodTooShort",
                    {"--query", "127.0.0.1", "--period", "1"},
                    2,
                    "pendrake: option '--period' takes a whole number from 2 to 10, not '1'"},
        FailureCase{"PeriodTooLong",
                    {"--query", "127.0.0.1", "--period", "11"},
                    2,
                    "pendrake: option '--period' takes a whole number from 2 to 10, not '11'"},
        FailureCase{"PortZero",
                    {"--query", "127.0.0.1", "--port", "0"},
                    2,
                    "pendrake: option '--port' takes a whole number from 1 to 65535, not '0'"},
        FailureCase{"PortTooHigh",
                    {"--query", "127.0.0.1", "--port", "65536"},
                    2,
                    "pendrake: option '--port' takes a whole number from 1 to 65535, not '65536'"},
        FailureCase{"JsonWithAValue",
                    {"--query", "127.0.0.1", "--json=yes"},
                    2,
                    "pendrake: option '--json' doesn't allow an argument"},
        FailureCase{"PortTwice",
                    {"--query", "[::1]:123", "--port", "123"},
                    2,
                    "pendrake: the port is given twice, in '[::1]:123' and by --port; give it "
                    "once"},
        FailureCase{"UnknownOption",
                    {"--query", "127.0.0.1", "--sync"},
                    2,
                    "pendrake: unrecognized option '--sync'"}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that never answers: the session ends a period after the request
// with "No NTP-ack!", status 1.
TEST(QueryServerTest, ASilentServerEndsWithStatusOneAfterThePeriod) {
  const std::uint16_t port = UnusedUdpPort("127.0.0.1");
  const Ran ran = RunPendrake(QueryArguments("127.0.0.1", port, 1));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "pendrake: no reply from 127.0.0.1:" + std::to_string(port) +
                         " within 2 s (No NTP-ack!)\n");
  EXPECT_GE(ran.seconds, 2.0);
  ASSERT_EQ(ran.out.size(), 2u);
  EXPECT_EQ(ran.out[1], "average dt 0.000 s over 0 of 1 requests");
}

// A server that says its clock is not synchronised: rows and the average all
// the same, status 3 and the reason.
TEST(QueryServerTest, AServerThatDoesNotKnowTheTimeEndsWithStatusThree) {
  TestNtpServer server;
  PENDRAKE_START_NTP_SERVER_OR_SKIP(server);
  server.default_answer = NtpAnswer{.first_byte = 0xE4};  // leap indicator 3
  const Ran ran = RunPendrake(QueryArguments("127.0.0.1", server.port(), 2));
  EXPECT_EQ(ran.status, 3);
  EXPECT_EQ(ran.err,
            "pendrake: The server says its clock is not synchronised; use another server.\n");
  ASSERT_EQ(ran.out.size(), 5u);
  EXPECT_THAT(ran.out[4], HasSubstr("over 2 of 2 requests; the server does not know the time"));
}

// How a session ended, for scripts and monitoring: the exit status, the
// summary's verdict and one reason on the standard error, the same in the
// plain and the JSON forms. Status 0 only where the replies could set a clock
// by the dialog's own rules.
struct StatusCase {
  const char* name;
  NtpAnswer answer;
  int status;
  const char* verdict;  // the plain summary's end; empty: none
  std::string reason;   // the standard error's one line, without "pendrake: "; empty: none
  const char* end;      // the JSON summary's "end"
};

void PrintTo(const StatusCase& c, std::ostream* out) {
  *out << c.name;
}

// A server whose clock reads `seconds` since 1970, whatever the local clock says.
double OffsetToUnixTime(double seconds) {
  return seconds - static_cast<double>(std::time(nullptr));
}

class QueryStatusTest : public testing::TestWithParam<std::tuple<StatusCase, bool>> {};

TEST_P(QueryStatusTest, EndsWithAnHonestStatus) {
  const auto& [c, json] = GetParam();
  TestNtpServer server;
  PENDRAKE_START_NTP_SERVER_OR_SKIP(server);
  server.default_answer = c.answer;
  QStringList arguments = QueryArguments("127.0.0.1", server.port(), 1);
  if (json)
    arguments << "--json";
  const Ran ran = RunPendrake(arguments);
  EXPECT_EQ(ran.status, c.status);
  std::string reason = c.reason;
  if (reason == "no reply")
    reason =
        "no reply from 127.0.0.1:" + std::to_string(server.port()) + " within 2 s (No NTP-ack!)";
  EXPECT_EQ(ran.err, reason.empty() ? "" : "pendrake: " + reason + "\n");
  ASSERT_FALSE(ran.out.empty());
  if (json) {
    const QJsonObject summary =
        QJsonDocument::fromJson(QByteArray::fromStdString(ran.out.back())).object();
    EXPECT_EQ(summary["end"].toString().toStdString(), c.end);
    EXPECT_EQ(summary["trusted"].toBool(), c.status == 0);
    if (c.status == 3) {
      EXPECT_EQ(summary["refusal"].toString().toStdString(), c.reason);
    }
  } else if (*c.verdict != 0) {
    EXPECT_THAT(ran.out.back(), testing::EndsWith(std::string("requests; ") + c.verdict));
  } else {
    EXPECT_THAT(ran.out.back(), testing::EndsWith(" requests"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueryStatusTest,
    testing::Combine(
        testing::Values(
            StatusCase{"Trusted", NtpAnswer{}, 0, "the server may be trusted", "", "answered"},
            StatusCase{"AYearBehind", NtpAnswer{.clock_offset = -365.0 * 86'400}, 3,
                       "the server's time lies before 2026-06-04", TargetBeforeAnchorText(),
                       "untrusted"},
            StatusCase{"In1971", NtpAnswer{.clock_offset = OffsetToUnixTime(31'536'000)}, 3,
                       "the server's time lies before 2026-06-04", TargetBeforeAnchorText(),
                       "untrusted"},
            StatusCase{"Unsynchronised", NtpAnswer{.first_byte = 0xE4}, 3,
                       "the server does not know the time",
                       "The server says its clock is not synchronised; use another server.",
                       "untrusted"},
            StatusCase{"NoReply", Silent(), 1, "", "no reply", "no reply"}),
        testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "Json" : "Plain");
    });

// A server whose time jumps 0.2 s between two replies gives rows that no
// single offset fits: the estimate says so and names them, and the replies
// may not set a clock, for the same reason the dialog's Auto Sync gives.
TEST(QueryServerTest, RowsThatContradictEachOtherEndWithStatusThree) {
  TestNtpServer server;
  PENDRAKE_START_NTP_SERVER_OR_SKIP(server);
  for (const bool json : {false, true}) {
    server.Plan({WithOffset(0), WithOffset(0.2)});
    QStringList arguments = QueryArguments("127.0.0.1", server.port(), 2);
    if (json)
      arguments << "--json";
    const Ran ran = RunPendrake(arguments);
    EXPECT_EQ(ran.status, 3) << json;
    EXPECT_EQ(ran.err, "pendrake: " + RowsContradictText({1, 2}) + "\n") << json;
    ASSERT_GE(ran.out.size(), 2u);
    if (!json) {
      EXPECT_THAT(ran.out[ran.out.size() - 2],
                  HasSubstr("; rows 1 and 2 contradict each other; at the burst's middle"));
      EXPECT_THAT(ran.out.back(), testing::EndsWith("; the rows contradict each other"));
      continue;
    }
    const QJsonObject s =
        QJsonDocument::fromJson(QByteArray::fromStdString(ran.out.back())).object();
    EXPECT_EQ(s["estimate_consistent"].toBool(true), false);
    EXPECT_EQ(s["estimate_contradicting_rows"].toArray(), (QJsonArray{1, 2}));
    EXPECT_EQ(s["estimate_rule"].toString(), "median");
    EXPECT_EQ(s["refusal"].toString().toStdString(), RowsContradictText({1, 2}));
  }
}

// Results that cannot be written are no success, whatever the server said.
TEST(QueryServerTest, ResultsLostOnTheWayEndWithStatusFive) {
  TestNtpServer server;
  PENDRAKE_START_NTP_SERVER_OR_SKIP(server);
  for (const bool json : {false, true}) {
    QStringList arguments = QueryArguments("127.0.0.1", server.port(), 1);
    if (json)
      arguments << "--json";
    const Ran ran = RunPendrake(arguments, {}, {.stdout_file = "/dev/full", .wrapper = {}});
    EXPECT_EQ(ran.status, 5) << json;
    EXPECT_EQ(ran.err, "pendrake: cannot write the results: No space left on device\n") << json;
  }
}

// --metrics writes Prometheus's text beside the usual output, replaced whole:
// up 1 with the offset after a reply, up 0 and no offset after none; a file
// that cannot be written is status 5 and its reason.
TEST(QueryServerTest, WritesTheMetricsFileOrSaysWhyNot) {
  TestNtpServer server;
  PENDRAKE_START_NTP_SERVER_OR_SKIP(server);
  const QTemporaryDir folder;
  const QString file = folder.filePath("pendrake.prom");
  const auto read = [&] {
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll().toStdString() : std::string();
  };
  QStringList arguments = QueryArguments("127.0.0.1", server.port(), 1);
  arguments << "--metrics" << file;
  Ran ran = RunPendrake(arguments);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_THAT(read(), HasSubstr("\npendrake_ntp_up{server=\"127.0.0.1\",address=\"127.0.0.1:" +
                                std::to_string(server.port()) + "\"} 1\n"));
  EXPECT_THAT(read(), HasSubstr("\npendrake_ntp_offset_seconds{"));

  server.default_answer = Silent();
  ran = RunPendrake(arguments);
  EXPECT_EQ(ran.status, 1);
  EXPECT_THAT(read(), HasSubstr("} 0\n"));
  EXPECT_THAT(read(), Not(HasSubstr("pendrake_ntp_offset_seconds")));
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
      << "a temporary file was left";

  server.default_answer = NtpAnswer{};
  arguments.last() = folder.filePath("no-such-folder/pendrake.prom");
  ran = RunPendrake(arguments);
  EXPECT_EQ(ran.status, 5);
  EXPECT_THAT(ran.err, HasSubstr("No such file or directory"));
}

// A request that cannot leave (here: no network at all, in a namespace of
// its own) is said at once with its cause, not as a reply missed a period later.
TEST(QueryServerTest, ARequestThatCannotLeaveIsSaidAtOnce) {
  const Ran probe =
      RunPendrake({"--version"}, {}, {.stdout_file = {}, .wrapper = {"unshare", "-rn"}});
  if (probe.status != 0)
    GTEST_SKIP() << "no network namespace of our own here (unshare -rn): " << probe.err;
  const Ran ran = RunPendrake(QueryArguments("127.0.0.1", 4123, 2), {},
                              {.stdout_file = {}, .wrapper = {"unshare", "-rn"}});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "pendrake: cannot send to 127.0.0.1:4123: Network is unreachable\n");
  EXPECT_LT(ran.seconds, 1.5) << "it waited for the period";
}

// Ctrl+C (SIGINT) and SIGTERM end the session at once with what it has
// measured, each with the shell's status for it.
struct SignalCase {
  const char* name;
  int signal;
  int status;
  const char* word;
};

class QuerySignalTest : public testing::TestWithParam<SignalCase> {};

TEST_P(QuerySignalTest, EndsWithWhatWasMeasured) {
  ChronydProcess chronyd = ChronydProcess::Local("127.0.0.1", UnusedUdpPort("127.0.0.1"));
  PENDRAKE_START_CHRONYD_OR_SKIP(chronyd);
  QStringList arguments = QueryArguments("127.0.0.1", chronyd.port(), 3);
  arguments << "--period"
            << "10";
  bool interrupted = false;
  const Ran ran = RunPendrake(arguments, [&](QProcess& process, const QByteArray& out) {
    if (!interrupted && Lines(out).size() >= 2) {
      interrupted = true;
      ::kill(static_cast<pid_t>(process.processId()), GetParam().signal);
    }
  });
  EXPECT_TRUE(interrupted);
  EXPECT_EQ(ran.status, GetParam().status);
  EXPECT_EQ(ran.err, "pendrake: " + std::string(GetParam().word) + "; 1 of 3 requests answered\n");
  ASSERT_EQ(ran.out.size(), 4u);
  // One row: the estimate is its dt.
  const std::string& row = ran.out[1];
  const std::size_t at = row.find("  dt ") + 5;
  EXPECT_EQ(ran.out[2], "estimate dt " + row.substr(at, row.find(" s", at) - at) +
                            " s, the plain average of row 1; the rows agree; at the burst's "
                            "middle");
  EXPECT_THAT(ran.out[3], HasSubstr("over 1 of 3 requests"));
  EXPECT_LT(ran.seconds, 9.0) << "it waited for the period";
}

INSTANTIATE_TEST_SUITE_P(Signals, QuerySignalTest,
                         testing::Values(SignalCase{"CtrlC", SIGINT, 130, "interrupted"},
                                         SignalCase{"Term", SIGTERM, 143, "terminated"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server's first address that does not answer the first request is left
// for the next: the user is told, and the session runs there.
TEST(QuerySessionTest, AnAddressThatDoesNotAnswerIsLeftForTheNext) {
  ChronydProcess chronyd = ChronydProcess::Local("127.0.0.1", UnusedUdpPort("127.0.0.1"));
  PENDRAKE_START_CHRONYD_OR_SKIP(chronyd);
  const SocketAddress silent = SocketAddressOf("127.0.0.1", UnusedUdpPort("127.0.0.1"));
  const SocketAddress answering = SocketAddressOf("127.0.0.1", chronyd.port());
  int argc = 1;
  char name[] = "query_tests";
  char* argv[] = {name, nullptr};
  ConsoleLoop loop(argc, argv);
  std::vector<SocketAddress> tried;
  std::vector<std::string> notes;
  int exchanges = 0;
  QueryOutput output{[&](const SocketAddress& a) { tried.push_back(a); },
                     [&](const QueryExchange&) { ++exchanges; },
                     [&](const std::string& note) { notes.push_back(note); }, [](int) {}};
  QueryOptions options;
  options.server = "two-addresses";
  options.requests = 1;
  QuerySession session(loop, options, {silent, answering}, output);
  AfxSetMainWnd(&session);
  std::optional<QuerySummary> summary;
  session.Start([&](const QuerySummary& s) { summary = s; });
  EXPECT_TRUE(PumpEventsUntil([&] { return summary.has_value(); }, 10s));
  AfxSetMainWnd(nullptr);

  EXPECT_EQ(tried, (std::vector<SocketAddress>{silent, answering}));
  EXPECT_EQ(notes, (std::vector<std::string>{"no answer from " + silent.ToText() + ", trying " +
                                             answering.ToText()}));
  EXPECT_EQ(exchanges, 1);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->end, QueryEnd::kAnswered);
  EXPECT_EQ(summary->address, answering);
}

// A clock set back during an exchange (a reply that arrived before its
// request left) makes the rows useless for setting a clock: status 4 and why.
TEST(QuerySessionTest, AClockSetDuringTheSessionEndsWithStatusFour) {
  FakeClock clock(NtpAnchor::kFileTime + 86'400ull * kTicksPerSecond);
  TestNtpServer server("127.0.0.1", &clock);
  PENDRAKE_START_NTP_SERVER_OR_SKIP(server);
  server.default_answer = NtpAnswer{.client_clock_jump = -0.001};
  int argc = 1;
  char name[] = "query_tests";
  char* argv[] = {name, nullptr};
  ConsoleLoop loop(argc, argv);
  QueryOutput output{[](const SocketAddress&) {}, [](const QueryExchange&) {},
                     [](const std::string&) {}, [](int) {}};
  QueryOptions options;
  options.server = "127.0.0.1";
  options.requests = 1;
  QuerySession session(loop, options, {SocketAddressOf("127.0.0.1", server.port())}, output);
  AfxSetMainWnd(&session);
  std::optional<QuerySummary> summary;
  session.Start([&](const QuerySummary& s) { summary = s; });
  EXPECT_TRUE(PumpEventsUntil([&] { return summary.has_value(); }, 10s));
  AfxSetMainWnd(nullptr);

  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->end, QueryEnd::kClockStepped);
  EXPECT_EQ(QueryEndReason(*summary, options.period),
            ClockRefusalText({ClockRefusal::kClockStepped}));
  // The row's dt is the four timestamps' own, half the millisecond the clock
  // went back, not half a second.
  EXPECT_NEAR(summary->average, -0.0005, 1e-6);
}

// --- --set ---

// How a test runs the program with --set: its system bus is the fake's, and
// it cannot reach a real setter (tests/support/without_real_setter.h).
RunOptions WithoutARealSetter(const FakeTimeService& fake) {
  RunOptions run;
  run.environment << "DBUS_SYSTEM_BUS_ADDRESS=" + QString::fromStdString(fake.bus().address);
  for (const std::string& argument : WithoutARealSetterWrapper())
    run.wrapper << QString::fromStdString(argument);
  return run;
}

#define PENDRAKE_CHECK_NO_REAL_SETTER_OR_SKIP(run)                                            \
  do {                                                                                        \
    const Ran probe = RunPendrake({"--version"}, {}, run);                                    \
    if (probe.status != 0)                                                                    \
      GTEST_SKIP() << "cannot run the program without CAP_SYS_TIME and the system bus here: " \
                   << probe.err;                                                              \
  } while (false)

QJsonObject JsonOf(const std::string& line) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
}

// What a --set session did, and what was asked of the time service.
struct SetCase {
  const char* name;
  NtpAnswer server;
  FakeTimeServiceAnswer service;
  bool service_on_the_bus;
  std::vector<const char*> arguments;  // beside --query, --port, --requests 2, --json, --set
  int status;
  bool warned;          // the clock was to be set: the warning, then the time service asked
  std::string reason;   // the standard error's line after the warning (the session's without)
  const char* refusal;  // the summary's clock_set.reason; null: set
};

void PrintTo(const SetCase& c, std::ostream* out) {
  *out << c.name;
}

class QuerySetTest : public testing::TestWithParam<SetCase> {};

// The clock is set only after a session that ends with status 0, by the
// estimate the summary prints, through the time service for a process
// without CAP_SYS_TIME; the summary says whether and by how much, and a
// clock not set is status 7 and its reason.
TEST_P(QuerySetTest, SetsTheEstimateOnlyAfterAGoodSession) {
  const SetCase& c = GetParam();
  FakeTimeService fake;
  if (c.service_on_the_bus)
    PENDRAKE_START_TIME_SERVICE_OR_SKIP(fake, c.service);
  else
    PENDRAKE_START_TIME_SERVICE_BUS_OR_SKIP(fake);
  const RunOptions run = WithoutARealSetter(fake);
  PENDRAKE_CHECK_NO_REAL_SETTER_OR_SKIP(run);
  TestNtpServer server;
  PENDRAKE_START_NTP_SERVER_OR_SKIP(server);
  server.default_answer = c.server;
  QStringList arguments = QueryArguments("127.0.0.1", server.port(), 2);
  arguments << "--json"
            << "--set";
  for (const char* argument : c.arguments)
    arguments << argument;
  const Ran ran = RunPendrake(arguments, {}, run);

  EXPECT_EQ(ran.status, c.status) << ran.err;
  std::string err;
  if (c.warned)
    err = "pendrake: " + UnauthenticatedSetWarning() + "\n";
  if (!c.reason.empty())
    err += "pendrake: " + c.reason + "\n";
  EXPECT_EQ(ran.err, err);

  ASSERT_FALSE(ran.out.empty());
  const QJsonObject summary = JsonOf(ran.out.back());
  const QJsonObject clock_set = summary["clock_set"].toObject();
  ASSERT_FALSE(clock_set.isEmpty()) << ran.out.back();
  EXPECT_EQ(clock_set["set"].toBool(), c.refusal == nullptr);
  EXPECT_EQ(clock_set["route"].toString(), c.warned ? "timedated" : "");
  EXPECT_EQ(clock_set["reason"].toString().toStdString(), c.refusal != nullptr ? c.refusal : "");
  EXPECT_EQ(summary["end"].toString() == "clock not set", c.status == 7);

  const std::vector<TimeServiceCall> calls = fake.Calls();
  ASSERT_EQ(calls.size(), c.warned && c.service_on_the_bus ? 1u : 0u);
  if (calls.empty())
    return;
  // The amount is minus the printed estimate, to the nanosecond, and goes to
  // the service to the microsecond, relative.
  const double estimate = summary["estimate_dt_s"].toDouble();
  const auto correction_ns = static_cast<std::int64_t>(clock_set["correction_ns"].toDouble());
  EXPECT_NEAR(static_cast<double>(correction_ns), -estimate * 1e9, 1.0);
  EXPECT_NEAR(static_cast<double>(correction_ns), 0.25e9, 0.01e9);
  EXPECT_EQ(calls[0].usec, (correction_ns + 500) / 1000);
  EXPECT_TRUE(calls[0].relative);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuerySetTest,
    testing::Values(
        SetCase{"Set", NtpAnswer{.clock_offset = 0.25}, {}, true, {}, 0, true, "", nullptr},
        SetCase{"AutomaticSyncOn",
                NtpAnswer{.clock_offset = 0.25},
                {.automatic_sync = true},
                true,
                {},
                7,
                true,
                ClockRefusalText({ClockRefusal::kAutomaticSync}),
                "Automatic time synchronisation is on; turn it off with \"timedatectl set-ntp "
                "false\"."},
        SetCase{"PolkitRefused",
                NtpAnswer{.clock_offset = 0.25},
                {.polkit = "deny"},
                true,
                {},
                7,
                true,
                ClockRefusalText({ClockRefusal::kNotAuthorised}),
                "Authorisation to set the clock was refused or cancelled."},
        SetCase{"NoTimeService",
                NtpAnswer{.clock_offset = 0.25},
                {},
                false,
                {},
                7,
                true,
                ClockRefusalText({ClockRefusal::kNoTimeService}),
                "No time service (systemd-timedated) was found on the system bus; only root can "
                "set the clock without one."},
        // Sessions that do not end with status 0 ask no one.
        SetCase{"UnsynchronisedServer",
                NtpAnswer{.first_byte = 0xE4},
                {},
                true,
                {},
                3,
                false,
                "The server says its clock is not synchronised; use another server.",
                "The server says its clock is not synchronised; use another server."},
        SetCase{"ServerBefore2026",
                NtpAnswer{.clock_offset = -365.0 * 86'400},
                {},
                true,
                {},
                3,
                false,
                TargetBeforeAnchorText(),
                "The server's time lies before 2026-06-04, earlier than this program was built; "
                "use another server."},
        SetCase{"MetricsNotWritten",
                NtpAnswer{.clock_offset = 0.25},
                {},
                true,
                {"--metrics", "/nonexistent/pendrake-test/pendrake.prom"},
                5,
                false,
                "cannot write /nonexistent/pendrake-test/pendrake.prom: No such file or directory "
                "(create)",
                "the clock is set only after a session that ends with status 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The plain form: the warning, the rows and the summary as without --set,
// then one line saying what was set, by how much and which way.
TEST(QuerySetPlainTest, SaysWhatWasSetByHowMuchAndWhichWay) {
  FakeTimeService fake;
  PENDRAKE_START_TIME_SERVICE_OR_SKIP(fake, {});
  const RunOptions run = WithoutARealSetter(fake);
  PENDRAKE_CHECK_NO_REAL_SETTER_OR_SKIP(run);
  TestNtpServer server;
  PENDRAKE_START_NTP_SERVER_OR_SKIP(server);
  server.default_answer = NtpAnswer{.clock_offset = -1.5};
  QStringList arguments = QueryArguments("127.0.0.1", server.port(), 1);
  arguments << "--set";
  const Ran ran = RunPendrake(arguments, {}, run);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "pendrake: " + UnauthenticatedSetWarning() + "\n");
  ASSERT_EQ(ran.out.size(), 5u);
  EXPECT_THAT(ran.out[3], HasSubstr("over 1 of 1 requests; the server may be trusted"));
  EXPECT_THAT(ran.out[4], MatchesRegex(R"(^clock set by -1\.[45][0-9]{8} s to )"
                                       R"(20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:)"
                                       R"([0-9]{2}\.[0-9]{9}Z through systemd-timedated$)"));
  ASSERT_EQ(fake.Calls().size(), 1u);
  EXPECT_NEAR(static_cast<double>(fake.Calls()[0].usec), -1.5e6, 0.01e6);
}

// A session run in this process on the fake clock with RunQuery itself, its
// output captured; the clock's changes go the real way with a recorder for
// clock_adjtime, from tests/support/routed_clock.h. The test binary never
// enables the real clock, so nothing here can reach it.
struct InProcessRun {
  int status = -1;
  std::vector<std::string> out;
  std::string err;
};

InProcessRun RunQueryHere(const QueryOptions& options) {
  int argc = 1;
  char name[] = "query_tests";
  char* argv[] = {name, nullptr};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  InProcessRun ran;
  ran.status = RunQuery(options, argc, argv);
  ran.out = Lines(QByteArray::fromStdString(testing::internal::GetCapturedStdout()));
  ran.err = testing::internal::GetCapturedStderr();
  return ran;
}

QueryOptions SetOptions(std::uint16_t port) {
  QueryOptions options;
  options.server = "127.0.0.1";
  options.port = port;
  options.requests = 1;
  options.json = true;
  options.set = true;
  return options;
}

constexpr std::uint64_t kToday = NtpAnchor::kFileTime + 200ull * 86'400 * 10'000'000;

// A process that may set the clock steps it itself, by minus the printed
// estimate to the nanosecond, unless automatic synchronisation is on.
struct ItselfCase {
  const char* name;
  bool automatic_sync;
  int status;
};

class QuerySetItselfTest : public testing::TestWithParam<ItselfCase> {};

TEST_P(QuerySetItselfTest, StepsByTheEstimateToTheNanosecond) {
  FakeTimeService fake;
  PENDRAKE_START_TIME_SERVICE_OR_SKIP(fake, {.automatic_sync = GetParam().automatic_sync});
  FakeClock clock(kToday);
  RoutedClock setter(clock, ClockChangeRoute{true, fake.bus()});
  TestNtpServer server("127.0.0.1", &clock);
  PENDRAKE_START_NTP_SERVER_OR_SKIP(server);
  server.default_answer = NtpAnswer{.clock_offset = 0.123456789, .path_delay = 0.000250};
  const InProcessRun ran = RunQueryHere(SetOptions(server.port()));

  EXPECT_EQ(ran.status, GetParam().status) << ran.err;
  EXPECT_TRUE(fake.Calls().empty()) << "a process that may set the clock asked the service";
  ASSERT_FALSE(ran.out.empty());
  const QJsonObject summary = JsonOf(ran.out.back());
  const QJsonObject clock_set = summary["clock_set"].toObject();
  EXPECT_EQ(clock_set["route"].toString(), "clock_adjtime");
  const auto correction_ns = static_cast<std::int64_t>(clock_set["correction_ns"].toDouble());
  EXPECT_NEAR(static_cast<double>(correction_ns), -summary["estimate_dt_s"].toDouble() * 1e9, 1.0);
  EXPECT_NEAR(static_cast<double>(correction_ns), 123'456'789.0, 2.0);
  if (GetParam().status != 0) {
    EXPECT_TRUE(StepRecorder::steps.empty());
    EXPECT_THAT(
        ran.err,
        testing::EndsWith("pendrake: " + ClockRefusalText({ClockRefusal::kAutomaticSync}) + "\n"));
    return;
  }
  EXPECT_EQ(StepRecorder::steps, std::vector<std::int64_t>{correction_ns});
  EXPECT_TRUE(clock_set["set"].toBool());
}

INSTANTIATE_TEST_SUITE_P(Table, QuerySetItselfTest,
                         testing::Values(ItselfCase{"Steps", false, 0},
                                         ItselfCase{"AutomaticSyncOn", true, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

// A clock set by someone else after the session but before the change (while
// a prompt waits, say) is seen by the session's own watch: status 7, and
// nothing stepped.
TEST(QuerySetSessionTest, AClockSteppedBeforeTheChangeIsNotSet) {
  FakeClock clock(kToday);
  RoutedClock setter(clock, ClockChangeRoute{true, {"unix:path=/nonexistent/pendrake-test-bus"}});
  setter.before_change = [&] { clock.Step(10'000'000); };
  TestNtpServer server("127.0.0.1", &clock);
  PENDRAKE_START_NTP_SERVER_OR_SKIP(server);
  server.default_answer = NtpAnswer{.clock_offset = 0.25};
  const InProcessRun ran = RunQueryHere(SetOptions(server.port()));
  EXPECT_EQ(ran.status, 7);
  ASSERT_EQ(setter.targets.size(), 1u);
  EXPECT_TRUE(StepRecorder::steps.empty()) << "stepped a clock that had been set meanwhile";
  EXPECT_THAT(ran.err, testing::EndsWith(
                           "pendrake: " + ClockRefusalText({ClockRefusal::kClockStepped}) + "\n"));
  ASSERT_FALSE(ran.out.empty());
  const QJsonObject summary = JsonOf(ran.out.back());
  EXPECT_EQ(summary["end"].toString(), "clock not set");
  EXPECT_FALSE(summary["clock_set"].toObject()["set"].toBool());
}

// A clock set by someone else during the session ends it with status 4 and
// sets nothing: the amount was measured against another clock.
TEST(QuerySetSessionTest, AClockSteppedDuringTheSessionIsNotSet) {
  FakeClock clock(kToday);
  RoutedClock setter(clock, ClockChangeRoute{true, {"unix:path=/nonexistent/pendrake-test-bus"}});
  TestNtpServer server("127.0.0.1", &clock);
  PENDRAKE_START_NTP_SERVER_OR_SKIP(server);
  server.default_answer = NtpAnswer{.client_clock_jump = -0.001};
  const InProcessRun ran = RunQueryHere(SetOptions(server.port()));
  EXPECT_EQ(ran.status, 4);
  EXPECT_TRUE(setter.targets.empty()) << "the clock source was asked";
  EXPECT_TRUE(StepRecorder::steps.empty());
  EXPECT_EQ(ran.err, "pendrake: " + ClockRefusalText({ClockRefusal::kClockStepped}) + "\n");
  ASSERT_FALSE(ran.out.empty());
  const QJsonObject clock_set = JsonOf(ran.out.back())["clock_set"].toObject();
  EXPECT_FALSE(clock_set["set"].toBool());
  EXPECT_EQ(clock_set["reason"].toString().toStdString(),
            ClockRefusalText({ClockRefusal::kClockStepped}));
}

// --- several servers side by side ---

std::string Loopback(std::uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

QStringList SeveralArguments(const std::vector<std::string>& servers, int requests) {
  QStringList arguments = {"--query"};
  for (const std::string& server : servers)
    arguments << QString::fromStdString(server);
  arguments << "--requests" << QString::number(requests);
  return arguments;
}

// Scripted servers on 127.0.0.1, each serving the local clock plus its
// offset, or silent.
struct ScriptedServers {
  std::vector<std::unique_ptr<TestNtpServer>> servers;
  std::vector<std::string> names;  // "127.0.0.1:port", as given to the program

  bool Start(const std::vector<std::optional<double>>& offsets) {
    for (const std::optional<double>& offset : offsets) {
      servers.push_back(std::make_unique<TestNtpServer>());
      if (!servers.back()->Start().ok)
        return false;
      servers.back()->default_answer = offset ? WithOffset(*offset) : Silent();
      names.push_back(Loopback(servers.back()->port()));
    }
    return true;
  }
};

double NumberIn(const std::string& text) {
  return std::stod(text);
}

// Servers that serve the same clock agree, one 2 s off does not, a silent
// one counts against the majority: the verdict per server, the combined
// difference, and the status, in each of the three forms.
struct AgreementCase {
  const char* name;
  std::vector<std::optional<double>>
      offsets;  // each server's clock minus the local one; none: silent
  int status;
  int agreeing;
  std::vector<std::string> verdicts;
  const char* check_state;
};

void PrintTo(const AgreementCase& c, std::ostream* out) {
  *out << c.name;
}

class QueryAgreementTest : public testing::TestWithParam<std::tuple<AgreementCase, Form>> {};

TEST_P(QueryAgreementTest, NamesEachServersVerdictAndCombinesTheMajority) {
  const auto& [c, form] = GetParam();
  ScriptedServers scripted;
  ASSERT_TRUE(scripted.Start(c.offsets));
  const std::vector<std::string>& names = scripted.names;
  QStringList arguments = SeveralArguments(names, 2);
  if (form == Form::kJson)
    arguments << "--json";
  if (form == Form::kCheck)
    arguments << "--check";
  const Ran ran = RunPendrake(arguments);
  const bool majority = 2 * c.agreeing > static_cast<int>(names.size());

  // Every server left out is named on the standard error with why.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (c.verdicts[i] == "agrees") {
      EXPECT_THAT(ran.err, Not(HasSubstr("pendrake: " + names[i] + " ")));
    } else {
      EXPECT_THAT(ran.err, HasSubstr("pendrake: " + names[i] + " " + c.verdicts[i]));
    }
  }
  ASSERT_FALSE(ran.out.empty());

  if (form == Form::kCheck) {
    ASSERT_EQ(ran.out.size(), 1u);
    std::string error;
    const std::optional<PluginOutput> line = ReadPluginOutput(ran.out[0], &error);
    ASSERT_TRUE(line) << error << "\n" << ran.out[0];
    EXPECT_EQ(line->service, "NTP");
    EXPECT_EQ(line->status, c.check_state);
    EXPECT_EQ(ran.status, std::string(c.check_state) == "OK"        ? 0
                          : std::string(c.check_state) == "WARNING" ? 1
                                                                    : 2);
    const PerfdataItem* agreeing = line->Find("agreeing");
    ASSERT_NE(agreeing, nullptr);
    EXPECT_EQ(agreeing->value, std::to_string(c.agreeing));
    const PerfdataItem* combined = line->Find("offset");
    EXPECT_EQ(combined != nullptr, majority);
    // The scripted servers answer from this loaded process: 2 s apart is
    // what must show, not the last millisecond.
    if (combined != nullptr) {
      EXPECT_LT(std::abs(NumberIn(combined->value)), 0.1);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      const PerfdataItem* own = line->Find("offset_" + names[i]);
      ASSERT_EQ(own != nullptr, c.offsets[i].has_value()) << names[i];
      if (own != nullptr) {
        EXPECT_EQ(own->uom, "s");
        EXPECT_NEAR(NumberIn(own->value), *c.offsets[i], 0.1) << names[i];
      }
    }
    return;
  }

  EXPECT_EQ(ran.status, c.status) << ran.err;
  if (!majority) {
    EXPECT_THAT(ran.err, HasSubstr("pendrake: no majority of the servers agrees"));
  }

  if (form == Form::kJson) {
    std::vector<QJsonObject> objects;
    for (const std::string& line : ran.out)
      objects.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    const QJsonObject summary = objects.back();
    objects.pop_back();
    // Every other object names its server: the exchanges and each server's summary.
    for (const QJsonObject& object : objects)
      EXPECT_THAT(names, testing::Contains(object["server"].toString().toStdString()));
    EXPECT_EQ(summary["servers_given"].toInt(), static_cast<int>(names.size()));
    EXPECT_EQ(summary["agreeing"].toInt(), c.agreeing);
    EXPECT_EQ(summary["majority"].toBool(), majority);
    EXPECT_EQ(summary["end"].toString().toStdString(), majority ? "answered" : "no majority");
    EXPECT_EQ(summary["combined_dt_s"].isDouble(), majority);
    // The true dt is 0, and it lies within the bound given.
    if (majority) {
      EXPECT_LE(std::abs(summary["combined_dt_s"].toDouble()),
                summary["combined_bound_s"].toDouble());
    }
    const QJsonArray servers = summary["servers"].toArray();
    ASSERT_EQ(servers.size(), static_cast<qsizetype>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i) {
      const QJsonObject server = servers[static_cast<qsizetype>(i)].toObject();
      EXPECT_EQ(server["server"].toString().toStdString(), names[i]);
      EXPECT_EQ(server["verdict"].toString().toStdString(), c.verdicts[i]);
      if (c.offsets[i]) {
        // The session's sign: local minus server; the truth within the bound given.
        EXPECT_NEAR(server["estimate_dt_s"].toDouble(), -*c.offsets[i],
                    server["bound_s"].toDouble())
            << names[i];
      } else {
        EXPECT_TRUE(server["estimate_dt_s"].isNull());
      }
    }
    return;
  }

  // Plain: each server's rows under its heading, in the order given, then a
  // line per server and the combined line.
  std::size_t at = 0;
  for (const std::string& name : names) {
    while (at < ran.out.size() && ran.out[at] != "server " + name + ", address " + name)
      ++at;
    ASSERT_LT(at, ran.out.size()) << "no heading for " << name;
    if (at + 1 < ran.out.size() && ran.out[at + 1].starts_with("1  TxT")) {
      EXPECT_THAT(ran.out[at + 1], HasSubstr("  stratum 2  "));
    }
  }
  ASSERT_GE(ran.out.size(), names.size() + 1);
  const std::size_t first_verdict = ran.out.size() - names.size() - 1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& line = ran.out[first_verdict + i];
    EXPECT_THAT(line, testing::StartsWith(names[i] + ": "));
    EXPECT_THAT(line, testing::EndsWith(c.verdicts[i]));
    if (c.offsets[i]) {
      EXPECT_THAT(line, MatchesRegex("^[^ ]+: dt -?[0-9]+\\.[0-9]{6} s \\+/- [0-9]+\\.[0-9]{6} s, "
                                     ".*$"));
    }
  }
  if (majority) {
    EXPECT_THAT(ran.out.back(),
                MatchesRegex("^combined dt -?0\\.[0-9]{6} s \\+/- 0\\.[0-9]{6} s "
                             "from " +
                             std::to_string(c.agreeing) + " of " + std::to_string(names.size()) +
                             " servers that agree$"));
  } else {
    EXPECT_EQ(ran.out.back(), "no majority: " + std::to_string(c.agreeing) + " of " +
                                  std::to_string(names.size()) + " servers agree");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueryAgreementTest,
    testing::Combine(
        testing::Values(
            AgreementCase{"OneOfThreeTwoSecondsOff",
                          {0.0, 0.0, 2.0},
                          0,
                          2,
                          {"agrees", "agrees", "does not agree"},
                          "WARNING"},
            AgreementCase{"TwoThatDisagree",
                          {0.0, 2.0},
                          8,
                          0,
                          {"does not agree", "does not agree"},
                          "CRITICAL"},
            AgreementCase{"TwoAgreeOneSilent",
                          {0.0, 0.0, std::nullopt},
                          0,
                          2,
                          {"agrees", "agrees", "no reply"},
                          "WARNING"},
            AgreementCase{"OneAgreesTwoSilent",
                          {0.0, std::nullopt, std::nullopt},
                          8,
                          1,
                          {"agrees", "no reply", "no reply"},
                          "CRITICAL"},
            AgreementCase{
                "ThreeAgree", {0.0, 0.0, 0.0}, 0, 3, {"agrees", "agrees", "agrees"}, "OK"}),
        testing::Values(Form::kPlain, Form::kJson, Form::kCheck)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + FormName(std::get<1>(info.param));
    });

// The same server given twice, by its text or by a name that reaches the
// same address, is asked once and said so.
TEST(QuerySeveralTest, TheSameServerTwiceIsAskedOnce) {
  ChronydProcess chronyd = ChronydProcess::Local("127.0.0.1", UnusedUdpPort("127.0.0.1"));
  PENDRAKE_START_CHRONYD_OR_SKIP(chronyd);
  const std::string address = Loopback(chronyd.port());
  const std::string name = "localhost:" + std::to_string(chronyd.port());
  const Ran ran = RunPendrake(SeveralArguments({address, name, address}, 1));
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "pendrake: " + name + " is the same server as " + address + " (" + address +
                         "); asked once\n"
                         "pendrake: " +
                         address + " is given more than once; asked once\n");
  EXPECT_EQ(std::count_if(ran.out.begin(), ran.out.end(),
                          [](const std::string& line) { return line.starts_with("server "); }),
            1);
  EXPECT_THAT(ran.out.back(), testing::EndsWith(" from 1 of 1 servers that agree"));
}

// A name that gives nothing to ask is that server's verdict, and the run
// goes on with the others.
TEST(QuerySeveralTest, ANameWithoutAnAddressIsThatServersVerdict) {
  PENDRAKE_RUN_IN_PRIVATE_NETWORK(kPrivateHosts);
  ScriptedServers scripted;
  ASSERT_TRUE(scripted.Start({0.0, 0.0}));
  const Ran ran =
      RunPendrake(SeveralArguments({scripted.names[0], "refused.test", scripted.names[1]}, 1));
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_THAT(ran.err, HasSubstr("pendrake: refused.test not asked: "));
  EXPECT_THAT(ran.out, testing::Contains(testing::StartsWith("refused.test: not asked: ")));
  EXPECT_THAT(ran.out.back(), testing::EndsWith(" from 2 of 3 servers that agree"));
}

// --metrics: each server's series under its own labels, and the combined
// offset with the number that agree, labelled with every server given.
TEST(QuerySeveralTest, WritesEachServersSeriesAndTheCombinedOffset) {
  ScriptedServers scripted;
  ASSERT_TRUE(scripted.Start({0.0, 0.0, std::nullopt}));
  const QTemporaryDir folder;
  const QString file = folder.filePath("pendrake.prom");
  QStringList arguments = SeveralArguments(scripted.names, 1);
  arguments << "--metrics" << file;
  const Ran ran = RunPendrake(arguments);
  EXPECT_EQ(ran.status, 0) << ran.err;
  QFile in(file);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const std::string text = in.readAll().toStdString();
  for (std::size_t i = 0; i < scripted.names.size(); ++i)
    EXPECT_THAT(text,
                HasSubstr("\npendrake_ntp_up{server=\"" + scripted.names[i] + "\",address=\"" +
                          scripted.names[i] + "\"} " + (i < 2 ? "1" : "0") + "\n"));
  const std::string all =
      "{servers=\"" + scripted.names[0] + " " + scripted.names[1] + " " + scripted.names[2] + "\"}";
  EXPECT_THAT(text, HasSubstr("\npendrake_ntp_servers_agreeing" + all + " 2\n"));
  EXPECT_THAT(text, HasSubstr("\npendrake_ntp_combined_offset_seconds" + all + " "));
}

// --set with several servers sets the clock once, by minus the combined
// offset of the majority that agrees, and never without a majority.
struct SeveralSetCase {
  const char* name;
  std::vector<std::optional<double>> offsets;  // each server's clock minus the local one
  int status;
  bool set;  // the time service was asked, and set the clock
};

void PrintTo(const SeveralSetCase& c, std::ostream* out) {
  *out << c.name;
}

class QuerySeveralSetTest : public testing::TestWithParam<SeveralSetCase> {};

TEST_P(QuerySeveralSetTest, SetsTheClockFromTheMajorityOnly) {
  const SeveralSetCase& c = GetParam();
  FakeTimeService fake;
  PENDRAKE_START_TIME_SERVICE_OR_SKIP(fake, {});
  const RunOptions run = WithoutARealSetter(fake);
  PENDRAKE_CHECK_NO_REAL_SETTER_OR_SKIP(run);
  ScriptedServers scripted;
  ASSERT_TRUE(scripted.Start(c.offsets));
  QStringList arguments = SeveralArguments(scripted.names, 2);
  arguments << "--json"
            << "--set";
  const Ran ran = RunPendrake(arguments, {}, run);

  EXPECT_EQ(ran.status, c.status) << ran.err;
  ASSERT_FALSE(ran.out.empty());
  const QJsonObject summary = JsonOf(ran.out.back());
  const QJsonObject clock_set = summary["clock_set"].toObject();
  ASSERT_FALSE(clock_set.isEmpty()) << ran.out.back();
  EXPECT_EQ(clock_set["set"].toBool(), c.set) << ran.err;
  const std::vector<TimeServiceCall> calls = fake.Calls();
  ASSERT_EQ(calls.size(), c.set ? 1u : 0u);
  if (!c.set) {
    EXPECT_THAT(clock_set["reason"].toString().toStdString(), HasSubstr("no majority"));
    return;
  }
  // Minus the combined offset the summary prints, to the nanosecond; the
  // server that disagrees moves nothing.
  const auto correction_ns = static_cast<std::int64_t>(clock_set["correction_ns"].toDouble());
  EXPECT_NEAR(static_cast<double>(correction_ns), -summary["combined_dt_s"].toDouble() * 1e9, 1.0);
  EXPECT_NEAR(static_cast<double>(correction_ns), 0.25e9, 0.05e9);
  EXPECT_EQ(calls[0].usec, (correction_ns + 500) / 1000);
  EXPECT_TRUE(calls[0].relative);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuerySeveralSetTest,
    testing::Values(SeveralSetCase{"MajorityAgrees", {0.25, 0.25, -2.0}, 0, true},
                    SeveralSetCase{"NoMajority", {0.25, -2.0}, 8, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl+C ends every session at once; the verdict is on what was measured.
TEST(QuerySeveralTest, CtrlCEndsEverySession) {
  ScriptedServers scripted;
  ASSERT_TRUE(scripted.Start({0.0, 0.0, 0.0}));
  QStringList arguments = SeveralArguments(scripted.names, 3);
  arguments << "--period"
            << "10"
            << "--json";
  bool interrupted = false;
  const Ran ran = RunPendrake(arguments, [&](QProcess& process, const QByteArray& out) {
    if (!interrupted && !Lines(out).empty()) {
      interrupted = true;
      ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    }
  });
  EXPECT_TRUE(interrupted);
  EXPECT_EQ(ran.status, 130);
  EXPECT_THAT(ran.err, HasSubstr("pendrake: interrupted\n"));
  ASSERT_FALSE(ran.out.empty());
  const QJsonObject summary =
      QJsonDocument::fromJson(QByteArray::fromStdString(ran.out.back())).object();
  EXPECT_EQ(summary["end"].toString(), "interrupted");
  EXPECT_EQ(summary["servers_given"].toInt(), 3);
  EXPECT_LT(ran.seconds, 9.0) << "it waited for the period";
}

// --timeout: one deadline for the whole run. A server still silent at it
// ends with what it measured, and the others are judged as ever.
TEST(QuerySeveralTest, TheDeadlineEndsASilentServerAndTheOthersAreJudged) {
  ScriptedServers scripted;
  ASSERT_TRUE(scripted.Start({0.0, 0.0, std::nullopt}));
  QStringList arguments = SeveralArguments(scripted.names, 1);
  arguments << "--period"
            << "10"
            << "--check"
            << "--timeout"
            << "1";
  const Ran ran = RunPendrake(arguments);
  EXPECT_LT(ran.seconds, 9.0) << "it waited for the silent server's period";
  ASSERT_EQ(ran.out.size(), 1u) << ran.err;
  std::string error;
  const std::optional<PluginOutput> line = ReadPluginOutput(ran.out[0], &error);
  ASSERT_TRUE(line) << error << "\n" << ran.out[0];
  EXPECT_EQ(line->status, "WARNING");
  EXPECT_EQ(ran.status, 1);
  EXPECT_THAT(ran.out[0], HasSubstr(", 2 of 3 servers agree; " + scripted.names[2] + " no reply"));
  EXPECT_NE(line->Find("offset"), nullptr) << "the majority's combined offset";
  EXPECT_THAT(ran.err, HasSubstr("pendrake: " + scripted.names[2] +
                                 " no reply: the run's time ran out; 0 of 1 requests answered"));
}

// A name whose lookup hangs: in a network of the test's own, the resolver
// asks a DNS port on loopback that the test holds and never answers. The
// sessions wait for every lookup, so Ctrl+C or the deadline comes first and
// ends the run at once, each server named with why it was not asked.
struct HangingLookupCase {
  const char* name;
  std::vector<const char*> arguments;  // after the servers
  bool interrupt;                      // SIGINT once the resolver has asked
  int status;
  const char* name_why;  // why the hanging name was not asked
  // Why each address was not asked: its lookup, in a child process, may
  // still be under way at a signal sent once the name's has begun.
  const char* address_why;
};

class QueryHangingLookupTest : public testing::TestWithParam<HangingLookupCase> {};

TEST_P(QueryHangingLookupTest, EndsAtOnceAndSaysWhyEachWasNotAsked) {
  PENDRAKE_RUN_IN_PRIVATE_NETWORK("127.0.0.1 localhost\n");
  const HangingLookupCase& c = GetParam();
  SilentResolver resolver;
  ASSERT_EQ(resolver.error(), "");
  const auto asked = [&] { return resolver.asked(); };
  ScriptedServers scripted;
  ASSERT_TRUE(scripted.Start({0.0, 0.0}));
  const std::string hanging = "ntp.pendrake.test";
  QStringList arguments = SeveralArguments({scripted.names[0], hanging, scripted.names[1]}, 1);
  for (const char* argument : c.arguments)
    arguments << argument;
  RunOptions run;
  if (c.interrupt)
    run.interrupt_when = asked;
  const Ran ran = RunPendrake(arguments, {}, run);
  EXPECT_TRUE(asked()) << "the lookup was under way";
  EXPECT_LT(ran.seconds, 25.0) << "it waited for the resolver";
  EXPECT_EQ(ran.status, c.status) << ran.err;
  EXPECT_THAT(ran.err, HasSubstr("pendrake: " + hanging + " not asked: " + c.name_why + " " +
                                 hanging + (c.interrupt ? "\n" : " in time\n")));
  for (const std::string& address : scripted.names)
    EXPECT_THAT(ran.err, HasSubstr("pendrake: " + address + " not asked: " + c.address_why));
  for (const auto& server : scripted.servers)
    EXPECT_TRUE(server->exchanges().empty()) << "a server was asked before every lookup was in";
}

INSTANTIATE_TEST_SUITE_P(
    PrivateNetwork, QueryHangingLookupTest,
    testing::Values(
        HangingLookupCase{"CtrlC", {}, true, 130, "interrupted while looking up", "interrupted "},
        HangingLookupCase{"Deadline",
                          {"--check", "--timeout", "1"},
                          false,
                          2,
                          "no address for",
                          "the run's time ran out before "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace pendrake
