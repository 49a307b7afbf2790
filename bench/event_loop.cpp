#include "bench/event_loop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace pendrake {

bool PumpEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const QDeadlineTimer deadline(timeout, Qt::PreciseTimer);
  while (!done()) {
    if (deadline.hasExpired())
      return done();
    // Waits for events, but never longer than a few milliseconds, so that
    // `done` is looked at often enough.
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.setSingleShot(true);
    wake.start(2);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace pendrake
