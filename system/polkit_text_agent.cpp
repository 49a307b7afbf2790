// The agent as a child process of Qt's, its notification descriptor watched
// by the event loop, so nothing waits for it.
#include "system/polkit_text_agent.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

namespace pendrake {

namespace {

// "PID,START": this process and its start time, the 22nd field of
// /proc/self/stat (counted after the name, which may hold spaces); the pid
// alone where the start time cannot be read, which pkttyagent then looks up.
std::string ProcessSubject() {
  const std::string pid = std::to_string(getpid());
  std::ifstream in("/proc/self/stat");
  const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos)
    return pid;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  // After the name: state is field 3, so the start time is the 20th from here.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22)
      return pid + "," + field;
  }
  return pid;
}

}  // namespace

struct PolkitTextAgent::State {
  QProcess* process = nullptr;  // the application's child; deleted once it has ended
  int notify_read = -1;
  std::unique_ptr<QSocketNotifier> notifier;
  QTimer timeout;
  std::function<void()> ready;

  // Once, whatever told first; the notification ends here.
  void Ready() {
    if (notifier)
      notifier->setEnabled(false);
    timeout.stop();
    if (notify_read >= 0) {
      close(notify_read);
      notify_read = -1;
    }
    if (!ready)
      return;
    // Called from the loop afresh, outside the notifier's or the timer's
    // signal: `ready` may hold the last reference to this agent.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(ready), Qt::QueuedConnection);
    ready = nullptr;
  }
};

PolkitTextAgent::PolkitTextAgent() : state_(std::make_unique<State>()) {}

PolkitTextAgent::~PolkitTextAgent() {
  Stop();
  state_->notifier.reset();
  if (state_->notify_read >= 0)
    close(state_->notify_read);
}

void PolkitTextAgent::Start(const std::string& program, std::function<void()> ready,
                            std::chrono::milliseconds timeout) {
  State& s = *state_;
  s.ready = std::move(ready);
  if (QCoreApplication::instance() == nullptr) {
    // No loop to wait on: go on without an agent.
    std::exchange(s.ready, nullptr)();
    return;
  }
  s.timeout.setSingleShot(true);
  QObject::connect(&s.timeout, &QTimer::timeout, &s.timeout, [&s] { s.Ready(); });
  s.timeout.start(timeout);

  int notify[2] = {-1, -1};
  if (pipe2(notify, O_CLOEXEC | O_NONBLOCK) != 0) {
    // Nothing to be told through: go on at once, from the loop.
    s.timeout.start(0);
    return;
  }
  s.notify_read = notify[0];
  const int notify_write = notify[1];
  s.notifier =
      std::make_unique<QSocketNotifier>(static_cast<qintptr>(s.notify_read), QSocketNotifier::Read);
  // The agent closes its end once registered; its end closes as well when it
  // exits or cannot be started at all.
  QObject::connect(s.notifier.get(), &QSocketNotifier::activated, s.notifier.get(), [&s] {
    char byte = 0;
    if (read(s.notify_read, &byte, 1) <= 0)
      s.Ready();
  });

  s.process = new QProcess(QCoreApplication::instance());
  // The terminal is the agent's to ask on.
  s.process->setProcessChannelMode(QProcess::ForwardedChannels);
  s.process->setInputChannelMode(QProcess::ForwardedInputChannel);
  // Only the agent keeps the write end past exec.
  s.process->setChildProcessModifier([notify_write] { fcntl(notify_write, F_SETFD, 0); });
  QObject::connect(s.process, &QProcess::finished, s.process, &QObject::deleteLater);
  QObject::connect(s.process, &QProcess::errorOccurred, s.process,
                   [process = s.process](QProcess::ProcessError error) {
                     if (error == QProcess::FailedToStart)
                       process->deleteLater();
                   });
  QObject::connect(s.process, &QObject::destroyed, &s.timeout, [&s] { s.process = nullptr; });
  s.process->start(
      QString::fromStdString(program),
      {QStringLiteral("--process"), QString::fromStdString(ProcessSubject()),
       QStringLiteral("--notify-fd"), QString::number(notify_write), QStringLiteral("--fallback")});
  close(notify_write);
}

void PolkitTextAgent::Stop() {
  if (state_->process != nullptr && state_->process->state() != QProcess::NotRunning)
    state_->process->terminate();
  state_->process = nullptr;
}

}  // namespace pendrake
