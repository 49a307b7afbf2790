/*
 * Runs the current test a second time in namespaces of its own and turns that copy's exit status
 * and output into a result for the outer process. An environment variable, set only for the copy,
 * tells the two apart. The outer process first checks that the tools exist and that unshare works,
 * then writes the hosts text to a temporary folder and starts its own binary filtered to the one
 * test. Inside the copy, SilentResolver can make DNS lookups hang by holding port 53 without
 * answering.
 */
#include "tests/support/private_network.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace pendrake {

namespace {

constexpr const char* kInsideVariable = "PENDRAKE_PRIVATE_NETWORK";

// What the copy does first, as root of its own namespaces: lo up with a
// link-local address, the test's hosts file over /etc/hosts; then the test.
constexpr const char* kSetUp = R"(ip link set lo up && ip address add fe80::1/64 dev lo && )"
                               R"(mount --bind "$PENDRAKE_HOSTS" /etc/hosts && exec "$0" "$@")";

struct Ran {
  bool started = false;
  int status = -1;
  std::string output;
};

// Waits 5 s for the start and 100 s for the end. A program that misses either limit or crashes is
// killed and keeps status -1, so 0 always means a normal exit.
Ran Run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.setProcessEnvironment(env);
  process.start(program, arguments);
  Ran ran;
  ran.started = process.waitForStarted(5000);
  if (ran.started && process.waitForFinished(100'000) &&
      process.exitStatus() == QProcess::NormalExit)
    ran.status = process.exitCode();
  else
    process.kill();
  ran.output = process.readAll().toStdString();
  return ran;
}

}  // namespace

PrivateNetworkRun RunInPrivateNetwork(const std::string& hosts) {
  PrivateNetworkRun run;
  // Without this check the copy would start a copy of itself in turn.
  if (std::getenv(kInsideVariable) != nullptr) {
    run.inside = true;
    return run;
  }
  for (const char* tool : {"unshare", "ip", "mount"}) {
    if (QStandardPaths::findExecutable(tool).isEmpty()) {
      run.skipped = true;
      run.output = std::string("no private network without '") + tool + "'";
      return run;
    }
  }
  const QProcessEnvironment machine = QProcessEnvironment::systemEnvironment();
  // The same flags around a harmless command: a kernel that forbids them leads to a skip, not to a
  // failed test.
  if (const Ran probe = Run("unshare", {"-rnm", "true"}, machine); probe.status != 0) {
    run.skipped = true;
    run.output = "no private network here (unshare -rnm: " + probe.output + ")";
    return run;
  }

  // Readable by the copy, whose root is this process's user.
  QTemporaryDir folder;
  const std::filesystem::path hosts_file = folder.filePath("hosts").toStdString();
  std::ofstream(hosts_file) << hosts;
  std::filesystem::permissions(
      folder.path().toStdString(),
      std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
          std::filesystem::perms::others_exec);

  // Null outside a running test, so the call must come from within one.
  const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
  QProcessEnvironment env = machine;
  env.insert(kInsideVariable, "1");
  env.insert("PENDRAKE_HOSTS", QString::fromStdString(hosts_file.string()));
  // Resolved here because /proc/self names the shell once sh runs. The shell gets this path as $0
  // and the filter as "$@".
  const QString self = QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe"));
  const Ran copy = Run("unshare",
                       {"-rnm", "sh", "-c", kSetUp, self,
                        QString("--gtest_filter=%1.%2").arg(test.test_suite_name(), test.name())},
                       env);
  run.output = copy.output;
  // GoogleTest exits with 0 for a skipped test too, so the output has to tell. Such a copy passes
  // no test and gets status -1 below, hence callers look at skipped first.
  run.skipped = copy.status == 0 && copy.output.find("[  SKIPPED ]") != std::string::npos;
  // A copy that ran no test proved nothing.
  run.status = copy.status == 0 && copy.output.find("[  PASSED  ] 1 test") == std::string::npos
                   ? -1
                   : copy.status;
  return run;
}

SilentResolver::SilentResolver() {
  const std::string resolv = folder_.filePath("resolv.conf").toStdString();
  std::ofstream(resolv) << "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
  if (::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    error_ = std::string("cannot mount over /etc/resolv.conf: ") + std::strerror(errno);
    return;
  }
  // A bound socket keeps the kernel from reporting the port as unreachable, which would end the
  // lookup at once.
  dns_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(dns_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
    error_ = std::string("cannot bind the DNS port: ") + std::strerror(errno);
}

SilentResolver::~SilentResolver() {
  if (dns_ >= 0)
    ::close(dns_);
  // The mount goes with the private network's namespace.
}

bool SilentResolver::asked() const {
  char byte;
  // MSG_PEEK leaves the query queued, so asking again gives the same answer until Forget.
  return ::recv(dns_, &byte, 1, MSG_DONTWAIT | MSG_PEEK) >= 0;
}

void SilentResolver::Forget() {
  for (char buffer[512]; ::recv(dns_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0;) {
  }
}

}  // namespace pendrake
