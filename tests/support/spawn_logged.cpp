/*
 * Starts a child with posix_spawnp, its streams redirected by file actions, and waits for it by
 * polling waitpid every 10 ms against a steady-clock deadline. RunLogged builds on the other two;
 * a caller of SpawnLogged must itself pass the pid to StopSpawned or reap the child.
 */
#include "tests/support/spawn_logged.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace pendrake {

Spawned SpawnLogged(std::vector<std::string> args, const std::string& output_path) {
  if (args.empty())
    return {.error = EINVAL};
  // The pointers lead into args, which is this function's own copy and outlives the spawn call.
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Must follow the opening of 1. Both streams then share one file offset and do not overwrite
  // each other.
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (error != 0)
    return {.error = error};
  return {.pid = pid};
}

int RunLogged(std::vector<std::string> args, const std::string& output_path, int limit_seconds) {
  const Spawned spawned = SpawnLogged(std::move(args), output_path);
  if (spawned.pid < 0)
    return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  int status = 0;
  while (::waitpid(spawned.pid, &status, WNOHANG) != spawned.pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      StopSpawned(spawned.pid);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // An exit with 3 gives 3; a death by signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void StopSpawned(pid_t pid) {
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  // WNOHANG returns 0 while the child runs and its pid once it is reaped.
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace pendrake
