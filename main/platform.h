// Everything that differs between macOS and other POSIX systems lives behind these calls;
// platform_linux.cpp or platform_macos.cpp is chosen by CMake.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace vt {

/// The user's folder for per-application data (Application Support on macOS, the XDG data
/// folder elsewhere). Empty when the platform cannot name one.
std::string userDataFolder();

/// The folder for temporary files of this user: never empty, "/tmp" as the last resort.
std::string temporaryFolder();

/// The running executable's real path, links resolved, as the operating system reports it;
/// none when the system cannot tell.
std::optional<std::string> ownExecutablePath();

/// Starts the app of the bundle at `bundlePath`, whose executable is `executable` (see
/// bundleExecutable), in the background, with "/" as its working folder, without waiting for
/// it. Gives the process whose end tells of a failure (the app itself, or on macOS the launcher
/// that opens it), or why nothing was started. `environment` ("NAME=value" entries) is what the
/// started process gets.
Result<pid_t> startApp(const std::string& bundlePath, const std::string& executable,
                       const std::vector<std::string>& environment);

/// What startApp() starts, as a message names it: the app itself, or the program that opens it.
std::string_view launchedProgram();

/// The user on the other end of the connected Unix socket `fd`; none when the system cannot
/// tell.
std::optional<uid_t> peerUser(int fd);

/// A buffer of `size` bytes mapped straight from the system, zero-filled, page-aligned and
/// rounded up to whole pages; when `large`, on large pages where the system has them (and then
/// rounded up to whole large pages), so that a picture of megabytes costs a few page faults
/// instead of thousands. Null when the system refuses the memory.
char* mapBuffer(std::size_t size, bool large);

/// A mapping that holds a line: the line starts at `line`, inside [`start`, `start` + `size`).
struct LineMapping {
  char* start = nullptr;
  std::size_t size = 0;
  char* line = nullptr;
};

/// A mapping with the capacity for a line of up to `size` bytes, mapped as mapBuffer() maps it
/// but on small pages for its first `smallFirst` bytes and on large pages right after them: a
/// short line costs no large page, and a long one never moves. The mapping may be longer than
/// the line; it is unmapped with unmapBuffer(…, false). A null `line` when refused.
LineMapping mapLine(std::size_t size, std::size_t smallFirst);

/// How much more memory the process may map before a limit set on it (an address-space or
/// data limit) refuses it; none when no such limit holds.
std::optional<std::size_t> memoryLeft();

/// Unmaps `size` bytes from `buffer`, rounded up as mapBuffer() rounds for `large`: a whole
/// buffer that mapBuffer() gave with the same `size` and `large`, or (with `large` false) whole
/// pages of one still held.
void unmapBuffer(char* buffer, std::size_t size, bool large);

}  // namespace vt
