/*
 * Loops over write until all bytes are out, also for a parting message.
 */
#include "messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vt {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure, or the loop could spin forever.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void exitWithMessage(std::string_view message, int status) {
  writeAll(STDERR_FILENO, message);
  std::exit(status);
}

}  // namespace vt
