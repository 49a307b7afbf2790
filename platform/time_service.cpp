// The time service reached through Qt's D-Bus module, asynchronously, so the
// user interface goes on while polkit asks the user.
#include "platform/time_service.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QString>

#include <utility>

namespace pendrake {

namespace {

const QString kService = QStringLiteral("org.freedesktop.timedate1");
const QString kPath = QStringLiteral("/org/freedesktop/timedate1");
const QString kInterface = QStringLiteral("org.freedesktop.timedate1");

bool g_request_waiting = false;

// The system bus, or a connection of our own to the bus at the address, kept
// by Qt under a name of its own for later requests.
QDBusConnection ConnectionTo(const TimeServiceBus& bus) {
  if (bus.address.empty())
    return QDBusConnection::systemBus();
  const QString address = QString::fromStdString(bus.address);
  return QDBusConnection::connectToBus(address, QStringLiteral("pendrake-time-service ") + address);
}

void ReportLater(ClockSetDone done, ClockRefusal refusal) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [done = std::move(done), refusal] { done({refusal}); },
      Qt::QueuedConnection);
}

// What the service's error, or the bus's on its behalf, means for the user.
ClockRefusal RefusalOf(const QDBusError& error) {
  const QString name = error.name();
  if (name == QLatin1String("org.freedesktop.timedate1.AutomaticTimeSyncEnabled"))
    return ClockRefusal::kAutomaticSync;
  // timedated answers AccessDenied when polkit says no, and passes polkit's
  // own errors on (a cancelled prompt among them).
  if (error.type() == QDBusError::AccessDenied ||
      name == QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired") ||
      name.startsWith(QLatin1String("org.freedesktop.PolicyKit1.Error.")))
    return ClockRefusal::kNotAuthorised;
  switch (error.type()) {
    case QDBusError::ServiceUnknown:  // not on the bus, and not activatable either
    case QDBusError::NoServer:
    case QDBusError::Disconnected:
      return ClockRefusal::kNoTimeService;
    case QDBusError::NoReply:  // what the call's own timeout gives
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
      return ClockRefusal::kNoAnswer;
    default:
      return ClockRefusal::kServiceFailed;
  }
}

}  // namespace

void RequestTimeServiceChange(const TimeServiceBus& bus, std::int64_t correction_us,
                              ClockSetDone done, std::chrono::milliseconds timeout) {
  if (QCoreApplication::instance() == nullptr) {
    done({ClockRefusal::kNoTimeService});
    return;
  }
  if (g_request_waiting) {
    ReportLater(std::move(done), ClockRefusal::kAnotherWaiting);
    return;
  }
  const QDBusConnection connection = ConnectionTo(bus);
  if (!connection.isConnected()) {
    ReportLater(std::move(done), ClockRefusal::kNoTimeService);
    return;
  }

  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("SetTime"));
  const bool relative = true;
  const bool interactive = true;  // polkit may ask the user
  call << static_cast<qlonglong>(correction_us) << relative << interactive;
  call.setInteractiveAuthorizationAllowed(true);

  g_request_waiting = true;
  auto* watcher = new QDBusPendingCallWatcher(
      connection.asyncCall(call, static_cast<int>(timeout.count())), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                     g_request_waiting = false;
                     const ClockSetOutcome outcome{
                         finished->isError() ? RefusalOf(finished->error()) : ClockRefusal::kNone};
                     finished->deleteLater();
                     done(outcome);
                   });
}

}  // namespace pendrake
