#include "system/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pendrake {

namespace {

// Tries this many temporary names before giving up on EEXIST: one is
// taken only when another writer of the same pid left it, after a crash.
constexpr int kNameTries = 100;

// Where `path`'s temporary file goes, try `n`.
std::string TemporaryPath(const std::string& path, int n) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp";
}

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n == 0)
      errno = EIO;  // no progress and no error: nothing more will go
    if (n <= 0)
      return false;
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<FileWriteFailure> WriteFileAtomically(const std::string& path,
                                                    std::string_view content) {
  std::string temporary;
  int fd = -1;
  for (int n = 0; fd < 0 && n < kNameTries; ++n) {
    temporary = TemporaryPath(path, n);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST)
      break;
  }
  if (fd < 0)
    return FileWriteFailure{errno, "create"};

  const char* step = nullptr;
  if (!WriteAll(fd, content))
    step = "write";
  else if (::fsync(fd) != 0)
    step = "sync";
  int error = step ? errno : 0;
  if (::close(fd) != 0 && !step) {
    step = "close";
    error = errno;
  }
  if (!step && ::rename(temporary.c_str(), path.c_str()) != 0) {
    step = "rename";
    error = errno;
  }
  if (!step)
    return std::nullopt;
  ::unlink(temporary.c_str());
  return FileWriteFailure{error, step};
}

std::string FileWriteFailureText(const std::string& path, const FileWriteFailure& failure) {
  return "cannot write " + path + ": " + std::strerror(failure.error) + " (" + failure.step + ")";
}

}  // namespace pendrake
