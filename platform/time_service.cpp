// The time service reached through Qt's D-Bus module, asynchronously, so the
// user interface goes on while polkit asks the user.
#include "platform/time_service.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QString>

#include <utility>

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

void ReportLater(ClockSetDone done, bool set) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [done = std::move(done), set] { done(set); },
      Qt::QueuedConnection);
}

}  // namespace

void RequestTimeServiceChange(const TimeServiceBus& bus, std::int64_t correction_us,
                              ClockSetDone done, std::chrono::milliseconds timeout) {
  if (QCoreApplication::instance() == nullptr) {
    done(false);
    return;
  }
  if (g_request_waiting) {
    ReportLater(std::move(done), false);
    return;
  }
  const QDBusConnection connection = ConnectionTo(bus);
  if (!connection.isConnected()) {
    ReportLater(std::move(done), false);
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
                     // Every error is a refusal: no service, synchronisation
                     // on, authorisation refused or cancelled, no reply in time.
                     const bool set = !finished->isError();
                     finished->deleteLater();
                     done(set);
                   });
}
