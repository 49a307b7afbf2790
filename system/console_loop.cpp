#include "system/console_loop.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

namespace pendrake {

namespace {

// Written to from the signal handler, which may do nothing else safely.
int g_signal_pipe_write = -1;

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(g_signal_pipe_write, &byte, 1);
}

}  // namespace

struct ConsoleLoop::State {
  std::unique_ptr<QCoreApplication> app;
  QTimer ticks;
  int signal_pipe[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> signal_notifier;
  std::function<void()> interrupted;
};

ConsoleLoop::ConsoleLoop(int& argc, char** argv) : state_(std::make_unique<State>()) {
  if (QCoreApplication::instance() == nullptr)
    state_->app = std::make_unique<QCoreApplication>(argc, argv);
  state_->ticks.setTimerType(Qt::PreciseTimer);
}

ConsoleLoop::~ConsoleLoop() {
  if (state_->signal_pipe[0] >= 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    g_signal_pipe_write = -1;
    state_->signal_notifier.reset();
    close(state_->signal_pipe[0]);
    close(state_->signal_pipe[1]);
  }
}

void ConsoleLoop::StartTicks(int interval_ms, std::function<void()> tick) {
  QObject::disconnect(&state_->ticks, nullptr, nullptr, nullptr);
  QObject::connect(&state_->ticks, &QTimer::timeout, &state_->ticks, std::move(tick));
  state_->ticks.start(interval_ms);
}

void ConsoleLoop::StopTicks() {
  state_->ticks.stop();
}

void ConsoleLoop::OnInterrupt(std::function<void()> interrupted) {
  state_->interrupted = std::move(interrupted);
  if (state_->signal_pipe[0] >= 0 || pipe2(state_->signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  g_signal_pipe_write = state_->signal_pipe[1];
  state_->signal_notifier = std::make_unique<QSocketNotifier>(
      static_cast<qintptr>(state_->signal_pipe[0]), QSocketNotifier::Read);
  QObject::connect(state_->signal_notifier.get(), &QSocketNotifier::activated,
                   state_->signal_notifier.get(), [this] {
                     char bytes[16];
                     while (read(state_->signal_pipe[0], bytes, sizeof bytes) > 0) {
                     }
                     if (state_->interrupted)
                       state_->interrupted();
                   });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void ConsoleLoop::Post(std::function<void()> later) {
  QTimer::singleShot(0, QCoreApplication::instance(), std::move(later));
}

int ConsoleLoop::Run() {
  return QCoreApplication::exec();
}

void ConsoleLoop::Quit(int status) {
  QCoreApplication::exit(status);
}

}  // namespace pendrake
