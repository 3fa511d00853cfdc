// Writing to the standard streams with system calls, for messages that must go out whole and
// at once (no stdio buffering in between).
#pragma once

#include <cstddef>
#include <string_view>

namespace vt {

/// Writes all of `bytes` to `fd`, retrying short writes and EINTR. False on any failure.
bool writeAll(int fd, std::string_view bytes);

/// Writes `message` to standard error in one piece, then ends the process with `status`.
[[noreturn]] void exitWithMessage(std::string_view message, int status);

}  // namespace vt
