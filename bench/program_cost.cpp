/*
 * Starts the program with the hook preloaded and measures it by taking differences between samples
 * of its /proc counters. Two pipes link the processes: the hook reports painted, clicked, the
 * table's rows and ended on one, and takes the session command on the other. MeasureProgram goes
 * through these stages in order, start-up, idle stretch and session, and a stage that fails leaves
 * its reason in the error and the later figures at zero. Once the child has been started, every
 * path through the function ends at StopSpawned.
 */
#include "bench/program_cost.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/spawn_logged.h"

// Declared outside the namespace, since inside it the name would mean another variable than the C
// library's.
extern char** environ;

namespace pendrake {

namespace {

long long MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

long StatusField(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  std::string line;
  // Matching only at the start of the line keeps "voluntary_ctxt_switches" from finding the
  // "nonvoluntary_ctxt_switches" line. stol skips the blanks after the colon and stops before a
  // unit such as kB. A missing file or field gives 0.
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0)
      return std::stol(line.substr(name.size() + 1));
  return 0;
}

ProcessSample Sample(int pid) {
  ProcessSample sample;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  // With the error argument, a process that is already gone gives an empty loop and a sample of
  // zeros instead of an exception.
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    long long on_cpu_ns = 0;
    // The first number in schedstat is the thread's time on the CPU, in nanoseconds.
    schedstat >> on_cpu_ns;
    sample.cpu_ms += static_cast<double>(on_cpu_ns) / 1e6;
    const std::string status = (task.path() / "status").string();
    sample.voluntary_switches += StatusField(status, "voluntary_ctxt_switches");
    sample.involuntary_switches += StatusField(status, "nonvoluntary_ctxt_switches");
    ++sample.threads;
  }
  return sample;
}

ProcessSample Difference(const ProcessSample& later, const ProcessSample& earlier) {
  // The thread count is the later sample's own, not a difference.
  return {later.cpu_ms - earlier.cpu_ms, later.voluntary_switches - earlier.voluntary_switches,
          later.involuntary_switches - earlier.involuntary_switches, later.threads};
}

// Reads the hook's lines as they come.
class ReportReader {
 public:
  explicit ReportReader(int fd) : fd_(fd) {}
  // The next line, waiting up to `wait`.
  std::optional<std::string> Next(std::chrono::milliseconds wait) {
    // One deadline for the whole call, so a line that arrives in pieces does not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
      // The buffer is searched before polling, because one read may bring several lines: the rest
      // wait here for later calls, when the pipe itself may be empty.
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) != 1)
        return std::nullopt;
      char chunk[512];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      // A read of 0 means that the child's end is closed. It can only be seen because
      // MeasureProgram closes its own copy of that end after the start.
      if (n <= 0)
        return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

}  // namespace

