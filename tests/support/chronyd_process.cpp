#include "tests/support/chronyd_process.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/spawn_logged.h"

namespace pendrake {

namespace {

using Clock = std::chrono::steady_clock;

bool IsIpv6(const std::string& address) {
  return address.find(':') != std::string::npos;
}

// A link-local address's text without its link ("fe80::1" of "fe80::1%lo"), and the link.
std::string WithoutLink(const std::string& address) {
  return address.substr(0, address.find('%'));
}
std::string LinkOf(const std::string& address) {
  const std::size_t percent = address.find('%');
  return percent == std::string::npos ? std::string() : address.substr(percent + 1);
}

// `address`:`port` as the socket calls take it, IPv4 or IPv6 by the text; its length.
socklen_t ToSockaddr(const std::string& address, std::uint16_t port, sockaddr_storage* out) {
  *out = sockaddr_storage{};
  if (IsIpv6(address)) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    ::inet_pton(AF_INET6, WithoutLink(address).c_str(), &v6->sin6_addr);
    if (const std::string link = LinkOf(address); !link.empty())
      v6->sin6_scope_id = ::if_nametoindex(link.c_str());
    return sizeof(sockaddr_in6);
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(out);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
  return sizeof(sockaddr_in);
}

// Asks `address`:`port` for the time once and waits up to `wait` for the
// answer: true when a server-mode reply echoing our Transmit Timestamp came back.
bool Probe(const std::string& address, std::uint16_t port, std::chrono::milliseconds wait) {
  const int fd = ::socket(IsIpv6(address) ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  sockaddr_storage to{};
  const socklen_t to_length = ToSockaddr(address, port, &to);

  std::array<std::uint8_t, 48> request{};
  request[0] = 0x23;  // version 4, client
  const auto stamp = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
  for (int i = 0; i < 8; ++i)
    request[40 + i] = static_cast<std::uint8_t>(stamp >> (56 - 8 * i));

  bool answered = false;
  if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               to_length) == static_cast<ssize_t>(request.size())) {
    pollfd p{fd, POLLIN, 0};
    std::array<std::uint8_t, 512> reply{};
    if (::poll(&p, 1, static_cast<int>(wait.count())) == 1) {
      const ssize_t n = ::recv(fd, reply.data(), reply.size(), 0);
      answered = n >= 48 && (reply[0] & 0x07) == 4 &&
                 std::equal(reply.begin() + 24, reply.begin() + 32, request.begin() + 40);
    }
  }
  ::close(fd);
  return answered;
}

bool Exited(int pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

std::string ReadFirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Whether `pid` runs; a zombie, which no longer holds any socket, does not.
bool IsAlive(pid_t pid) {
  if (pid <= 0)
    return false;
  const std::string stat = ReadFirstLine("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] != 'Z';
}

// Binds a socket of `type` (SOCK_DGRAM, SOCK_STREAM) to `address`:`port`
// (0: one the system picks) and gives the port it got, or 0; the socket is
// closed again.
std::uint16_t BindAndRelease(const std::string& address, std::uint16_t port,
                             int type = SOCK_DGRAM) {
  const int fd = ::socket(IsIpv6(address) ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return 0;
  sockaddr_storage at{};
  socklen_t length = ToSockaddr(address, port, &at);
  std::uint16_t bound = 0;
  // The port lies at the same place in both families' forms.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), length) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0)
    bound = ntohs(reinterpret_cast<const sockaddr_in*>(&at)->sin_port);
  ::close(fd);
  return bound;
}

}  // namespace

std::string ChronydPath() {
  for (const char* path : {PENDRAKE_CHRONYD, "/usr/sbin/chronyd"})
    if (::access(path, X_OK) == 0)
      return path;
  return {};
}

std::uint16_t UnusedUdpPort(const std::string& address) {
  return BindAndRelease(address, 0);
}

bool UdpPortIsFree(const std::string& address, std::uint16_t port) {
  return BindAndRelease(address, port) == port;
}

std::uint16_t UnusedTcpPort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::uint16_t port = BindAndRelease("127.0.0.1", 0, SOCK_STREAM);
    if (port != 0 && BindAndRelease("::1", port, SOCK_STREAM) == port)
      return port;
  }
  return 0;
}

// Each folder names the process that made it; where that process is gone, its
// chronyd is stopped by the pid in its pid file (only if that process really
// is the chronyd of that folder) and the folder removed.
void StopLeftoverChronyd() {
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), error)) {
    const std::filesystem::path folder = entry.path();
    if (folder.filename().string().rfind("pendrake-chronyd-", 0) != 0)
      continue;
    const pid_t owner = std::atoi(ReadFirstLine(folder / "owner").c_str());
    if (owner <= 0 || IsAlive(owner))
      continue;
    const pid_t server = std::atoi(ReadFirstLine(folder / "chronyd.pid").c_str());
    std::string command;
    std::getline(std::ifstream("/proc/" + std::to_string(server) + "/cmdline"), command);
    if (server > 0 && command.find((folder / "chrony.conf").string()) != std::string::npos) {
      ::kill(server, SIGTERM);
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      while (IsAlive(server) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (IsAlive(server))
        ::kill(server, SIGKILL);
    }
    std::filesystem::remove_all(folder, error);
  }
}

