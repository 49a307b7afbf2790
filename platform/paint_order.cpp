#include "platform/paint_order.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "platform/socket_system.h"

namespace {

class PaintAfterWaitingDatagrams : public QObject {
 public:
  explicit PaintAfterWaitingDatagrams(QCoreApplication* app) : QObject(app) {
    // A zero-interval timer fires after the read notifications of the same
    // pass of the event loop, under both of Qt's Unix event dispatchers; a
    // queued call would not: it is a posted event like the repaint itself.
    release_.setSingleShot(true);
    release_.setInterval(0);
    release_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&release_, &QTimer::timeout, this, [this] { ReleaseHeld(); });
    app->installEventFilter(this);
  }

  std::vector<int> descriptors;

 protected:
  bool eventFilter(QObject* target, QEvent* event) override {
    if (event->type() != QEvent::UpdateRequest || !target->isWidgetType())
      return false;
    std::erase_if(released_, [](const QPointer<QObject>& gone) { return gone.isNull(); });
    const auto released = std::find(released_.begin(), released_.end(), target);
    if (released != released_.end()) {
      released_.erase(released);
      return false;
    }
    if (!AnyDatagramWaiting())
      return false;
    if (std::find(held_.begin(), held_.end(), target) == held_.end())
      held_.emplace_back(target);
    release_.start();
    return true;
  }

 private:
  bool AnyDatagramWaiting() const {
    SocketSystem& system = CurrentSocketSystem();
    return std::any_of(descriptors.begin(), descriptors.end(),
                       [&](int descriptor) { return system.HasDatagramWaiting(descriptor); });
  }

  void ReleaseHeld() {
    std::vector<QPointer<QObject>> held;
    held.swap(held_);
    for (const QPointer<QObject>& target : held) {
      if (target.isNull())
        continue;  // the widget went while its repaint was held
      released_.push_back(target);
      QCoreApplication::postEvent(target.data(), new QEvent(QEvent::UpdateRequest),
                                  Qt::LowEventPriority);
    }
  }

  QTimer release_;
  std::vector<QPointer<QObject>> held_;
  std::vector<QPointer<QObject>> released_;  // whose next repaint passes unheld
};

// Lives as long as the application object, which owns it.
QPointer<PaintAfterWaitingDatagrams> g_filter;

}  // namespace

void WatchForPaintOrder(int descriptor) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr)
    return;
  if (g_filter.isNull())
    g_filter = new PaintAfterWaitingDatagrams(app);
  g_filter->descriptors.push_back(descriptor);
}

void UnwatchForPaintOrder(int descriptor) {
  if (g_filter.isNull())
    return;
  std::vector<int>& watched = g_filter->descriptors;
  watched.erase(std::remove(watched.begin(), watched.end(), descriptor), watched.end());
}
