#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "descriptors.h"

namespace vt {

namespace {

std::string outputBuffer;
bool outputFailed = false;
constexpr std::size_t outputBufferLimit = 1 << 16;

void reportOutputFailure(int error) {
  if (outputFailed) return;
  outputFailed = true;
  if (error == EPIPE) return;
  std::string message = "Could not write to standard output: ";
  message += std::strerror(error);
  message += '\n';
  writeAll(STDERR_FILENO, message);
}

// Opens the shared default path for writing without following a link, without blocking on a
// planted FIFO and without truncating anything yet; then makes sure the file is this user's own.
int openSharedPicture(const std::string& path, std::string& reason) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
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
  else if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0)
    reason = std::strerror(errno);
  if (!reason.empty()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void exitWithMessage(std::string_view message, int status) {
  writeAll(STDERR_FILENO, message);
  std::exit(status);
}

void print(std::string_view text) {
  if (outputFailed) return;
  outputBuffer += text;
  if (outputBuffer.size() >= outputBufferLimit) flushOutput();
}

void flushOutput() {
  if (outputFailed || outputBuffer.empty()) return;
  if (!writeAll(STDOUT_FILENO, outputBuffer)) reportOutputFailure(errno);
  outputBuffer.clear();
}

// Closing standard output tells of late failures: a full disk on some file systems reports
// only then.
void finish(int status) {
  flushOutput();
  if (::close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR) reportOutputFailure(errno);
  std::exit(outputFailed ? 1 : status);
}

std::optional<std::string> writePicture(const std::string& path, std::string_view bytes,
                                        bool shared) {
  std::string reason;
  int fd;
  if (shared) {
    fd = openSharedPicture(path, reason);
  } else {
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) reason = std::strerror(errno);
  }
  if (fd < 0) return reason;
  bool written = writeAll(fd, bytes);
  int error = errno;
  if (::close(fd) != 0 && written && errno != EINTR) {
    written = false;
    error = errno;
  }
  if (!written) return std::strerror(error);
  return std::nullopt;
}

}  // namespace vt