ChronydClientRun RunChronydNtsClient(const std::string& server, std::uint16_t ntp_port,
                                     std::uint16_t ke_port, const std::string& ca_file) {
  const std::string chronyd = ChronydPath();
  const passwd* user = ::getpwuid(::geteuid());
  if (chronyd.empty() || user == nullptr)
    return {.output = "no chronyd, or no name for this user"};
  std::string folder_template =
      (std::filesystem::temp_directory_path() / "pendrake-nts-client-XXXXXX").string();
  if (::mkdtemp(folder_template.data()) == nullptr)
    return {.output = "cannot make a temporary folder"};
  const std::string folder = folder_template;
  const std::string config = folder + "/chrony.conf";
  std::ofstream(config) << "server " << server << " port " << ntp_port << " nts ntsport " << ke_port
                        << " iburst minpoll -4 maxpoll -4\n"
                        << "ntstrustedcerts " << ca_file << "\n"
                        << "port 0\n"
                        << "cmdport 0\n"
                        << "bindcmdaddress /\n"
                        << "pidfile " << folder << "/chronyd.pid\n"
                        << "ntsdumpdir " << folder << "\n";
  std::vector<std::string> args = {chronyd, "-Q", "-x", "-d", "-t", "10", "-u", user->pw_name};
  if (::geteuid() != 0)
    args.push_back("-U");
  args.insert(args.end(), {"-f", config});
  const std::string log = folder + "/chronyd.log";
  const int status = RunLogged(std::move(args), log, 20);
  std::stringstream output;
  output << std::ifstream(log).rdbuf();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  ChronydClientRun run{.output = output.str()};
  run.measured = status == 0 && run.output.find("System clock wrong by") != std::string::npos;
  return run;
}

ChronydProcess ChronydProcess::Local(std::string address, std::uint16_t port) {
  return ChronydProcess(std::move(address), port, "local stratum 10\n");
}

ChronydProcess ChronydProcess::Following(std::string address, std::uint16_t port,
                                         std::string upstream, std::uint16_t upstream_port,
                                         double offset_seconds) {
  // Polled 16 times a second, so that it settles within seconds.
  std::ostringstream lines;
  lines << "server " << upstream << " port " << upstream_port
        << " iburst minpoll -4 maxpoll -4 offset " << offset_seconds << "\n";
  return ChronydProcess(std::move(address), port, lines.str());
}

ChronydProcess ChronydProcess::NtsServer(std::uint16_t port, ChronydNts nts) {
  ChronydProcess server("127.0.0.1", port, "local stratum 10\n");
  server.second_address_ = "::1";
  std::ostringstream lines;
  // No helper processes: the one pid this object stops is the whole server.
  lines << "ntsservercert " << nts.certificate << "\n"
        << "ntsserverkey " << nts.key << "\n"
        << "ntsport " << nts.ke_port << "\n"
        << "ntsprocesses 0\n";
  if (!nts.ntp_server.empty())
    lines << "ntsntpserver " << nts.ntp_server << "\n";
  server.nts_lines_ = lines.str();
  return server;
}

ChronydProcess::ChronydProcess(std::string address, std::uint16_t port, std::string source_lines)
    : address_(std::move(address)), port_(port), source_lines_(std::move(source_lines)) {}

