// The terminal mode's event loop: a core application (no display, no
// widgets), one repeating tick, and Ctrl+C delivered as an event of the loop,
// so everything runs on the one thread as in the dialog.
#pragma once

#include <functional>
#include <memory>

namespace pendrake {

class ConsoleLoop {
 public:
  // Makes the core application, unless one exists (a test's).
  ConsoleLoop(int& argc, char** argv);
  ~ConsoleLoop();
  ConsoleLoop(const ConsoleLoop&) = delete;
  ConsoleLoop& operator=(const ConsoleLoop&) = delete;

  // Calls `tick` from the loop every `interval_ms` until StopTicks.
  void StartTicks(int interval_ms, std::function<void()> tick);
  void StopTicks();

  // Calls `interrupted` from the loop with the signal's number when SIGINT or
  // SIGTERM arrives, instead of ending the process there and then.
  void OnInterrupt(std::function<void(int signal)> interrupted);

  // Calls `later` from the loop once it runs.
  void Post(std::function<void()> later);
  // Calls `later` from the loop `delay_ms` after now.
  void PostAfter(int delay_ms, std::function<void()> later);

  // Runs the loop until Quit; returns the status Quit was given.
  int Run();
  void Quit(int status);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pendrake
