#include "descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "paths.h"

namespace vt {

namespace {

// Waits until `fd` is ready for `events`, or `deadline` has passed (false, errno ETIMEDOUT).
// An error or hang-up on the descriptor counts as ready: the next call then reports it.
bool waitFor(int fd, short events, Deadline deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                               std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        errno = ETIMEDOUT;
        return false;
      }
      timeout = left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
    }
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, timeout);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR && errno != EAGAIN) return true;
  }
}

// EAGAIN from a descriptor in blocking mode is a time limit set on it (SO_RCVTIMEO,
// SO_SNDTIMEO) running out: an end, not a reason to wait.
bool wouldBlock(int fd, int error) {
  if (error != EAGAIN && error != EWOULDBLOCK) return false;
  int flags = ::fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_NONBLOCK) != 0;
}

// Why what is at `path` may not be replaced by a file of ours; none when it may (nothing there,
// or a regular file of this user's own with no other name). Replacing another user's file
// would take it from them (root may rename over anything, even in a sticky folder), and a
// file with other links would keep its old bytes under the other names.
Result<> fitToReplace(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? Result<>{} : systemFailure(errno);
  if (S_ISLNK(info.st_mode)) return Failure{"the file is a symbolic link"};
  if (!S_ISREG(info.st_mode)) return Failure{"not a regular file"};
  if (info.st_uid != ::getuid()) return Failure{"the file belongs to another user"};
  if (info.st_nlink != 1) return Failure{"the file has other links"};
  return {};
}

// The name for mkostemp of a new file for `path`: hidden, and beside it, so that the rename
// stays within one file system.
std::string privateFileTemplate(const std::string& path) {
  return joinPath(parentPath(path), "." + lastPathComponent(path) + ".XXXXXX");
}

// True when `name` is what privateFileTemplate() gives for a file named `file`: the Xs made
// letters and digits, as mkostemp makes them.
bool isPrivateFileName(std::string_view name, std::string_view file) {
  constexpr std::size_t randomPart = 6;
  if (name.size() != file.size() + 2 + randomPart || name[0] != '.' ||
      name.substr(1, file.size()) != file || name[file.size() + 1] != '.')
    return false;
  return std::all_of(name.end() - randomPart, name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

}  // namespace

ssize_t readSome(int fd, char* buffer, std::size_t size, Deadline deadline) {
  for (;;) {
    if (deadline && !waitFor(fd, POLLIN, deadline)) return -1;
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (!wouldBlock(fd, errno) || !waitFor(fd, POLLIN, deadline)) return -1;
  }
}

Result<> writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && wouldBlock(fd, errno) && waitFor(fd, POLLOUT, std::nullopt)) continue;
    return systemFailure(n == 0 ? EIO : errno);
  }
  return {};
}

Failure systemFailure(int error) { return Failure{errorReason(error), error}; }

void setSendLimit(int fd, std::chrono::microseconds limit) {
  limit = std::max(limit, std::chrono::microseconds(1));
  timeval time{static_cast<time_t>(limit.count() / 1'000'000),
               static_cast<suseconds_t>(limit.count() % 1'000'000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &time, sizeof time);
}

Result<PrivateFile> createPrivateFile(const std::string& path, int flags) {
  if (auto fit = fitToReplace(path); const auto* failure = failureOf(fit)) return *failure;
  PrivateFile file{-1, privateFileTemplate(path)};
  do {
    file.fd = ::mkostemp(file.name.data(), O_CLOEXEC | flags);
  } while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) return systemFailure(errno);
  // mkostemp has made it 0600 at most; the umask may only have taken more away.
  return file;
}

Result<> placePrivateFile(const std::string& temporary, const std::string& path) {
  Result<> placed = fitToReplace(path);
  if (!failureOf(placed) && ::rename(temporary.c_str(), path.c_str()) != 0)
    placed = systemFailure(errno);
  if (failureOf(placed)) ::unlink(temporary.c_str());
  return placed;
}

std::string errorReason(int error) {
  std::string reason = std::strerror(error);
  // "No such file" reads "no such file"; "I/O error" keeps its capital.
  if (reason.size() > 1 && reason[0] >= 'A' && reason[0] <= 'Z' && reason[1] >= 'a' &&
      reason[1] <= 'z')
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

void removeStalePrivateFiles(const std::string& path, std::chrono::seconds age) {
  int folder = ::open(parentPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  DIR* entries = ::fdopendir(folder);
  if (entries == nullptr) {
    ::close(folder);
    return;
  }
  const std::string file = lastPathComponent(path);
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(entries)) {
    if (!isPrivateFileName(entry->d_name, file)) continue;
    // Looked at and removed by name within the folder, never through a link. In a shared folder
    // the sticky bit keeps others from putting their own file in place of ours in between.
    struct stat info {};
    if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::getuid() || info.st_nlink != 1) continue;
    // A younger one may be another run's, still being written.
    if (now - info.st_mtime < age.count()) continue;
    ::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(entries);
}

void openClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is this one.
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0) _exit(1);  // nothing sane to write to, nothing safe to open
    if (null != fd) ::close(null);
  }
}

}  // namespace vt
