#include "system/async_socket.h"

#include <QSocketNotifier>

#include <cerrno>
#include <optional>

#include "system/realtime_clock.h"
#include "system/socket_system.h"

namespace pendrake {

namespace {

thread_local int t_last_error = 0;

int Fail(int error) {
  t_last_error = error;
  return SOCKET_ERROR;
}

BOOL CreateFailed(int error) {
  t_last_error = error;
  return 0;
}

}  // namespace

int WSAGetLastError() {
  return t_last_error;
}

CAsyncSocket::~CAsyncSocket() {
  Close();
}

BOOL CAsyncSocket::Create(unsigned socket_port, int socket_type, long events,
                          const IpAddress& socket_address) {
  if (descriptor_ >= 0)
    return CreateFailed(EISCONN);
  if (socket_type != SOCK_DGRAM)
    return CreateFailed(ESOCKTNOSUPPORT);
  if (socket_port > 0xFFFF)
    return CreateFailed(EINVAL);

  SocketSystem& system = CurrentSocketSystem();
  const int descriptor = system.OpenDatagramSocket(socket_address.family());
  if (descriptor < 0)
    return CreateFailed(errno);
  if (system.Bind(descriptor,
                  SocketAddress{socket_address, static_cast<std::uint16_t>(socket_port)}) != 0) {
    const int error = errno;
    system.Close(descriptor);
    return CreateFailed(error);
  }
  descriptor_ = descriptor;
  family_ = socket_address.family();
  stamps_sends_ = system.EnableStamping(descriptor_) == SocketSystem::Stamping::kReceiveAndSend;
  sends_ = 0;
  last_send_stamp_.reset();

  if (events & FD_READ) {
    read_notifier_ = new QSocketNotifier(descriptor_, QSocketNotifier::Read);
    // The slot does nothing after OnReceive: the object may be gone by then.
    QObject::connect(read_notifier_, &QSocketNotifier::activated, read_notifier_, [this] {
      // A send stamp waiting on the error queue wakes the notifier too; once
      // it is taken, OnReceive is called only if a datagram is what woke it.
      if (CollectSendStamps() && !CurrentSocketSystem().HasDatagramWaiting(descriptor_))
        return;
      OnReceive(0);
    });
  }
  return 1;
}

int CAsyncSocket::SendTo(const void* data, int length, const SocketAddress& to, int flags) {
  if (descriptor_ < 0)
    return Fail(EBADF);
  if ((data == nullptr && length != 0) || length < 0)
    return Fail(EINVAL);
  if (to.address.family() != family_)
    return Fail(EAFNOSUPPORT);
  if (stamps_sends_) {
    // A stamp still queued belongs to an earlier send.
    CollectSendStamps();
    last_send_stamp_.reset();
  }
  const long sent =
      CurrentSocketSystem().SendTo(descriptor_, data, static_cast<std::size_t>(length), flags, to);
  if (sent < 0)
    return Fail(errno);
  if (stamps_sends_)
    ++sends_;
  return static_cast<int>(sent);
}

std::optional<FILETIME> CAsyncSocket::TransmitStampOfLastSend() {
  if (stamps_sends_ && !last_send_stamp_)
    CollectSendStamps();
  return last_send_stamp_;
}

bool CAsyncSocket::CollectSendStamps() {
  if (descriptor_ < 0 || !stamps_sends_)
    return false;
  bool any = false;
  SocketSystem& system = CurrentSocketSystem();
  while (const auto stamp = system.ReadSendStamp(descriptor_)) {
    any = true;
    // The kernel numbers every send from 0. A number past the last send means
    // the count went astray (a send the kernel numbered and then failed):
    // the newest stamp belongs to the newest send.
    if (sends_ > 0 && stamp->send_number >= sends_ - 1) {
      sends_ = stamp->send_number + 1;
      last_send_stamp_ = RealtimeToFileTime(stamp->sent_ns);
    }
  }
  return any;
}

int CAsyncSocket::ReceiveFrom(void* buffer, int length, SocketAddress* sender, int flags,
                              PacketTime* arrival) {
  if (descriptor_ < 0)
    return Fail(EBADF);
  if (buffer == nullptr || length < 0 || sender == nullptr)
    return Fail(EINVAL);
  SocketAddress from;
  std::optional<std::int64_t> arrival_ns;
  const long received = CurrentSocketSystem().ReceiveFrom(
      descriptor_, buffer, static_cast<std::size_t>(length), flags, &from, &arrival_ns);
  if (received < 0)
    return Fail(errno);
  if (arrival != nullptr) {
    *arrival = arrival_ns ? PacketTime{RealtimeToFileTime(*arrival_ns), StampSource::kKernel}
                          : PacketTime{GetSystemTimeAsFileTime(), StampSource::kClockRead};
  }
  *sender = from;
  return static_cast<int>(received);
}

void CAsyncSocket::Close() {
  if (read_notifier_ != nullptr) {
    // Disabling takes the descriptor out of the event loop's watch at once,
    // so not even a datagram already waiting is announced again. The notifier
    // itself may be the sender of the notification we are inside of, so it is
    // deleted by the event loop once that has returned.
    read_notifier_->setEnabled(false);
    read_notifier_->disconnect();
    read_notifier_->deleteLater();
    read_notifier_ = nullptr;
  }
  if (descriptor_ >= 0) {
    CurrentSocketSystem().Close(descriptor_);
    descriptor_ = -1;
  }
}

unsigned CAsyncSocket::LocalPort() const {
  return descriptor_ < 0 ? 0 : CurrentSocketSystem().LocalPort(descriptor_);
}

void CAsyncSocket::OnReceive(int) {}

}  // namespace pendrake
