// The time service reached through Qt's D-Bus module, asynchronously, so the
// user interface goes on while polkit asks the user.
#include "system/time_service.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QString>

#include <chrono>
#include <utility>

namespace pendrake {

namespace {

const QString kService = QStringLiteral("org.freedesktop.timedate1");
const QString kPath = QStringLiteral("/org/freedesktop/timedate1");
const QString kInterface = QStringLiteral("org.freedesktop.timedate1");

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
// `ours_timed_out` tells whether the call's own timeout has run out.
ClockRefusal RefusalOf(const QDBusError& error, bool ours_timed_out) {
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
    case QDBusError::NoReply:
      // What the call's own timeout gives; sooner, it is timedated passing on
      // that polkit's question went unanswered in polkit's own time.
      return ours_timed_out ? ClockRefusal::kNoAnswer : ClockRefusal::kAuthorisationTimedOut;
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

  const auto asked = std::chrono::steady_clock::now();
  auto* watcher = new QDBusPendingCallWatcher(
      connection.asyncCall(call, static_cast<int>(timeout.count())), QCoreApplication::instance());
  QObject::connect(
      watcher, &QDBusPendingCallWatcher::finished, watcher,
      [done = std::move(done), asked, timeout](QDBusPendingCallWatcher* finished) {
        // A margin for the timer that ends the call: it fires no earlier than asked.
        const bool ours_timed_out = std::chrono::steady_clock::now() - asked >= timeout * 9 / 10;
        const ClockSetOutcome outcome{finished->isError()
                                          ? RefusalOf(finished->error(), ours_timed_out)
                                          : ClockRefusal::kNone};
        finished->deleteLater();
        done(outcome);
      });
}

void QueryAutomaticSync(const TimeServiceBus& bus, std::function<void(std::optional<bool>)> answer,
                        std::chrono::milliseconds timeout) {
  if (QCoreApplication::instance() == nullptr) {
    answer(std::nullopt);
    return;
  }
  const QDBusConnection connection = ConnectionTo(bus);
  if (!connection.isConnected()) {
    answer(std::nullopt);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  call << kInterface << QStringLiteral("NTP");
  auto* watcher = new QDBusPendingCallWatcher(
      connection.asyncCall(call, static_cast<int>(timeout.count())), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [answer = std::move(answer)](QDBusPendingCallWatcher* finished) {
                     std::optional<bool> on;
                     const QDBusMessage reply = finished->reply();
                     if (!finished->isError() && !reply.arguments().isEmpty())
                       on = reply.arguments().first().value<QDBusVariant>().variant().toBool();
                     finished->deleteLater();
                     answer(on);
                   });
}

}  // namespace pendrake
