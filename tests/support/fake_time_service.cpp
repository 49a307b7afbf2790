/*
 * Runs a private D-Bus daemon and a dbusmock service as child processes and reads back the calls
 * the service logged. StartBus comes first: it fills address_, which StartService hands to the
 * service and uses for its own connection. Both return false with the reason in error_ when they
 * fail, and set tools_missing_ when a program or module is absent. The bus configuration and the
 * call log share the temporary folder dir_.
 */
#include "tests/support/fake_time_service.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <sstream>

namespace pendrake {

namespace {

const QString kServiceName = QStringLiteral("org.freedesktop.timedate1");

// Debian's python3, where python3-dbusmock lives, before whatever else is first
// on the PATH.
QString DebianPython() {
  return QFile::exists(QStringLiteral("/usr/bin/python3"))
             ? QStringLiteral("/usr/bin/python3")
             : QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// Does nothing for a process that never started or has already ended, so the destructor also works
// after a failed start.
void Stop(QProcess& process) {
  if (process.state() == QProcess::NotRunning)
    return;
  process.kill();
  process.waitForFinished(5000);
}

}  // namespace

FakeTimeService::FakeTimeService() = default;

// The service is a client of the bus, so it goes first. Both end here, before dir_ is destroyed
// and removes the folder they use.
FakeTimeService::~FakeTimeService() {
  Stop(service_process_);
  Stop(bus_process_);
}

bool FakeTimeService::StartBus() {
  const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
  if (daemon.isEmpty()) {
    tools_missing_ = true;
    error_ =
        "dbus-daemon is not installed (Debian package dbus-daemon): time service tests skipped";
    return false;
  }
  if (!dir_.isValid()) {
    error_ = "no temporary folder for the private bus";
    return false;
  }
  // A bus of our own: anyone may own any name and call anything on it.
  const QString config_path = dir_.filePath(QStringLiteral("bus.conf"));
  QFile config(config_path);
  if (!config.open(QIODevice::WriteOnly)) {
    error_ = "cannot write " + config_path.toStdString();
    return false;
  }
  // %1 becomes the temporary folder. With unix:dir the daemon picks the socket's name itself, so
  // the address has to be read from its output.
  config.write(
      QStringLiteral(
          R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)")
          .arg(dir_.path())
          .toUtf8());
  config.close();

  bus_process_.start(daemon, {"--config-file=" + config_path, "--nofork", "--print-address=1"});
  QDeadlineTimer deadline(10'000);
  QByteArray line;
  // The address may arrive in pieces, so output gathers until a newline ends it. Waiting in 100 ms
  // slices lets the loop notice an early exit or the 10 s limit.
  while (!line.contains('\n') && bus_process_.state() != QProcess::NotRunning &&
         !deadline.hasExpired()) {
    bus_process_.waitForReadyRead(100);
    line += bus_process_.readAllStandardOutput();
  }
  if (!line.contains('\n')) {
    error_ = "the private dbus-daemon did not start: " +
             bus_process_.readAllStandardError().toStdString();
    return false;
  }
  address_ = line.left(line.indexOf('\n')).trimmed().toStdString();
  return true;
}

bool FakeTimeService::StartService(const FakeTimeServiceAnswer& answer) {
  const QString python = DebianPython();
  QProcess probe;
  probe.start(python, {"-c", "import dbusmock"});
  if (python.isEmpty() || !probe.waitForFinished(10'000) || probe.exitCode() != 0) {
    tools_missing_ = true;
    error_ = "python3-dbusmock is not installed: time service tests skipped";
    return false;
  }

  // A default answer gives "NTP": false, "Answer": "allow" and "DelaySeconds": 0, followed by the
  // path that Calls reads later.
  std::ostringstream parameters;
  parameters << R"({"NTP": )" << (answer.automatic_sync ? "true" : "false") << R"(, "Answer": ")"
             << answer.polkit << R"(", "DelaySeconds": )" << answer.delay_seconds
             << R"(, "CallLog": ")" << dir_.filePath("calls.log").toStdString() << R"("})";
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The template is a system-bus one; its system bus is ours.
  environment.insert("DBUS_SYSTEM_BUS_ADDRESS", QString::fromStdString(address_));
  service_process_.setProcessEnvironment(environment);
  service_process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  service_process_.start(python, {"-m", "dbusmock", "--template", PENDRAKE_FAKE_TIMEDATED,
                                  "--parameters", QString::fromStdString(parameters.str())});

  // Ready once it owns its name on the bus.
  const QString connection_name = QStringLiteral("fake-time-service-probe");
  bool ready = false;
  {
    QDBusConnection connection =
        QDBusConnection::connectToBus(QString::fromStdString(address_), connection_name);
    QDeadlineTimer deadline(20'000);
    // A failed connection or a service that exits ends the wait early; otherwise the name is
    // looked up every 50 ms for up to 20 s.
    while (connection.isConnected() && service_process_.state() != QProcess::NotRunning &&
           !deadline.hasExpired()) {
      if (connection.interface()->isServiceRegistered(kServiceName).value()) {
        ready = true;
        break;
      }
      QThread::msleep(50);
    }
  }
  // Comes after the block because Qt wants no QDBusConnection object left on a connection name
  // when it is disconnected.
  QDBusConnection::disconnectFromBus(connection_name);
  if (!ready)
    error_ = "the fake time service did not take its name on the private bus";
  return ready;
}

std::vector<TimeServiceCall> FakeTimeService::Calls() const {
  std::vector<TimeServiceCall> calls;
  QFile log(dir_.filePath(QStringLiteral("calls.log")));
  if (!log.open(QIODevice::ReadOnly))
    return calls;
  // Each record is three integers: "5000000 1 0" becomes usec 5000000, relative true, interactive
  // false. Reading stops at the first incomplete record.
  std::istringstream lines(log.readAll().toStdString());
  long long usec = 0;
  int relative = 0;
  int interactive = 0;
  while (lines >> usec >> relative >> interactive)
    calls.push_back({usec, relative != 0, interactive != 0});
  return calls;
}

}  // namespace pendrake
