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
#include "signals.h"

namespace vt {

namespace {

// What poll() takes for the time left until `deadline`: -1 without one, 0 once it has passed.
int pollTimeout(Deadline deadline) {
  if (!deadline) return -1;
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

// Waits until `fd` is ready for `events`, or `deadline` has passed (false, errno ETIMEDOUT). An
// error or hang-up on the descriptor counts as ready: the next call then reports it. A wait for
// input is a wait for the app (or for a FIFO's reader): a stop signal ends it (false, errno
// ECANCELED). A write under way is finished whole, so a wait to write goes on.
bool waitFor(int fd, short events, Deadline deadline) {
  const bool input = events == POLLIN;
  // poll() passes over an entry whose descriptor is negative.
  pollfd entries[] = {{fd, events, 0}, {input ? stopDescriptor() : -1, POLLIN, 0}};
  for (;;) {
    // Checked before the poll: an app that never stops writing must not outlast the deadline.
    if (pollTimeout(deadline) == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    const int ready = retryInterrupted([&] { return ::poll(entries, 2, pollTimeout(deadline)); },
                                       input ? OnStop::ends : OnStop::goesOn);
    if (entries[1].revents != 0 || (ready < 0 && errno == EINTR)) {
      errno = ECANCELED;
      return false;
    }
    if (ready > 0 || (ready < 0 && errno != EAGAIN)) return true;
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
  // Once stop signals are caught, every read waits in poll(), which the stop ends; a read itself
  // then never blocks.
  const bool watched = deadline || stopDescriptor() >= 0;
  for (;;) {
    if (watched && !waitFor(fd, POLLIN, deadline)) return -1;
    const ssize_t n = retryInterrupted([&] { return ::read(fd, buffer, size); });
    if (n >= 0) return n;
    if (errno == EINTR) {
      errno = ECANCELED;  // only a stop ends the retries
      return -1;
    }
    if (!wouldBlock(fd, errno) || (!watched && !waitFor(fd, POLLIN, deadline))) return -1;
  }
}

bool waitForInput(int fd, Deadline deadline) { return waitFor(fd, POLLIN, deadline); }

Result<> writeAll(int fd, std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    const ssize_t n =
        retryInterrupted([&] { return ::write(fd, bytes.data(), bytes.size()); }, OnStop::goesOn);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && wouldBlock(fd, errno) && waitFor(fd, POLLOUT, deadline)) continue;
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

void clearSendLimit(int fd) {
  timeval none{};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
}

Result<PrivateFile> createPrivateFile(const std::string& path, int flags) {
  if (auto fit = fitToReplace(path); const auto* failure = failureOf(fit)) return *failure;
  PrivateFile file{-1, privateFileTemplate(path)};
  file.fd = retryInterrupted([&] { return ::mkostemp(file.name.data(), O_CLOEXEC | flags); });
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

Result<> openClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is this one.
    const int null = retryInterrupted([] { return ::open("/dev/null", O_RDWR); });
    if (null < 0) return systemFailure(errno);
    if (null != fd) ::close(null);
  }
  return {};
}

}  // namespace vt
