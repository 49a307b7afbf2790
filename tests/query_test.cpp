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
#include <chrono>
#include <cmath>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "ntp/ntp_anchor.h"
#include "ntp/ntp_time.h"
#include "ntp/text_forms.h"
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
#include "tests/support/private_network.h"
#include "tests/support/test_ntp_server.h"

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
  QString stdout_file;  // standard output goes to this file instead of the test
  QStringList wrapper;  // run the program under this command (its arguments before it)
};

Ran RunPendrake(const QStringList& arguments,
                const std::function<void(QProcess&, const QByteArray&)>& on_output = {},
                const RunOptions& run = {}) {
  QProcess process;
  if (!run.stdout_file.isEmpty())
    process.setStandardOutputFile(run.stdout_file);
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
  // Two rows show no queueing: the estimate is their plain average.
  EXPECT_THAT(ran.out[3],
              MatchesRegex(R"(^estimate dt -?0\.00[0-9] s, the plain average of rows 1 2$)"));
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

INSTANTIATE_TEST_SUITE_P(
    Table, QueryFailureTest,
    testing::Values(
        FailureCase{"NameDoesNotResolve",
                    {"--query", "pendrake-no-such-host.invalid"},
                    2,
                    "pendrake: cannot resolve 'pendrake-no-such-host.invalid': Name or service not "
                    "known"},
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
                            " s, the plain average of row 1");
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
  FakeClock clock(NtpAnchor::kFileTime + 86'400ull * 10'000'000);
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

}  // namespace

}  // namespace pendrake
