/*
 * Runs a Qt event loop without a user interface, with a repeating tick, deferred calls and answers
 * to SIGINT and SIGTERM. The signal handler only writes the signal's number into a pipe; a
 * notifier on the other end wakes the loop, which runs the callback as ordinary code. OnInterrupt
 * sets this path up once, later calls only change the callback, and the destructor takes it down.
 */
#include "system/console_loop.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

namespace pendrake {

namespace {

// Written to from the signal handler, which may do nothing else safely.
int g_signal_pipe_write = -1;

// Hands the signal's number to the loop. write may change errno, which the
// interrupted code may be about to read.
void OnSignal(int signal) {
  const int saved_errno = errno;
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = write(g_signal_pipe_write, &byte, 1);
  errno = saved_errno;
}

}  // namespace

struct ConsoleLoop::State {
  // First member, so destroyed last, after the timer and the notifier. Null when the process
  // already had an application, which is then used and left alive.
  std::unique_ptr<QCoreApplication> app;
  QTimer ticks;
  int signal_pipe[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> signal_notifier;
  std::function<void(int signal)> interrupted;
};

ConsoleLoop::ConsoleLoop(int& argc, char** argv) : state_(std::make_unique<State>()) {
  if (QCoreApplication::instance() == nullptr)
    state_->app = std::make_unique<QCoreApplication>(argc, argv);
  state_->ticks.setTimerType(Qt::PreciseTimer);
}

ConsoleLoop::~ConsoleLoop() {
  if (state_->signal_pipe[0] >= 0) {
    // The handlers go before the pipe, so that no signal writes to a closed descriptor; the
    // notifier goes before the descriptor it watches.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    g_signal_pipe_write = -1;
    state_->signal_notifier.reset();
    close(state_->signal_pipe[0]);
    close(state_->signal_pipe[1]);
  }
}

void ConsoleLoop::StartTicks(int interval_ms, std::function<void()> tick) {
  // Without this a second StartTicks would add its callback to the earlier one, and both would
  // run.
  QObject::disconnect(&state_->ticks, nullptr, nullptr, nullptr);
  QObject::connect(&state_->ticks, &QTimer::timeout, &state_->ticks, std::move(tick));
  state_->ticks.start(interval_ms);
}

void ConsoleLoop::StopTicks() {
  state_->ticks.stop();
}

void ConsoleLoop::OnInterrupt(std::function<void(int signal)> interrupted) {
  state_->interrupted = std::move(interrupted);
  // Non-blocking ends keep the handler from stalling on a full pipe and let the read loop below
  // stop at an empty one. If no pipe can be made, both signals keep the disposition they had.
  if (state_->signal_pipe[0] >= 0 || pipe2(state_->signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  g_signal_pipe_write = state_->signal_pipe[1];
  state_->signal_notifier = std::make_unique<QSocketNotifier>(
      static_cast<qintptr>(state_->signal_pipe[0]), QSocketNotifier::Read);
  QObject::connect(state_->signal_notifier.get(), &QSocketNotifier::activated,
                   state_->signal_notifier.get(), [this] {
                     // The first signal is the one answered; more change nothing.
                     unsigned char bytes[16];
                     // SIGINT then SIGTERM before the loop wakes leaves bytes 2 and 15: both are
                     // read, 2 is kept. Unread bytes would fire the notifier again.
                     int first = 0;
                     for (ssize_t n; (n = read(state_->signal_pipe[0], bytes, sizeof bytes)) > 0;)
                       first = first != 0 ? first : bytes[0];
                     if (state_->interrupted && first != 0)
                       state_->interrupted(first);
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

void ConsoleLoop::PostAfter(int delay_ms, std::function<void()> later) {
  QTimer::singleShot(delay_ms, Qt::PreciseTimer, QCoreApplication::instance(), std::move(later));
}

int ConsoleLoop::Run() {
  return QCoreApplication::exec();
}

// Has no effect before Run has entered the loop; `status` becomes Run's return value.
void ConsoleLoop::Quit(int status) {
  QCoreApplication::exit(status);
}

}  // namespace pendrake
