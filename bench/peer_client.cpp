/*
 * Runs an NTP client as a child process and turns the debug text it prints into an Exchange. Start
 * sends the child's output to a temporary file, the caller polls Finished, and Result parses
 * whatever the file holds by then. The object owns both the child and the file; its destructor
 * ends the one before it removes the other.
 */
#include "bench/peer_client.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "base/file_time.h"
#include "tests/support/spawn_logged.h"

namespace pendrake {

namespace {

// The 64-bit NTP value of "eecd2c2b.e0495000".
std::optional<std::uint64_t> HexTimestamp(const std::string& text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos)
    return std::nullopt;
  const std::uint64_t seconds = std::strtoull(text.substr(0, dot).c_str(), nullptr, 16);
  const std::uint64_t fraction = std::strtoull(text.substr(dot + 1).c_str(), nullptr, 16);
  // The fraction counts units of 2^-32 s, so it needs all eight digits: "80000000" is half a
  // second, a bare "8" only 8 / 2^32 s.
  return (seconds << 32) | fraction;
}

// Seconds, at the full 2^-32 resolution.
long double Seconds(std::uint64_t value) {
  // A double's 53 bits would leave 21 for the fraction beside 32 bits of seconds, which is steps
  // of about 0.5 µs.
  return static_cast<long double>(value >> 32) +
         static_cast<long double>(value & 0xFFFF'FFFFu) / 4294967296.0L;
}

}  // namespace

std::optional<Exchange> ParseDebugOutput(const std::string& text) {
  static const std::regex first(R"(org t1: ([0-9a-f]+\.[0-9a-f]+) rec t2: ([0-9a-f]+\.[0-9a-f]+))");
  static const std::regex second(
      R"(xmt t3: ([0-9a-f]+\.[0-9a-f]+) dst t4: ([0-9a-f]+\.[0-9a-f]+))");
  std::smatch a, b;
  if (!std::regex_search(text, a, first) || !std::regex_search(text, b, second))
    return std::nullopt;
  const auto v1 = HexTimestamp(a[1]), v2 = HexTimestamp(a[2]);
  const auto v3 = HexTimestamp(b[1]), v4 = HexTimestamp(b[2]);
  if (!v1 || !v2 || !v3 || !v4)
    return std::nullopt;
  const long double t1 = Seconds(*v1), t2 = Seconds(*v2), t3 = Seconds(*v3), t4 = Seconds(*v4);
  // With T1 = 100.000, T2 = 100.030, T3 = 100.031 and T4 = 100.021 the offset is (0.030 + 0.010) /
  // 2 = 0.020 s, returned as dt = -20000 µs beside a delay of 21000 µs.
  const long double offset = ((t2 - t1) + (t3 - t4)) / 2;
  return Exchange{static_cast<double>((t4 - t1) * 1e6L),
                  static_cast<double>(-offset * 1e6L),
                  static_cast<double>((t3 - t2) * 1e6L),
                  static_cast<double>(t1 - kSecondsFrom1900To1970),
                  {*v1, *v2, *v3, *v4}};
}

PeerClient::PeerClient(std::string program, std::string address, std::vector<std::string> options)
    : program_(std::move(program)), address_(std::move(address)), options_(std::move(options)) {}

PeerClient::~PeerClient() {
  // The test must stay: kill with pid -1 would signal every process this user may signal. The wait
  // reaps the child, so no zombie is left.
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

  // -d: print the timestamps; -t 2: never wait long for a reply. Never -s or -S,
  // which would set the clock.
  std::vector<std::string> args = {program_, "-d", "-t", "2"};
  args.insert(args.end(), options_.begin(), options_.end());
  args.push_back(address_);
  const Spawned spawned = SpawnLogged(std::move(args), output_path_);
  if (spawned.pid < 0)
    return false;
  pid_ = spawned.pid;
  return true;
}

bool PeerClient::Finished() {
  if (pid_ <= 0)
    return true;
  int status = 0;
  // WNOHANG gives 0 while the child runs. A reaped pid may be used again by the system, so it is
  // forgotten here and the destructor signals nobody.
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

}  // namespace pendrake
