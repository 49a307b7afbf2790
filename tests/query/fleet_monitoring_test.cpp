// The terminal mode as a fleet's monitors run it every minute, on the real
// program: lost datagrams against scripted servers that drop the first, a
// middle and every other request (check_ntp_time on the same servers as
// referee); a metrics file from every way a run ends, each checked by
// promtool, read by Prometheus's Python client and all served together by
// node_exporter; targets that are no regular file; stale temporary files;
// the plugin's stdout and stderr; closed and broken standard output.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/chronyd_process.h"
#include "tests/support/event_pump.h"
#include "tests/support/plugin_output.h"
#include "tests/support/private_network.h"
#include "tests/support/spawn_logged.h"
#include "tests/support/test_ntp_server.h"

namespace pendrake {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kCheckNtpTime = "/usr/lib/nagios/plugins/check_ntp_time";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// How the program's standard output is set up.
enum class Stdout {
  kFile,        // a file the test reads
  kClosed,      // descriptor 1 closed, as cron or a careless wrapper may leave it
  kBrokenPipe,  // a pipe whose reader has gone
};

struct Ran {
  int status = -1;  // the exit status; -1 when a signal ended it
  std::string out;
  std::string err;
};

// Runs `args` (argv[0] included, bytes as they are: no text conversion)
// in the C locale, the test's event loop going on for the scripted servers
// in this process. `stop_when` is asked with the output so far; once it
// says yes the program gets SIGTERM.
Ran RunProgram(const std::vector<std::string>& args, Stdout out_kind = Stdout::kFile,
               const std::function<bool(const std::string&)>& stop_when = {}) {
  const QTemporaryDir folder;
  const fs::path out_path = folder.filePath("out").toStdString();
  const fs::path err_path = folder.filePath("err").toStdString();
  const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int pipe_ends[2] = {-1, -1};
  if (out_kind == Stdout::kBrokenPipe) {
    EXPECT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    ::close(pipe_ends[0]);  // no reader, ever
  }
  std::vector<char*> argv;
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("LC_ALL", "C", 1);
    ::dup2(err_fd, 2);
    if (out_kind == Stdout::kFile)
      ::dup2(out_fd, 1);
    else if (out_kind == Stdout::kBrokenPipe)
      ::dup2(pipe_ends[1], 1);
    else
      ::close(1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out_fd);
  ::close(err_fd);
  if (pipe_ends[1] >= 0)
    ::close(pipe_ends[1]);
  int wait_status = 0;
  bool stopped = false;
  const bool ended = PumpEventsUntil(
      [&] {
        if (stop_when && !stopped && stop_when(ReadAll(out_path))) {
          stopped = true;
          ::kill(pid, SIGTERM);
        }
        return ::waitpid(pid, &wait_status, WNOHANG) == pid;
      },
      60s);
  EXPECT_TRUE(ended) << args[0] << " did not end";
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &wait_status, 0);
  }
  Ran ran;
  ran.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  ran.out = ReadAll(out_path);
  ran.err = ReadAll(err_path);
  return ran;
}

