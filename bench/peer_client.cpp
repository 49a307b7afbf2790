#include "bench/peer_client.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

extern char** environ;

namespace {

// Seconds, at the full 2^-32 resolution, from "eecd2c2b.e0495000".
std::optional<long double> HexTimestamp(const std::string& text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos)
    return std::nullopt;
  const std::uint64_t seconds = std::strtoull(text.substr(0, dot).c_str(), nullptr, 16);
  const std::uint64_t fraction = std::strtoull(text.substr(dot + 1).c_str(), nullptr, 16);
  return static_cast<long double>(seconds) + static_cast<long double>(fraction) / 4294967296.0L;
}

}  // namespace

std::optional<Exchange> ParseDebugOutput(const std::string& text) {
  static const std::regex first(R"(org t1: ([0-9a-f]+\.[0-9a-f]+) rec t2: ([0-9a-f]+\.[0-9a-f]+))");
  static const std::regex second(
      R"(xmt t3: ([0-9a-f]+\.[0-9a-f]+) dst t4: ([0-9a-f]+\.[0-9a-f]+))");
  std::smatch a, b;
  if (!std::regex_search(text, a, first) || !std::regex_search(text, b, second))
    return std::nullopt;
  const auto t1 = HexTimestamp(a[1]), t2 = HexTimestamp(a[2]);
  const auto t3 = HexTimestamp(b[1]), t4 = HexTimestamp(b[2]);
  if (!t1 || !t2 || !t3 || !t4)
    return std::nullopt;
  const long double delay = (*t4 - *t1) - (*t3 - *t2);
  const long double offset = ((*t2 - *t1) + (*t3 - *t4)) / 2;
  return Exchange{static_cast<double>(delay * 1e6L), static_cast<double>(-offset * 1e6L)};
}

PeerClient::PeerClient(std::string program, std::string address)
    : program_(std::move(program)), address_(std::move(address)) {}

PeerClient::~PeerClient() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (!output_path_.empty())
    ::unlink(output_path_.c_str());
}

bool PeerClient::Start() {
  std::string path_template =
      (std::filesystem::temp_directory_path() / "pendrake-bench-peer-XXXXXX").string();
  const int fd = ::mkstemp(path_template.data());
  if (fd < 0)
    return false;
  ::close(fd);
  output_path_ = path_template;

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, output_path_.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  // -d: print the timestamps; -t 2: never wait long for a reply. Never -s or -S,
  // which would set the clock.
  std::vector<std::string> args = {program_, "-d", "-t", "2", address_};
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, program_.c_str(), &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0)
    return false;
  pid_ = pid;
  return true;
}

bool PeerClient::Finished() {
  if (pid_ <= 0)
    return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_)
    pid_ = -1;
  return pid_ <= 0;
}

std::string PeerClient::Output() const {
  std::ifstream in(output_path_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<Exchange> PeerClient::Result() const {
  return ParseDebugOutput(Output());
}
