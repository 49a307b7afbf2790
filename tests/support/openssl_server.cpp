/*
 * Runs an openssl s_server child process for as long as one object lives. The constructor picks a
 * port, builds the command line and spawns the child, and the destructor stops it by pid. Spawning
 * does not wait for the port to open, so a test calls Listening() before it connects. Without the
 * openssl binary pid_ stays -1, which makes Listening() return false at once and leaves the
 * destructor nothing to stop.
 */
#include "tests/support/openssl_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/chronyd_process.h"
#include "tests/support/spawn_logged.h"

namespace pendrake {

namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";

bool Connects(const std::string& address, std::uint16_t port) {
  sockaddr_storage at{};
  socklen_t length = 0;
  if (address.find(':') != std::string::npos) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&at);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
    length = sizeof *v6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&at);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
    length = sizeof *v4;
  }
  const int fd = ::socket(at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&at), length) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

OpensslServer::OpensslServer(const PemPair& pem, std::vector<std::string> options,
                             const std::string& log_path, std::string address)
    : address_(std::move(address)), port_(UnusedTcpPort()) {
  if (!Available())
    return;
  // An IPv6 address has colons of its own, so brackets set the port apart: "::1" with port 4433
  // becomes "[::1]:4433".
  const std::string accept = address_.find(':') != std::string::npos
                                 ? "[" + address_ + "]:" + std::to_string(port_)
                                 : address_ + ":" + std::to_string(port_);
  std::vector<std::string> args = {kOpenssl, "s_server",      "-quiet", "-accept", accept,
                                   "-cert",  pem.certificate, "-key",   pem.key};
  // The caller's options go last, after the certificate and key.
  args.insert(args.end(), options.begin(), options.end());
  pid_ = SpawnLogged(std::move(args), log_path).pid;
}

OpensslServer::~OpensslServer() {
  if (pid_ > 0)
    StopSpawned(pid_);
}

bool OpensslServer::Available() {
  return ::access(kOpenssl, X_OK) == 0;
}

bool OpensslServer::Listening() const {
  // s_server may not listen yet: the first attempts may be refused.
  for (int attempt = 0; pid_ > 0 && attempt < 250; ++attempt) {
    if (Connects(address_, port_))
      return true;
    // 250 attempts with 20 ms between them give the 5 s limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace pendrake
