/*
 * Starts an Xvfb child and learns its display number through a pipe. Start has to succeed before
 * name() is of use; the destructor stops the child.
 */
#include "bench/xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "tests/support/spawn_logged.h"

namespace pendrake {

XvfbDisplay::~XvfbDisplay() {
  if (pid_ > 0)
    StopSpawned(pid_);
}

std::string XvfbDisplay::Start() {
  // -displayfd: Xvfb picks a free display and writes its number to this pipe
  // once it takes clients.
  int ready[2];
  if (::pipe(ready) != 0)
    return "cannot make a pipe";
  ::fcntl(ready[0], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> args = {"Xvfb",      "-displayfd",  std::to_string(ready[1]),
                                   "-nolisten", "tcp",         "-screen",
                                   "0",         "1280x1024x24"};
  // The child inherits the write end, and ours is closed after the spawn, so an Xvfb that dies
  // ends the read below instead of using up the whole wait.
  const Spawned spawned = SpawnLogged(std::move(args), "/dev/null");
  ::close(ready[1]);
  if (spawned.error != 0) {
    ::close(ready[0]);
    return std::string("cannot start Xvfb: ") + std::strerror(spawned.error);
  }
  // Kept before the wait, so the destructor also stops a server that never reports its number.
  pid_ = spawned.pid;

  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The number may arrive in pieces; only the newline shows that it is whole, so 12 and a newline
  // become ":12".
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{ready[0], POLLIN, 0};
    char chunk[16];
    ssize_t n = 0;
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1 ||
        (n = ::read(ready[0], chunk, sizeof chunk)) <= 0)
      break;
    number.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(ready[0]);
  if (number.empty() || number.back() != '\n')
    return "Xvfb gave no display number";
  number.pop_back();
  name_ = ":" + number;
  return {};
}

}  // namespace pendrake
