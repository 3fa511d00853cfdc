#include "descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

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

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && wouldBlock(fd, errno) && waitFor(fd, POLLOUT, std::nullopt)) continue;
    if (n == 0) errno = EIO;
    return false;
  }
  return true;
}

void setSendLimit(int fd, std::chrono::microseconds limit) {
  limit = std::max(limit, std::chrono::microseconds(1));
  timeval time{static_cast<time_t>(limit.count() / 1'000'000),
               static_cast<suseconds_t>(limit.count() % 1'000'000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &time, sizeof time);
}

int openPrivateFile(const std::string& path, int flags, std::string& reason) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags,
                0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    reason = std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    reason = std::strerror(errno);
  else if (!S_ISREG(info.st_mode))
    reason = "not a regular file";
  else if (info.st_uid != ::getuid())
    reason = "the file belongs to another user";
  else if (info.st_nlink != 1)
    reason = "the file has other links";
  else if (::fchmod(fd, 0600) != 0)
    reason = std::strerror(errno);
  else
    return fd;
  ::close(fd);
  return -1;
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
