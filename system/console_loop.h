// The terminal mode's event loop: a core application (no display, no
// widgets), repeating ticks, and Ctrl+C delivered as an event of the loop,
// so everything runs on the one thread as in the dialog.
#pragma once

#include <functional>
#include <memory>

class QTimer;

namespace pendrake {

class ConsoleLoop;

// A tick that calls its function from the loop every interval until
// stopped; sessions side by side each keep their own. The loop outlives it.
class LoopTicks {
 public:
  explicit LoopTicks(ConsoleLoop& loop);
  ~LoopTicks();
  LoopTicks(const LoopTicks&) = delete;
  LoopTicks& operator=(const LoopTicks&) = delete;

  void Start(int interval_ms, std::function<void()> tick);
  void Stop();

 private:
  std::unique_ptr<QTimer> timer_;
};

class ConsoleLoop {
 public:
  // Makes the core application, unless one exists (a test's).
  ConsoleLoop(int& argc, char** argv);
  ~ConsoleLoop();
  ConsoleLoop(const ConsoleLoop&) = delete;
  ConsoleLoop& operator=(const ConsoleLoop&) = delete;

  // Calls `interrupted` from the loop with the signal's number when SIGINT or
  // SIGTERM arrives, instead of ending the process there and then.
  void OnInterrupt(std::function<void(int signal)> interrupted);

  // Calls `later` from the loop once it runs.
  void Post(std::function<void()> later);
  // Calls `later` from the loop `delay_ms` after this call.
  void PostAfter(int delay_ms, std::function<void()> later);

  // Runs the loop until Quit; returns the status Quit was given.
  int Run();
  void Quit(int status);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pendrake
