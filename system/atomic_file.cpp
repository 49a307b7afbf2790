#include "system/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

namespace pendrake {

namespace {

// Tries this many temporary names before giving up on EEXIST: one is
// taken only when another writer of the same pid left it, after a crash.
constexpr int kNameTries = 100;

// `path`'s folder with its slash ("" for the working folder), and its name.
std::pair<std::string, std::string> FolderAndName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Where `path`'s temporary file goes, try `n`.
std::string TemporaryPath(const std::string& path, int n) {
  const auto [folder, name] = FolderAndName(path);
  return folder + "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp";
}

bool AllDigits(std::string_view text) {
  if (text.empty())
    return false;
  for (const char c : text)
    if (c < '0' || c > '9')
      return false;
  return true;
}

// Whether `entry` is ".<name>.<pid>.<n>.tmp", one of TemporaryPath's names.
bool IsTemporaryName(std::string_view entry, std::string_view name) {
  const std::string prefix = "." + std::string(name) + ".";
  if (!entry.starts_with(prefix) || !entry.ends_with(".tmp"))
    return false;
  entry = entry.substr(prefix.size(), entry.size() - prefix.size() - 4);
  const std::size_t dot = entry.find('.');
  return dot != std::string_view::npos && AllDigits(entry.substr(0, dot)) &&
         AllDigits(entry.substr(dot + 1));
}

void RemoveStaleTemporaryFiles(const std::string& path, int stale_after_seconds) {
  const auto [folder, name] = FolderAndName(path);
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr)
    return;
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsTemporaryName(entry->d_name, name))
      continue;
    struct stat status {};
    if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        now - status.st_mtime > stale_after_seconds)
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

// What `mode` is, in a few words, when it is not a regular file.
const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode))
    return "a folder";
  if (S_ISLNK(mode))
    return "a symbolic link";
  if (S_ISCHR(mode))
    return "a character device";
  if (S_ISBLK(mode))
    return "a block device";
  if (S_ISFIFO(mode))
    return "a named pipe";
  if (S_ISSOCK(mode))
    return "a socket";
  return "not a plain file";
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
                                                    std::string_view content,
                                                    int stale_after_seconds) {
  // rename() would replace a link or a device node itself, not write
  // through it. (Whoever may swap the target between this look and the
  // rename may write the folder anyway.)
  if (struct stat status{}; ::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    return FileWriteFailure{0, "target", FileKind(status.st_mode)};
  RemoveStaleTemporaryFiles(path, stale_after_seconds);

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
  if (failure.found != nullptr)
    return "cannot write " + path + ": " + failure.found + ", not a regular file; left as it is";
  return "cannot write " + path + ": " + std::strerror(failure.error) + " (" + failure.step + ")";
}

}  // namespace pendrake
