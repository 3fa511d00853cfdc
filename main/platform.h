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

/// Large pages, where the system has them: one fault backs 2 MiB of a reservation.
inline constexpr std::size_t largePageSize = std::size_t{2} << 20;

/// `size` rounded up to a whole number of `unit`s (a power of two).
constexpr std::size_t roundUp(std::size_t size, std::size_t unit) {
  return (size + unit - 1) & ~(unit - 1);
}

/// Address space for `size` bytes (in whole large pages), zero-filled, backed only as it is
/// touched, on large pages where the system has them: a picture of megabytes then costs a few
/// page faults, not thousands. Null when refused. Given back with releaseMemory(it, `size`).
char* reserveMemory(std::size_t size);
void releaseMemory(char* start, std::size_t size);

}  // namespace vt
