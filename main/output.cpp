#include "output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "descriptors.h"
#include "terminal_text.h"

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
  message += errorReason(error);
  message += ".\n";
  writeAll(STDERR_FILENO, message);
}

}  // namespace

void writeMessage(std::string_view message) {
  writeAll(STDERR_FILENO, terminalText(message, ::isatty(STDERR_FILENO) == 1));
}

void exitWithMessage(std::string_view message, int status) {
  writeMessage(message);
  std::exit(status);
}

void print(std::string_view text) {
  if (outputFailed) return;
  // Asked once: finish() closes standard output.
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  if (terminal)
    outputBuffer += terminalText(text, true);
  else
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
  std::string reason, temporary;
  int fd;
  if (shared) {
    // A new file renamed into place: whoever opened the old one reads none of this picture.
    fd = createPrivateFile(path, 0, temporary, reason);
  } else {
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) reason = errorReason(errno);
  }
  if (fd < 0) return reason;
  bool written = writeAll(fd, bytes);
  int error = errno;
  if (::close(fd) != 0 && written && errno != EINTR) {
    written = false;
    error = errno;
  }
  if (!written) {
    if (shared) ::unlink(temporary.c_str());  // no half picture left lying in a shared folder
    return errorReason(error);
  }
  if (shared && !placePrivateFile(temporary, path, reason)) return reason;
  return std::nullopt;
}

}  // namespace vt
