/*
 * Writes a throwaway chrony.conf, spawns chronyd on it and reads the answer back out of the log.
 * The setters only store values that Start turns into configuration lines and arguments, so
 * calling one after Start changes nothing. Finished polls and reaps the child. Output and
 * DtMicroseconds reread the log on each call, and the log lives in the folder that the destructor
 * removes.
 */
#include "bench/chronyd_query.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

#include "tests/support/chronyd_process.h"
#include "tests/support/spawn_logged.h"

namespace pendrake {

ChronydQuery::ChronydQuery(std::string address, int timeout_s)
    : ChronydQuery({{std::move(address), ChronydProcess::kNtpPort}}, timeout_s) {}

ChronydQuery::ChronydQuery(std::vector<std::pair<std::string, std::uint16_t>> servers,
                           int timeout_s)
    : servers_(std::move(servers)), timeout_s_(timeout_s) {}

ChronydQuery::~ChronydQuery() {
  // Finished resets pid_ to -1 after reaping, so a pid the system may have reused is not signalled
  // here. The child is stopped before the folder it writes to goes away.
  if (pid_ > 0)
    StopSpawned(pid_);
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

void ChronydQuery::UseNts(std::uint16_t ke_port, std::string ca_file) {
  nts_ke_port_ = ke_port;
  nts_ca_file_ = std::move(ca_file);
}

void ChronydQuery::AddServerOptions(std::string options) {
  server_options_ = std::move(options);
}

void ChronydQuery::SetOnce(std::vector<std::string> wrapper) {
  set_once_ = true;
  wrapper_ = std::move(wrapper);
}

std::string ChronydQuery::Start() {
  const std::string chronyd = ChronydPath();
  const passwd* user = ::getpwuid(::geteuid());
  if (chronyd.empty() || user == nullptr)
    return "no chronyd, or no user name for its -u";
  std::string folder_template =
      (std::filesystem::temp_directory_path() / "pendrake-chronyd-query-XXXXXX").string();
  // mkdtemp fills in the X's in place. folder_ is set only after it succeeds, so the destructor
  // deletes nothing but a folder made here.
  if (::mkdtemp(folder_template.data()) == nullptr)
    return "cannot make a temporary folder";
  folder_ = folder_template;
  const std::string config = folder_ + "/chrony.conf";
  std::ofstream out(config);
  for (const auto& [address, port] : servers_) {
    out << "server " << address << " port " << port << " iburst";
    if (nts_ke_port_ != 0)
      out << " nts ntsport " << nts_ke_port_;
    if (!server_options_.empty())
      out << " " << server_options_;
    out << "\n";
  }
  // No ntsdumpdir: every run makes its own key exchange, as a first run does.
  if (nts_ke_port_ != 0)
    out << "ntstrustedcerts " << nts_ca_file_ << "\n";
  // No command port and no command socket, and a pid file of its own, so it can run beside another
  // chronyd on the machine.
  out << "cmdport 0\n"
      << "bindcmdaddress /\n"
      << "pidfile " << folder_ << "/chronyd.pid\n";
  // Closed here so that the whole configuration is on disk before chronyd reads it.
  out.close();
  // -x as well as -Q: this chronyd never touches the clock, whatever else it reads.
  std::vector<std::string> args = wrapper_;
  // The wrapper's words come first, so the wrapper is the program spawned and chronyd with its
  // options is what it runs.
  args.insert(args.end(), {chronyd, "-x", set_once_ ? "-q" : "-Q", "-4", "-u", user->pw_name, "-t",
                           std::to_string(timeout_s_), "-f", config});
  // Without -U chronyd refuses to start for a user other than root.
  if (::geteuid() != 0)
    args.push_back("-U");
  const Spawned spawned = SpawnLogged(std::move(args), folder_ + "/chronyd.log");
  if (spawned.pid < 0)
    return "cannot start " + chronyd;
  pid_ = spawned.pid;
  return {};
}

bool ChronydQuery::Finished() {
  int status = 0;
  // WNOHANG makes waitpid return 0 while the child still runs, which leaves pid_ alone. The exit
  // status is dropped: a failed run shows as a missing offset line.
  if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_)
    pid_ = -1;
  return pid_ <= 0;
}

std::string ChronydQuery::Output() const {
  std::ifstream in(folder_ + "/chronyd.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<double> ChronydQuery::DtMicroseconds() const {
  static const std::regex wrong(R"(System clock wrong by (-?[0-9.]+) seconds)");
  const std::string output = Output();
  std::smatch m;
  // The match points into `output`, so that string has to outlive `m`.
  if (!std::regex_search(output, m, wrong))
    return std::nullopt;
  // "wrong by 0.000012 seconds" gives -12 µs: the local clock is behind.
  return -std::stod(m[1]) * 1e6;
}

}  // namespace pendrake
