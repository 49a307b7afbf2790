#include "tests/support/private_network.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>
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

  const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
  QProcessEnvironment env = machine;
  env.insert(kInsideVariable, "1");
  env.insert("PENDRAKE_HOSTS", QString::fromStdString(hosts_file.string()));
  const QString self = QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe"));
  const Ran copy = Run("unshare",
                       {"-rnm", "sh", "-c", kSetUp, self,
                        QString("--gtest_filter=%1.%2").arg(test.test_suite_name(), test.name())},
                       env);
  run.output = copy.output;
  run.skipped = copy.status == 0 && copy.output.find("[  SKIPPED ]") != std::string::npos;
  // A copy that ran no test proved nothing.
  run.status = copy.status == 0 && copy.output.find("[  PASSED  ] 1 test") == std::string::npos
                   ? -1
                   : copy.status;
  return run;
}

}  // namespace pendrake
