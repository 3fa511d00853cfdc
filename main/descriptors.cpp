#include "descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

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
