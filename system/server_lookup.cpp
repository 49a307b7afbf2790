/*
 * Resolves a server name in a forked child, so that the event loop keeps running meanwhile. The
 * child writes its encoded result to a pipe and exits; the parent's notifier gathers the bytes
 * until end of file, reaps the child and hands the decoded result to the callback. Where no pipe
 * or child can be made, the lookup runs in the caller and the callback comes before Start returns.
 * Cancel, a new Start or destruction ends a pending lookup without calling back.
 */
#include "system/server_lookup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <type_traits>

#include <QSocketNotifier>

#include "system/sntp_log.h"

namespace pendrake {

namespace {

// The pipe's message: a kind byte, then the addresses as they lie in memory
// (the child is this very program), or the refusal's usage byte and text.
enum : unsigned char { kAddresses = 'A', kRefusal = 'R' };
// The addresses cross the pipe as raw memory, which is defined only for a trivially copyable type.
static_assert(std::is_trivially_copyable_v<SocketAddress>);

std::string Encode(const ServerAddresses& result) {
  std::string bytes;
  if (const auto* addresses = std::get_if<std::vector<SocketAddress>>(&result)) {
    bytes += static_cast<char>(kAddresses);
    bytes.append(reinterpret_cast<const char*>(addresses->data()),
                 addresses->size() * sizeof(SocketAddress));
  } else {
    const auto& refusal = std::get<ServerRefusal>(result);
    bytes += static_cast<char>(kRefusal);
    // A usage refusal with the reason "bad" travels as "R1bad".
    bytes += refusal.usage ? '1' : '0';
    bytes += refusal.reason;
  }
  return bytes;
}

// Bytes that fit neither form, such as none at all from a child that died early or a list cut
// inside an address, become the refusal at the end.
ServerAddresses Decode(const std::string& bytes) {
  if (!bytes.empty() && bytes[0] == static_cast<char>(kAddresses) &&
      (bytes.size() - 1) % sizeof(SocketAddress) == 0) {
    std::vector<SocketAddress> addresses((bytes.size() - 1) / sizeof(SocketAddress));
    std::memcpy(addresses.data(), bytes.data() + 1, bytes.size() - 1);
    return addresses;
  }
  if (bytes.size() >= 2 && bytes[0] == static_cast<char>(kRefusal))
    return ServerRefusal{bytes.substr(2), bytes[1] == '1'};
  return ServerRefusal{"the name lookup ended without an answer", false};
}

// Leaves by _exit, so that exit handlers and buffered output copied from the parent do not run or
// get flushed a second time.
[[noreturn]] void RunChild(int out, const std::string& server,
                           std::optional<std::uint16_t> port_option, std::uint16_t usual_port) {
  // The parent's handlers would write into the parent's signal pipe; here a
  // stop signal is to end the lookup.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  const std::string bytes = Encode(ResolveServer(server, port_option, usual_port));
  std::size_t done = 0;
  // The child's end blocks, so a result larger than the pipe waits here until the parent has read
  // some of it.
  while (done < bytes.size()) {
    const ssize_t n = ::write(out, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  ::_exit(done == bytes.size() ? 0 : 1);
}

}  // namespace

void TraceLookup(const std::string& server, const ServerAddresses& resolved) {
  if (!SntpLogEnabled())
    return;
  std::string text;
  if (const auto* addresses = std::get_if<std::vector<SocketAddress>>(&resolved))
    for (const SocketAddress& a : *addresses)
      text += (text.empty() ? "" : ", ") + a.address.ToText();
  else
    text = std::get<ServerRefusal>(resolved).reason;
  LogSntp("resolved " + server + ": " + text);
}

struct ServerLookup::State {
  pid_t child = -1;
  int in = -1;
  std::string bytes;
  std::unique_ptr<QSocketNotifier> notifier;
  std::function<void(ServerAddresses)> done;

  // May run twice: once when the answer is in and again from Cancel, when the null notifier and
  // the -1 values leave nothing to do.
  void Stop() {
    // Perhaps from the notifier's own signal: it goes once that returns.
    if (notifier) {
      notifier->setEnabled(false);
      notifier.release()->deleteLater();
    }
    if (in >= 0)
      ::close(in);
    in = -1;
    if (child > 0) {
      ::kill(child, SIGKILL);
      // Reaps the child so that no zombie stays behind; after SIGKILL the wait is short.
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    child = -1;
  }
};

ServerLookup::ServerLookup() = default;

ServerLookup::~ServerLookup() {
  Cancel();
}

void ServerLookup::Cancel() {
  if (state_)
    state_->Stop();
  state_.reset();
}

void ServerLookup::Start(std::string server, std::optional<std::uint16_t> port_option,
                         std::uint16_t usual_port, std::function<void(ServerAddresses)> done) {
  Cancel();
  state_ = std::make_unique<State>();
  state_->done = std::move(done);
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    // No child to be had: look up here, as the program did before.
    state_->done(ResolveServer(server, port_option, usual_port));
    return;
  }
  // The parent must close its copy of the write end after this, or the child's exit would never
  // show as end of file.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    RunChild(pipe_ends[1], server, port_option, usual_port);
  }
  ::close(pipe_ends[1]);
  if (child < 0) {
    ::close(pipe_ends[0]);
    state_->done(ResolveServer(server, port_option, usual_port));
    return;
  }
  State& state = *state_;
  state.child = child;
  state.in = pipe_ends[0];
  ::fcntl(state.in, F_SETFL, ::fcntl(state.in, F_GETFL) | O_NONBLOCK);
  state.notifier =
      std::make_unique<QSocketNotifier>(static_cast<qintptr>(state.in), QSocketNotifier::Read);
  QObject::connect(state.notifier.get(), &QSocketNotifier::activated, state.notifier.get(),
                   [&state] {
                     char buffer[4096];
                     ssize_t n;
                     while ((n = ::read(state.in, buffer, sizeof buffer)) > 0)
                       state.bytes.append(buffer, static_cast<std::size_t>(n));
                     // Nothing more for now: the bytes so far stay in the state and the notifier
                     // fires again.
                     if (n < 0 && (errno == EAGAIN || errno == EINTR))
                       return;
                     // The end of the pipe: the child has written all it will.
                     const std::string bytes = std::move(state.bytes);
                     // The callback may destroy or restart this lookup, which frees the state, so
                     // what it needs is moved to locals first and nothing touches the state after
                     // the call.
                     std::function<void(ServerAddresses)> done = std::move(state.done);
                     state.Stop();
                     done(Decode(bytes));
                   });
}

}  // namespace pendrake