ChronydProcess::ChronydProcess(ChronydProcess&& other) noexcept
    : address_(std::move(other.address_)),
      second_address_(std::move(other.second_address_)),
      port_(other.port_),
      source_lines_(std::move(other.source_lines_)),
      nts_lines_(std::move(other.nts_lines_)),
      folder_(std::move(other.folder_)),
      pid_(other.pid_) {
  other.folder_.clear();
  other.pid_ = -1;
}

ChronydProcess::~ChronydProcess() {
  Stop();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

std::string ChronydProcess::Log() const {
  std::ifstream in(folder_ + "/chronyd.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ChronydStart ChronydProcess::Start() {
  const std::string chronyd = ChronydPath();
  if (chronyd.empty())
    return {.unavailable = true,
            .message = "chronyd is neither at " PENDRAKE_CHRONYD
                       " nor installed (scripts/fetch_chronyd.sh unpacks it there)"};
  if (port_ < 1024 && ::geteuid() != 0)
    return {.unavailable = true,
            .message = "chronyd may not serve port " + std::to_string(port_) +
                       " here (run the tests as root)"};
  // chronyd would switch to the package's own user, which exists only where
  // chrony is installed; it stays the user that starts it.
  const passwd* user = ::getpwuid(::geteuid());
  if (user == nullptr)
    return {.message = "this process's user has no name for chronyd's -u"};

  StopLeftoverChronyd();
  std::string folder_template =
      (std::filesystem::temp_directory_path() / "pendrake-chronyd-XXXXXX").string();
  if (::mkdtemp(folder_template.data()) == nullptr)
    return {.message = "cannot make a temporary folder for chronyd"};
  folder_ = folder_template;
  std::ofstream(folder_ + "/owner") << ::getpid() << "\n";

  // No driftfile: with -x there is nothing to keep. Each address it serves is
  // its family's bindaddress, so nothing listens on a wildcard address.
  const std::string config = folder_ + "/chrony.conf";
  {
    std::ofstream out(config);
    // A link-local address is bound on its link, which chronyd takes apart.
    for (const std::string& address : {address_, second_address_}) {
      if (address.empty())
        continue;
      out << "bindaddress " << WithoutLink(address) << "\n";
      if (const std::string link = LinkOf(address); !link.empty())
        out << "binddevice " << link << "\n";
      out << "allow " << (IsIpv6(address) ? WithoutLink(address) : "127.0.0.0/8") << "\n";
    }
    out << "port " << port_ << "\n"
        << source_lines_ << nts_lines_ << "cmdport 0\n"
        << "bindcmdaddress /\n"
        << "pidfile " << folder_ << "/chronyd.pid\n"
        << "dumpdir " << folder_ << "\n"
        << "ntsdumpdir " << folder_ << "\n";
    if (!out)
      return {.message = "cannot write " + config};
  }

  // -x: never touch the clock; -d: stay in the foreground, log to stderr;
  // -4 or -6: the family of its one address only, so nothing listens on the
  // other's wildcard; -U: start without root.
  std::vector<std::string> args = {chronyd, "-x", "-d", "-u", user->pw_name};
  if (second_address_.empty())
    args.push_back(IsIpv6(address_) ? "-6" : "-4");
  args.insert(args.end(), {"-f", config});
  if (::geteuid() != 0)
    args.push_back("-U");
  const Spawned spawned = SpawnLogged(std::move(args), folder_ + "/chronyd.log");
  if (spawned.pid < 0)
    return {.message = "cannot start " + chronyd + ": " + std::strerror(spawned.error)};
  pid_ = spawned.pid;

  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (Probe(address_, port_, std::chrono::milliseconds(100)))
      return {.ok = true, .message = {}};
    if (Exited(pid_)) {
      pid_ = -1;
      return {.message = "chronyd ended at start: " + Log()};
    }
  }
  const std::string output = Log();
  Stop();
  return {.message = "chronyd did not answer on " + address_ + ":" + std::to_string(port_) +
                     " within 10 s: " + output};
}

void ChronydProcess::Stop() {
  if (pid_ <= 0)
    return;
  StopSpawned(pid_);
  pid_ = -1;
}

}  // namespace pendrake
