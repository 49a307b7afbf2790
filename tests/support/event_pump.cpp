#include "tests/support/event_pump.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace pendrake {

namespace {

// Waits for events, but never longer than a few milliseconds at a time, so
// that the deadline and `done` are looked at often enough.
void PumpOnce() {
  QTimer wake;
  wake.setTimerType(Qt::PreciseTimer);
  wake.setSingleShot(true);
  wake.start(5);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace

bool PumpEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const QDeadlineTimer deadline(timeout, Qt::PreciseTimer);
  while (!done()) {
    if (deadline.hasExpired())
      return done();
    PumpOnce();
  }
  return true;
}

void PumpEventsFor(std::chrono::milliseconds duration) {
  const QDeadlineTimer deadline(duration, Qt::PreciseTimer);
  while (!deadline.hasExpired())
    PumpOnce();
}

}  // namespace pendrake
