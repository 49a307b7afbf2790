// Starting a helper program (a test server, a peer client) with nothing to
// read and everything it prints kept in one file, for the tests and the
// benchmark alike.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pendrake {

struct Spawned {
  pid_t pid = -1;  // the child, or -1
  int error = 0;   // why it could not be started (an errno value)
};

// Starts `args[0]` (looked up in PATH unless it holds a slash) with `args`,
// standard input from /dev/null, standard output and errors into
// `output_path` (made or emptied).
Spawned SpawnLogged(std::vector<std::string> args, const std::string& output_path);

// Runs `args` as SpawnLogged starts it and waits for it to end, stopping it
// as StopSpawned does when it runs longer than `limit_seconds`. Its exit
// status; -1 when it could not start, was stopped or died of a signal.
int RunLogged(std::vector<std::string> args, const std::string& output_path, int limit_seconds);

// Stops a child started here: SIGTERM, then SIGKILL if it has not ended
// within five seconds; it is reaped either way.
void StopSpawned(pid_t pid);

}  // namespace pendrake
