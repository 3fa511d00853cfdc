// Finding the app's socket, connecting to it, and starting the app when it does not answer.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "descriptors.h"
#include "result.h"

namespace vt {

/// Longest socket path we attempt, in bytes: one less than sun_path on macOS, so the zero
/// fill always terminates it.
inline constexpr std::size_t maxPathBytes = 103;

/// The app's folder: the user's data folder + "Vantorel". Neither created nor checked.
std::string appDirectory();

/// The socket path: `override` (the VT_MCP_SOCK value) when present and not empty, else
/// "mcp.sock" inside `directory`.
std::string socketPath(const char* override, const std::string& directory);

/// How long the launch wait lasts: 40 attempts, 250 ms apart. Without a time limit, also the
/// longest any attempt waits for a listener whose queue is full.
inline constexpr std::chrono::seconds launchWait{10};

/// One connection attempt to the Unix socket at `path`: a blocking descriptor with no options
/// set, or why there is none (the system's error; ETIMEDOUT when a listener is there but its
/// queue stayed full for all of `limit`). Never leaves a descriptor open when it fails, and
/// never calls connect() for a path longer than maxPathBytes. A listener of another user than
/// this one or root counts as none. With `limit`, connect() waits at most that long for a
/// listener whose queue is full.
Result<int> connectionTo(const std::string& path,
                         std::optional<std::chrono::microseconds> limit = std::nullopt);

/// connectionTo()'s descriptor, or none when it failed.
std::optional<int> connectToApp(const std::string& path,
                                std::optional<std::chrono::microseconds> limit = std::nullopt);

/// The app bundle: the folder three levels above the client's executable. Taken from the
/// system's own record of the executable (`exe`) when there is one, else from `argv0`
/// (relative to the working directory, links resolved). None when neither is available.
std::optional<std::string> bundlePath(const std::optional<std::string>& exe, const char* argv0);

/// Whether a socket address can hold `path`: refused, with the whole message line giving its
/// length and the limit, when it is longer than maxPathBytes.
Result<> socketPathFits(const std::string& path);

/// How long a connect() may wait so that the run keeps to `deadline`: at least a microsecond
/// once it has passed; none without a deadline.
std::optional<std::chrono::microseconds> limitUntil(Deadline deadline);

/// Starts the app from `bundle` and retries connectionTo(path) 40 times, 250 ms apart,
/// stopping at the first success, or sooner at `deadline`, or at an attempt that a listener
/// whose queue stays full held to the end of the wait (ETIMEDOUT). Why the app was not started,
/// or that it ended with a failure before the socket answered, is given to `tell` at once as a
/// message line, and the wait goes on all the same. The last attempt's failure when the socket
/// never answered.
Result<int> launchAndWait(const std::string& path, const std::optional<std::string>& bundle,
                          Deadline deadline, const std::function<void(const std::string&)>& tell);

}  // namespace vt