ProgramCost MeasureProgram(const std::string& program, const std::string& hook,
                           const std::string& display, const std::string& address, int requests,
                           int period, double idle_seconds) {
  ProgramCost cost;
  int report[2], control[2];
  if (::pipe(report) != 0 || ::pipe(control) != 0) {
    cost.error = "cannot make pipes";
    return cost;
  }
  // The benchmark's ends stay out of the child.
  ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(control[1], F_SETFD, FD_CLOEXEC);

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The variables set below are dropped first, so that none appears twice with the caller's
    // value ahead of the new one.
    if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && entry.rfind("LD_PRELOAD=", 0) != 0 &&
        entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0)
      env.push_back(entry);
  }
  if (display.empty()) {
    env.push_back("QT_QPA_PLATFORM=offscreen");
  } else {
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("DISPLAY=" + display);
  }
  env.push_back("LD_PRELOAD=" + hook);
  env.push_back("PENDRAKE_BENCH_REPORT_FD=" + std::to_string(report[1]));
  env.push_back("PENDRAKE_BENCH_CONTROL_FD=" + std::to_string(control[0]));
  // These pointers lead into the strings of env, which must not change or grow from here until the
  // start.
  std::vector<char*> envp;
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program_arg = program;
  char* argv[] = {program_arg.data(), nullptr};

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  // Taken before the start, so that loading the program counts as start-up. The hook reads the
  // same monotonic clock, which is common to all processes, so its times can be subtracted from
  // this one.
  const long long started = MonotonicNs();
  pid_t pid = -1;
  // posix_spawn returns the error number itself instead of setting errno, and does not search
  // PATH.
  const int spawned = ::posix_spawn(&pid, program.c_str(), &files, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&files);
  ::close(report[1]);
  ::close(control[0]);
  if (spawned != 0) {
    cost.error = "cannot start " + program + ": " + std::strerror(spawned);
    ::close(report[0]);
    ::close(control[1]);
    return cost;
  }

  ReportReader reader(report[0]);
  // Returns what follows the word, "123" for "painted 123", or an empty string on a timeout or
  // another line. Only the first error is kept, as later ones tend to follow from it.
  auto expect = [&](const std::string& word, std::chrono::milliseconds wait) -> std::string {
    const std::optional<std::string> line = reader.Next(wait);
    if (!line || line->rfind(word + " ", 0) != 0) {
      if (cost.error.empty())
        cost.error = "program said \"" + line.value_or("nothing") + "\", waiting for " + word;
      return {};
    }
    return line->substr(word.size() + 1);
  };

  const std::string painted = expect("painted", std::chrono::seconds(20));
  if (!painted.empty()) {
    cost.startup_ms = static_cast<double>(std::stoll(painted) - started) / 1e6;
    std::this_thread::sleep_for(std::chrono::seconds(1));  // let start-up work finish
    cost.at_shown = Sample(pid);

    const long long idle_start = MonotonicNs();
    std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
    const ProcessSample after_idle = Sample(pid);
    cost.idle = Difference(after_idle, cost.at_shown);
    // The measured length, since a sleep may last longer than asked.
    cost.idle_seconds = static_cast<double>(MonotonicNs() - idle_start) / 1e9;

    const std::string command =
        "session " + address + " " + std::to_string(requests) + " " + std::to_string(period) + "\n";
    // Sampled before the command is written, so that the program's work in filling the fields and
    // pressing Request counts towards the session.
    const ProcessSample before_session = Sample(pid);
    [[maybe_unused]] const ssize_t written = ::write(control[1], command.data(), command.size());
    const std::string clicked = expect("clicked", std::chrono::seconds(5));
    // The table's rows come one a line, then the end.
    const auto session_limit = std::chrono::seconds(requests * (period + 1) + 10);
    std::string ended;
    while (!clicked.empty() && ended.empty() && cost.error.empty()) {
      // The limit holds for each line anew. The hook sends the rows only at the end, so the first
      // wait spans the session: 3 requests at 4 s allow 3 * 5 + 10 = 25 s.
      const std::optional<std::string> line = reader.Next(session_limit);
      if (line && line->rfind("row\t", 0) == 0) {
        std::array<std::string, 4> cells;
        std::istringstream fields(line->substr(4));
        for (std::string& cell : cells)
          std::getline(fields, cell, '\t');
        cost.rows.push_back(cells);
      } else if (line && line->rfind("ended ", 0) == 0) {
        ended = line->substr(6);
      } else {
        cost.error = "program said \"" + line.value_or("nothing") + "\", waiting for ended";
      }
    }
    if (!ended.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past the last handler
      cost.session = Difference(Sample(pid), before_session);
      // Both times were stamped by the hook, so neither the pipe's delay nor the pause above
      // enters the length.
      cost.session_seconds = static_cast<double>(std::stoll(ended) - std::stoll(clicked)) / 1e9;
    }
  }
  // Read while the process still exists, as its /proc entry goes away with it.
  cost.peak_rss_kb = StatusField("/proc/" + std::to_string(pid) + "/status", "VmHWM");

  StopSpawned(pid);
  ::close(report[0]);
  ::close(control[1]);
  return cost;
}

}  // namespace pendrake