std::vector<std::string> Query(std::uint16_t port, int requests) {
  return {
      PENDRAKE_PROGRAM,        "--query", "127.0.0.1", "--port", std::to_string(port), "--requests",
      std::to_string(requests)};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

PluginOutput ReadPluginLine(const std::string& line) {
  std::string error;
  const std::optional<PluginOutput> read = ReadPluginOutput(line, &error);
  EXPECT_TRUE(read) << "'" << line << "' breaks the plugins' grammar: " << error;
  return read.value_or(PluginOutput{});
}

// --- the metrics as Prometheus's tools read them ---

struct Sample {
  std::map<std::string, std::string> labels;
  double value = 0;
};

// Family name to its samples, as Prometheus's Python client reads `text`;
// empty, with a failure, when it does not parse.
std::map<std::string, std::vector<Sample>> ReadMetrics(const std::string& text) {
  QProcess python;
  python.start(QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
               {PENDRAKE_READ_METRICS});
  std::map<std::string, std::vector<Sample>> families;
  if (!python.waitForStarted(5000)) {
    ADD_FAILURE() << "python3 did not start";
    return families;
  }
  python.write(QByteArray::fromStdString(text));
  python.closeWriteChannel();
  python.waitForFinished(30000);
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString() << "\n" << text;
  for (const QJsonValue& family : QJsonDocument::fromJson(python.readAllStandardOutput()).array())
    for (const QJsonValue& sample : family["samples"].toArray()) {
      Sample s;
      const QJsonObject labels = sample["labels"].toObject();
      for (auto it = labels.begin(); it != labels.end(); ++it)
        s.labels[it.key().toStdString()] = it.value().toString().toStdString();
      s.value = sample["value"].toString().toDouble();
      families[family["name"].toString().toStdString()].push_back(s);
    }
  return families;
}

// The one sample of `name`; NaN when there is none.
double Value(const std::map<std::string, std::vector<Sample>>& families, const std::string& name) {
  const auto it = families.find(name);
  return it == families.end() || it->second.size() != 1 ? NAN : it->second[0].value;
}

// Prometheus's own lint of the format; its complaint, empty when clean.
std::string PromtoolComplaint(const fs::path& file) {
  const QTemporaryDir folder;
  const std::string log = folder.filePath("promtool.log").toStdString();
  const std::string command = std::string(PENDRAKE_PROMTOOL) + " check metrics < '" +
                              file.string() + "' > '" + log + "' 2>&1";
  const int status = RunLogged({"sh", "-c", command}, log + ".sh", 30);
  return status == 0 ? std::string() : "promtool: " + ReadAll(log);
}

bool PromtoolIsThere() {
  return QFile::exists(PENDRAKE_PROMTOOL);
}

// --- lost datagrams ---

NtpAnswer Answer() {
  return NtpAnswer{.clock_offset = 0.25};
}

struct LossCase {
  const char* name;
  std::vector<NtpAnswer> plan;  // the four requests' answers; later ones (check_ntp_time's
                                // resends) are answered unless every one of these is lost
  const char* state;            // the plugin's
  int status;                   // the plain mode's exit status
  int replies;
  bool referee;  // check_ntp_time, resending, must reach the same state
};

void PrintTo(const LossCase& c, std::ostream* out) {
  *out << c.name;
}

class LossTest : public testing::TestWithParam<LossCase> {};

// A lost datagram is no outage: the session goes on, the estimate rests on
// the replies that came and says how many; more than half lost is WARNING
// (status 1), none answered CRITICAL. check_ntp_time resends until answered,
// so where at least half came its state is the same.
TEST_P(LossTest, GoesOnAndCountsTheAnswers) {
  const LossCase& c = GetParam();
  TestNtpServer server;
  PENDRAKE_START_NTP_SERVER_OR_SKIP(server);
  const bool all_lost = c.replies == 0;
  server.default_answer = all_lost ? Silent() : Answer();
  const QTemporaryDir folder;
  const fs::path metrics = folder.filePath("loss.prom").toStdString();

  server.Plan(c.plan);
  const Ran check = RunProgram(Query(server.port(), 4) +
                               std::vector<std::string>{"--check", "--metrics", metrics.string()});
  const std::vector<std::string> lines = LinesOf(check.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(check.err, "");
  const PluginOutput line = ReadPluginLine(lines[0]);
  EXPECT_EQ(line.status, c.state) << lines[0];
  EXPECT_EQ(line.Find("answered") ? line.Find("answered")->value : "", std::to_string(c.replies));
  EXPECT_EQ(line.Find("offset") != nullptr, !all_lost) << lines[0];
  if (const PerfdataItem* offset = line.Find("offset")) {
    EXPECT_NEAR(std::stod(offset->value), 0.25, 0.1) << "the estimate of the replies that came";
  }
  // Each lost request is a note in the long text, not on the standard error.
  EXPECT_EQ(lines.size(), 1u + (all_lost ? 3u : 4u - c.replies)) << check.out;

  const auto families = ReadMetrics(ReadAll(metrics));
  EXPECT_EQ(Value(families, "pendrake_ntp_up"), all_lost ? 0 : 1);
  EXPECT_EQ(Value(families, "pendrake_ntp_replies"), c.replies);
  EXPECT_EQ(Value(families, "pendrake_ntp_requests"), 4);
  EXPECT_EQ(families.count("pendrake_ntp_offset_seconds"), all_lost ? 0u : 1u);

  server.Plan(c.plan);
  const Ran plain = RunProgram(Query(server.port(), 4));
  EXPECT_EQ(plain.status, c.status) << plain.err;
  EXPECT_NE(plain.out.find("over " + std::to_string(c.replies) + " of 4 requests"),
            std::string::npos)
      << plain.out;

  if (!c.referee)
    return;
  if (!QFile::exists(kCheckNtpTime))
    GTEST_SKIP() << kCheckNtpTime << " is missing (Debian's monitoring-plugins-basic)";
  server.Plan(c.plan);
  const Ran theirs = RunProgram(
      {kCheckNtpTime, "-H", "127.0.0.1", "-p", std::to_string(server.port()), "-t", "10"});
  EXPECT_EQ(check.status, theirs.status) << "check_ntp_time: " << theirs.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LossTest,
    testing::Values(
        LossCase{"FirstLost", {Silent(), Answer(), Answer(), Answer()}, "OK", 0, 3, true},
        LossCase{"MiddleLost", {Answer(), Answer(), Silent(), Answer()}, "OK", 0, 3, true},
        LossCase{"EveryOtherLost", {Silent(), Answer(), Silent(), Answer()}, "OK", 0, 2, true},
        LossCase{"OnlyTheLastAnswered",
                 {Silent(), Silent(), Silent(), Answer()},
                 "WARNING",
                 1,
                 1,
                 false},
        LossCase{"NoneAnswered", {Silent(), Silent(), Silent(), Silent()}, "CRITICAL", 1, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- a metrics file from every way a run ends ---

struct EndCase {
  const char* name;
  NtpAnswer answer;               // the scripted server's, for every request
  std::vector<std::string> args;  // after the program; "PORT" is the server's port
  bool stop_after_first_line;     // SIGTERM once the first line is out (plain mode)
  bool stop_after_first_row;      // SIGTERM once a reply's row is out
  int status;
  const char* result;  // pendrake_ntp_result_info's result label
  double up;
  bool offset;  // an offset sample
  double sanity;
};

std::vector<EndCase> EndCases() {
  const std::vector<std::string> one = {"--query", "127.0.0.1",  "--port",
                                        "PORT",    "--requests", "1"};
  return {
      {"Answered", {}, one, false, false, 0, "answered", 1, true, 1},
      {"Silent", Silent(), one, false, false, 1, "no_reply", 0, false, 0},
      {"KissOfDeath", NtpAnswer{.stratum = 0, .reference_id = "RATE"}, one, false, false, 3,
       "untrusted", 1, false, 0},
      {"LeapAlarm", NtpAnswer{.first_byte = 0xE4}, one, false, false, 3, "untrusted", 1, false, 0},
      {"ZeroTransmit", NtpAnswer{.zero_transmit = true}, one, false, false, 3, "untrusted", 1,
       false, 0},
      {"UsageErrorAfterTheFile",
       {},
       {"--query", "127.0.0.1", "--requests", "99"},
       false,
       false,
       2,
       "usage",
       0,
       false,
       0},
      {"UsageErrorInCheck",
       {},
       {"--check", "--query", "127.0.0.1", "--port", "PORT", "--critical", "20:10"},
       false,
       false,
       3,
       "usage",
       0,
       false,
       0},
      {"RefusedAddress", {}, {"--query", "0.0.0.0"}, false, false, 2, "usage", 0, false, 0},
      {"NotUtf8", {}, {"--query", "ntp\xff\xfe.example"}, false, false, 2, "usage", 0, false, 0},
      {"TimedOutInCheck",
       Silent(),
       {"--check", "-H", "127.0.0.1", "-p", "PORT", "-t", "1"},
       false,
       false,
       2,
       "timed_out",
       0,
       false,
       0},
      {"TerminatedBeforeAReply",
       Silent(),
       {"--query", "127.0.0.1", "--port", "PORT", "--period", "10"},
       true,
       false,
       143,
       "terminated",
       0,
       false,
       0},
      // A stop after replies came keeps them: the file says what they said.
      {"TerminatedAfterAReply",
       {},
       {"--query", "127.0.0.1", "--port", "PORT", "--period", "10", "--requests", "3"},
       false,
       true,
       143,
       "terminated",
       1,
       true,
       1},
  };
}

// Every run writes its file, never leaving an older run's values: up 0 and
// why where nothing was measured; where the server does not know the time,
// up 1, sanity 0 and no offset. promtool finds each file clean, Prometheus's
// client reads it, and node_exporter serves them all together.
TEST(MetricsEveryEndTest, EveryRunWritesItsFile) {
  if (!PromtoolIsThere())
    GTEST_SKIP() << "promtool is not at " PENDRAKE_PROMTOOL " (scripts/fetch_promtool.sh)";
  TestNtpServer server;
  PENDRAKE_START_NTP_SERVER_OR_SKIP(server);
  const QTemporaryDir folder;
  std::set<std::map<std::string, std::string>> written_servers;
  for (const EndCase& c : EndCases()) {
    SCOPED_TRACE(c.name);
    server.default_answer = c.answer;
    const fs::path file =
        fs::path(folder.path().toStdString()) / ("pendrake-" + std::string(c.name) + ".prom");
    // An older run's answered file, which must not survive.
    std::ofstream(file) << "pendrake_ntp_up{server=\"old\"} 1\n";
    std::vector<std::string> args = {PENDRAKE_PROGRAM};
    for (const std::string& arg : c.args)
      args.push_back(arg == "PORT" ? std::to_string(server.port()) : arg);
    args.insert(args.begin() + 1, {"--metrics", file.string()});
    std::function<bool(const std::string&)> stop;
    if (c.stop_after_first_line)
      stop = [](const std::string& out) { return !LinesOf(out).empty(); };
    if (c.stop_after_first_row)
      stop = [](const std::string& out) { return LinesOf(out).size() >= 2; };
    const Ran ran = RunProgram(args, Stdout::kFile, stop);
    EXPECT_EQ(ran.status, c.status) << ran.out << ran.err;
    const std::string text = ReadAll(file);
    EXPECT_EQ(PromtoolComplaint(file), "");
    const auto families = ReadMetrics(text);
    EXPECT_EQ(Value(families, "pendrake_ntp_up"), c.up) << text;
    if (families.count("pendrake_ntp_up") == 1)
      written_servers.insert(families.at("pendrake_ntp_up")[0].labels);
    EXPECT_EQ(Value(families, "pendrake_ntp_sanity"), c.sanity) << text;
    EXPECT_EQ(families.count("pendrake_ntp_offset_seconds"), c.offset ? 1u : 0u) << text;
    ASSERT_EQ(families.count("pendrake_ntp_result_info"), 1u) << text;
    const Sample& result = families.at("pendrake_ntp_result_info")[0];
    EXPECT_EQ(result.labels.at("result"), c.result);
    EXPECT_EQ(result.labels.count("reason"), std::string(c.result) == "answered" ? 0u : 1u);
  }

  // node_exporter takes every file at once: one family per name, no error.
  if (!QFile::exists(PENDRAKE_NODE_EXPORTER))
    GTEST_SKIP() << "node_exporter is not at " PENDRAKE_NODE_EXPORTER;
  QProcess node_exporter;
  node_exporter.setProcessChannelMode(QProcess::MergedChannels);
  const std::uint16_t port = UnusedTcpPort();
  node_exporter.start(
      PENDRAKE_NODE_EXPORTER,
      {"--web.listen-address=127.0.0.1:" + QString::number(port), "--collector.disable-defaults",
       "--collector.textfile", "--collector.textfile.directory=" + folder.path()});
  ASSERT_TRUE(node_exporter.waitForStarted(5000));
  std::string served;
  const QTemporaryDir scratch;
  const std::string body = scratch.filePath("body").toStdString();
  PumpEventsUntil(
      [&] {
        if (node_exporter.state() != QProcess::Running)
          return true;
        if (RunLogged({"bash", "-c",
                       "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                           " && printf 'GET /metrics HTTP/1.0\\r\\n\\r\\n' >&3 && cat <&3 > '" +
                           body + "'"},
                      body + ".log", 10) == 0)
          served = ReadAll(body);
        return served.find("node_textfile_scrape_error") != std::string::npos;
      },
      20s);
  node_exporter.terminate();
  node_exporter.waitForFinished(5000);
  ASSERT_NE(served.find("\r\n\r\n"), std::string::npos) << node_exporter.readAll().toStdString();
  const auto families = ReadMetrics(served.substr(served.find("\r\n\r\n") + 4));
  EXPECT_EQ(Value(families, "node_textfile_scrape_error"), 0);
  // Several cases share a server and address; each label set is served once.
  std::set<std::map<std::string, std::string>> served_servers;
  for (const Sample& sample : families.at("pendrake_ntp_up"))
    served_servers.insert(sample.labels);
  EXPECT_EQ(served_servers, written_servers);
}

// No name, no network: in a network of the test's own with no resolver to
// reach, the lookup fails and the file still says so.
TEST(MetricsEveryEndTest, ANameThatDoesNotResolveWritesUpZero) {
  PENDRAKE_RUN_IN_PRIVATE_NETWORK("127.0.0.1 localhost\n");
  const QTemporaryDir folder;
  const fs::path file = fs::path(folder.path().toStdString()) / "pendrake.prom";
  std::ofstream(file) << "pendrake_ntp_up{server=\"old\"} 1\n";
  const Ran ran =
      RunProgram({PENDRAKE_PROGRAM, "--query", "ntp.pendrake.test", "--metrics", file.string()});
  EXPECT_EQ(ran.status, 2) << ran.err;
  const auto families = ReadMetrics(ReadAll(file));
  EXPECT_EQ(Value(families, "pendrake_ntp_up"), 0);
  ASSERT_EQ(families.count("pendrake_ntp_result_info"), 1u);
  EXPECT_EQ(families.at("pendrake_ntp_result_info")[0].labels.at("result"), "no_address");
  if (PromtoolIsThere()) {
    EXPECT_EQ(PromtoolComplaint(file), "");
  }
}

// A name whose lookup hangs: in a network of the test's own, the resolver
// asks a DNS port on loopback that the test holds and never answers. A stop
// during the lookup and the run's deadline both end the run at once, each
// with its file, instead of after the resolver's own timeouts.
struct LookupCase {
  const char* name;
  std::vector<std::string> args;  // after the program and --metrics FILE
  bool stop;                      // SIGTERM once the resolver has asked
  int status;
  const char* result;
};

TEST(MetricsEveryEndTest, AHangingLookupEndsOnAStopOrTheDeadline) {
  PENDRAKE_RUN_IN_PRIVATE_NETWORK("127.0.0.1 localhost\n");
  const QTemporaryDir folder;
  SilentResolver resolver;
  ASSERT_EQ(resolver.error(), "");
  const auto asked = [&] { return resolver.asked(); };
  const std::vector<LookupCase> cases = {
      {"Terminated", {"--query", "ntp.pendrake.test"}, true, 143, "terminated"},
      {"Deadline", {"--check", "-H", "ntp.pendrake.test", "-t", "1"}, false, 2, "timed_out"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = fs::path(folder.path().toStdString()) / (std::string(c.name) + ".prom");
    const auto started = std::chrono::steady_clock::now();
    const Ran ran = RunProgram(
        std::vector<std::string>{PENDRAKE_PROGRAM, "--metrics", file.string()} + c.args,
        Stdout::kFile,
        c.stop
            ? std::function<bool(const std::string&)>([&](const std::string&) { return asked(); })
            : nullptr);
    EXPECT_EQ(ran.status, c.status) << ran.out << ran.err;
    EXPECT_TRUE(asked()) << "the lookup was under way";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 25s) << "it waited for the resolver";
    const auto families = ReadMetrics(ReadAll(file));
    EXPECT_EQ(Value(families, "pendrake_ntp_up"), 0);
    ASSERT_EQ(families.count("pendrake_ntp_result_info"), 1u);
    EXPECT_EQ(families.at("pendrake_ntp_result_info")[0].labels.at("result"), c.result);
    resolver.Forget();
  }
}

// --- what the file is not replaced over ---

struct TargetCase {
  const char* name;
  std::function<void(const fs::path&)> make;
  fs::file_type type;
};

// A target that is not a regular file is refused with status 5 (UNKNOWN in
// --check) and left as it is: a symbolic link stays a link to the same
// file, which keeps its text; a folder, a named pipe stay what they are.
TEST(MetricsTargetTest, WhatIsNoRegularFileIsLeftAlone) {
  TestNtpServer server;
  PENDRAKE_START_NTP_SERVER_OR_SKIP(server);
  const QTemporaryDir folder;
  const fs::path root = folder.path().toStdString();
  std::ofstream(root / "elsewhere") << "someone else's\n";
  const std::vector<TargetCase> cases = {
      {"SymbolicLink", [&](const fs::path& p) { fs::create_symlink(root / "elsewhere", p); },
       fs::file_type::symlink},
      {"Folder", [](const fs::path& p) { fs::create_directory(p); }, fs::file_type::directory},
      {"NamedPipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       fs::file_type::fifo},
  };
  for (const TargetCase& c : cases)
    for (const bool check : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (check ? " --check" : ""));
      const fs::path target = root / (std::string(c.name) + (check ? "-check" : "") + ".prom");
      c.make(target);
      std::vector<std::string> args =
          Query(server.port(), 1) + std::vector<std::string>{"--metrics", target.string()};
      if (check)
        args.push_back("--check");
      const Ran ran = RunProgram(args);
      EXPECT_EQ(ran.status, check ? 3 : 5);
      const std::string said = check ? ran.out : ran.err;
      EXPECT_NE(said.find("not a regular file; left as it is"), std::string::npos) << said;
      EXPECT_EQ(fs::symlink_status(target).type(), c.type);
    }
  EXPECT_EQ(ReadAll(root / "elsewhere"), "someone else's\n");
}

// A temporary file that a writer killed between write and rename left is
// removed once it is older than any run; a young one (a run under way) and
// other files are not.
TEST(MetricsTargetTest, StaleTemporaryFilesAreRemoved) {
  TestNtpServer server;
  PENDRAKE_START_NTP_SERVER_OR_SKIP(server);
  const QTemporaryDir folder;
  const fs::path root = folder.path().toStdString();
  const fs::path stale = root / ".pendrake.prom.4242.0.tmp";
  const fs::path young = root / ".pendrake.prom.4243.0.tmp";
  const fs::path other = root / ".other.prom.4242.0.tmp";
  for (const fs::path& p : {stale, young, other})
    std::ofstream(p) << "half";
  const std::time_t two_hours_ago = std::time(nullptr) - 7200;
  const utimbuf old_times{two_hours_ago, two_hours_ago};
  ASSERT_EQ(::utime(stale.c_str(), &old_times), 0);
  ASSERT_EQ(::utime(other.c_str(), &old_times), 0);
  const Ran ran =
      RunProgram(Query(server.port(), 1) +
                 std::vector<std::string>{"--metrics", (root / "pendrake.prom").string()});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(root / "pendrake.prom"));
}

// --- the plugin's output, beside check_ntp_time ---

struct PluginCase {
  const char* name;
  NtpAnswer answer;                 // the scripted server's
  std::vector<std::string> ours;    // after the program; "PORT" is the server's port
  std::vector<std::string> theirs;  // check_ntp_time's, the same way; empty: no referee
  int status;
  const char* head;  // the first line's start
};

void PrintTo(const PluginCase& c, std::ostream* out) {
  *out << c.name;
}

class PluginFormTest : public testing::TestWithParam<PluginCase> {};

// A plugin's whole report is on the standard output, its first line by the
// guidelines' grammar; nothing on the standard error, usage errors included.
// Where check_ntp_time takes the same options, it ends with the same status.
TEST_P(PluginFormTest, OnlyTheStandardOutputAndThePeersStatus) {
  const PluginCase& c = GetParam();
  TestNtpServer server;
  PENDRAKE_START_NTP_SERVER_OR_SKIP(server);
  server.default_answer = c.answer;
  const auto with_port = [&](const char* program, const std::vector<std::string>& args) {
    std::vector<std::string> full = {program};
    for (std::string arg : args) {
      if (const std::size_t at = arg.find("PORT"); at != std::string::npos)
        arg.replace(at, 4, std::to_string(server.port()));
      full.push_back(arg);
    }
    return full;
  };
  const Ran ours = RunProgram(with_port(PENDRAKE_PROGRAM, c.ours));
  EXPECT_EQ(ours.err, "");
  EXPECT_EQ(ours.status, c.status);
  const std::vector<std::string> lines = LinesOf(ours.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind(c.head, 0), 0u) << lines[0];
  ReadPluginLine(lines[0]);
  if (c.theirs.empty())
    return;
  if (!QFile::exists(kCheckNtpTime))
    GTEST_SKIP() << kCheckNtpTime << " is missing (Debian's monitoring-plugins-basic)";
  const Ran theirs = RunProgram(with_port(kCheckNtpTime, c.theirs));
  EXPECT_EQ(ours.status, theirs.status) << "check_ntp_time: " << theirs.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PluginFormTest,
    testing::Values(
        PluginCase{"ShortOptionsAndStrtodRanges",
                   WithOffset(0.5),
                   {"--check", "-H", "127.0.0.1", "-p", "PORT", "-w", "+0.25", "-c", "1e3",
                    "--requests", "1"},
                   {"-H", "127.0.0.1", "-p", "PORT", "-w", "+0.25", "-c", "1e3"},
                   1,
                   "NTP WARNING: Offset 0.5"},
        PluginCase{"EmptyRangeStartIsZero",
                   WithOffset(-2),
                   {"--check", "-H127.0.0.1", "-pPORT", "-w:0.25", "-c:1", "--requests", "1"},
                   {"-H", "127.0.0.1", "-p", "PORT", "-w", ":0.25", "-c", ":1"},
                   2,
                   "NTP CRITICAL: Offset -"},
        PluginCase{"QuietLeapAlarm",
                   NtpAnswer{.first_byte = 0xE4},
                   {"--check", "-H", "127.0.0.1", "-p", "PORT", "-q", "--requests", "1"},
                   {"-H", "127.0.0.1", "-p", "PORT", "-q"},
                   3,
                   "NTP UNKNOWN: Offset unknown"},
        PluginCase{"ZeroTransmitIsOffsetUnknown",
                   NtpAnswer{.zero_transmit = true},
                   {"--check", "-H", "127.0.0.1", "-p", "PORT", "--requests", "1"},
                   {"-H", "127.0.0.1", "-p", "PORT"},
                   2,
                   "NTP CRITICAL: Offset unknown, server sent no time"},
        PluginCase{"TimeoutBoundsTheRun",
                   Silent(),
                   {"--check", "-H", "127.0.0.1", "-p", "PORT", "-t", "2"},
                   {"-H", "127.0.0.1", "-p", "PORT", "-t", "2"},
                   2,
                   "NTP CRITICAL: Socket timeout after 2 seconds"},
        PluginCase{"TimeoutAsUnknown",
                   Silent(),
                   {"--check", "-H", "127.0.0.1", "-p", "PORT", "-t", "1", "--unknown-timeout"},
                   {},
                   3,
                   "NTP UNKNOWN: Socket timeout after 1 seconds"},
        PluginCase{"UsageErrorOnTheStandardOutput",
                   {},
                   {"--check", "-H", "127.0.0.1", "-w", "0,5"},
                   {},
                   3,
                   "NTP UNKNOWN: option '--warning' takes a range"},
        PluginCase{"UnknownOptionOnTheStandardOutput",
                   {},
                   {"--check", "-H", "127.0.0.1", "-x"},
                   {},
                   3,
                   "NTP UNKNOWN: invalid option -- 'x'"},
        PluginCase{"NoServerOnTheStandardOutput",
                   {},
                   {"--check", "-w", "1"},
                   {},
                   3,
                   "NTP UNKNOWN: option '--check' belongs to the terminal mode"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the standard streams a monitor leaves ---

struct StreamCase {
  const char* name;
  Stdout out;
  int status;
  const char* err;
};

void PrintTo(const StreamCase& c, std::ostream* out) {
  *out << c.name;
}

class StandardStreamsTest : public testing::TestWithParam<StreamCase> {};

// A closed standard output is /dev/null, not the first descriptor the
// program opens next; a reader that went away is a write error (status 5),
// not a death by SIGPIPE.
TEST_P(StandardStreamsTest, EndsWithAnHonestStatus) {
  const StreamCase& c = GetParam();
  TestNtpServer server;
  PENDRAKE_START_NTP_SERVER_OR_SKIP(server);
  const Ran ran = RunProgram(Query(server.port(), 1), c.out);
  EXPECT_EQ(ran.status, c.status);
  EXPECT_EQ(ran.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Table, StandardStreamsTest,
                         testing::Values(StreamCase{"Closed", Stdout::kClosed, 0, ""},
                                         StreamCase{
                                             "BrokenPipe", Stdout::kBrokenPipe, 5,
                                             "pendrake: cannot write the results: Broken pipe\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace pendrake
