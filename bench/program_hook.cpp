// Loaded into the shipped program (LD_PRELOAD) by the benchmark, to see it from
// inside without changing it: it reports when the main dialog is first painted
// and, when the benchmark asks through its control pipe, starts one session by
// filling the fields and pressing Request as a user would; at the session's
// end it reports the results table's cells as they are shown. It keeps no
// timer: between those moments it costs the program nothing.
//
// Environment: PENDRAKE_BENCH_REPORT_FD (lines out: "painted NS", "clicked NS",
// then "row\tTXT\tRXT\tDELAY\tDT" for each row and "ended NS"; NS on the
// monotonic clock), PENDRAKE_BENCH_CONTROL_FD (commands in: "session ADDRESS
// REQUESTS PERIOD").
#include <time.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <sstream>
#include <string>

namespace pendrake {

namespace {

// The control ids and the property that carries them, as the dialog's template gives them.
constexpr char kIdProperty[] = "pendrake_id";
constexpr int kServerField = 1005;
constexpr int kRequestsField = 1006;
constexpr int kPeriodField = 1007;
constexpr int kAutoSyncBox = 1008;
constexpr int kRequestButton = 1009;
constexpr int kResultsList = 1010;

int EnvFd(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : -1;
}

long long MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void Report(const std::string& line) {
  static const int fd = EnvFd("PENDRAKE_BENCH_REPORT_FD");
  if (fd < 0)
    return;
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
}

QWidget* FindControl(QWidget* window, int id) {
  for (QWidget* child : window->findChildren<QWidget*>())
    if (child->property(kIdProperty).toInt() == id)
      return child;
  return nullptr;
}

class Driver : public QObject {
 public:
  explicit Driver(QObject* parent) : QObject(parent) {
    const int control = EnvFd("PENDRAKE_BENCH_CONTROL_FD");
    if (control >= 0) {
      auto* notifier = new QSocketNotifier(control, QSocketNotifier::Read, this);
      connect(notifier, &QSocketNotifier::activated, this, [this, control, notifier] {
        char buffer[256];
        const ssize_t n = ::read(control, buffer, sizeof buffer - 1);
        if (n <= 0) {
          notifier->setEnabled(false);
          return;
        }
        buffer[n] = '\0';
        OnCommand(buffer);
      });
    }
  }

  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Paint && window_ == nullptr) {
      auto* widget = qobject_cast<QWidget*>(object);
      QWidget* window = widget != nullptr ? widget->window() : nullptr;
      if (window != nullptr && FindControl(window, kRequestButton) != nullptr) {
        window_ = window;
        Report("painted " + std::to_string(MonotonicNs()));
        qApp->removeEventFilter(this);  // nothing more to see: no cost from here on
      }
    }
    return false;
  }

 private:
  void OnCommand(const std::string& command) {
    std::istringstream in(command);
    std::string verb, address;
    int requests = 0, period = 0;
    in >> verb >> address >> requests >> period;
    if (verb != "session" || window_ == nullptr) {
      Report("refused not ready");
      return;
    }
    auto* server = qobject_cast<QLineEdit*>(FindControl(window_, kServerField));
    auto* count = qobject_cast<QLineEdit*>(FindControl(window_, kRequestsField));
    auto* seconds = qobject_cast<QLineEdit*>(FindControl(window_, kPeriodField));
    auto* auto_sync = qobject_cast<QCheckBox*>(FindControl(window_, kAutoSyncBox));
    auto* request = qobject_cast<QAbstractButton*>(FindControl(window_, kRequestButton));
    list_ = qobject_cast<QTableWidget*>(FindControl(window_, kResultsList));
    if (!server || !count || !seconds || !auto_sync || !request || !list_) {
      Report("refused controls not found");
      return;
    }
    server->setText(QString::fromStdString(address));
    count->setText(QString::number(requests));
    seconds->setText(QString::number(period));
    // Only loopback, and never with Auto Sync: the shipped program may set the clock.
    if (!server->text().startsWith("127.") || server->text().toStdString() != address ||
        auto_sync->isChecked()) {
      Report("refused unsafe settings");
      return;
    }
    expected_rows_ = requests;
    connect(list_->model(), &QAbstractItemModel::dataChanged, this, [this] {
      if (list_->rowCount() == expected_rows_ && list_->item(expected_rows_ - 1, 3) != nullptr &&
          !list_->item(expected_rows_ - 1, 3)->text().isEmpty() && !ended_) {
        ended_ = true;
        // After the evaluation of the last reply has returned.
        QTimer::singleShot(0, this, [this] {
          const long long now = MonotonicNs();
          // The cells as the user sees them: TxT, RxT, Delay and dt.
          for (int r = 0; r < list_->rowCount(); ++r) {
            std::string row = "row";
            for (int c = 0; c < 4; ++c)
              row += "\t" + (list_->item(r, c) != nullptr ? list_->item(r, c)->text().toStdString()
                                                          : std::string());
            Report(row);
          }
          Report("ended " + std::to_string(now));
        });
      }
    });
    Report("clicked " + std::to_string(MonotonicNs()));
    request->click();
  }

  QWidget* window_ = nullptr;
  QTableWidget* list_ = nullptr;
  int expected_rows_ = 0;
  bool ended_ = false;
};

void InstallDriver() {
  auto* driver = new Driver(qApp);
  qApp->installEventFilter(driver);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallDriver)

}  // namespace pendrake
