// polkit's text authentication agent (pkttyagent), started for this process
// so that the time service's password prompt reaches a terminal's user, the
// way systemd's own tools start it: the agent is told the process it answers
// for and a descriptor it closes once it has registered with polkit, and the
// request that may need it goes out only then. It does not replace an agent
// already there (a desktop's), and it is stopped once the answer has come.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace pendrake {

// polkit's own agent (Debian's polkitd ships it), by its full path: a
// process that may end up asking for a password runs no program PATH chose.
inline constexpr const char* kPolkitTextAgentProgram = "/usr/bin/pkttyagent";

// How long the agent may take to register before the request goes out
// without it; it registers within milliseconds once polkit answers.
inline constexpr std::chrono::milliseconds kPolkitAgentStartTimeout = std::chrono::seconds(10);

class PolkitTextAgent {
 public:
  PolkitTextAgent();
  ~PolkitTextAgent();  // stops the agent, without waiting for it
  PolkitTextAgent(const PolkitTextAgent&) = delete;
  PolkitTextAgent& operator=(const PolkitTextAgent&) = delete;

  // Starts `program --process PID,START --notify-fd FD --fallback` for this
  // process (its start time too, as polkit asks, since a pid may be reused),
  // on its terminal, and calls `ready` once from the event loop (never before
  // this returns; at once without a QCoreApplication): when the agent has registered, or has ended,
  // or could not be started, or after `timeout`. In each case the request goes on, and polkit
  // refuses what it finds no agent to ask through.
  void Start(const std::string& program, std::function<void()> ready,
             std::chrono::milliseconds timeout = kPolkitAgentStartTimeout);
  // Ends the agent (SIGTERM, on which it puts the terminal back as it was).
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pendrake
