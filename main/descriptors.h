// Reading and writing descriptors that the caller handed us as they are: possibly
// non-blocking (the flag is shared with the other end's owner), possibly interrupted, possibly
// closed at start.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace vt {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

/// Reads up to `size` bytes from `fd` into `buffer`, waiting for a non-blocking descriptor to
/// have some and retrying interrupted calls: the count read, 0 at end of stream, -1 on an error,
/// when nothing came before `deadline` (errno ETIMEDOUT) or when a stop signal came first
/// (errno ECANCELED; see catchStopSignals).
ssize_t readSome(int fd, char* buffer, std::size_t size, Deadline deadline = std::nullopt);

/// Waits until `fd` has bytes to read, its end or an error: true then; false when `deadline`
/// passed first (errno ETIMEDOUT) or a stop signal came (errno ECANCELED). A negative `fd`
/// waits for the deadline or the stop alone.
bool waitForInput(int fd, Deadline deadline);

/// Writes all of `bytes` to `fd`, completing short writes, retrying interrupted calls (a stop
/// signal too: what is being written is written whole) and waiting for a non-blocking
/// descriptor to take more, until `deadline` (then ETIMEDOUT). The system's error on any other
/// failure, a send time limit on a blocking socket included.
Result<> writeAll(int fd, std::string_view bytes, Deadline deadline = std::nullopt);

/// A failure the system reported as `error` (an errno value), with errorReason()'s text.
Failure systemFailure(int error);

/// Makes a blocking write to the socket `fd` (and a connect(), which waits like one) give up
/// after `limit`, at least a microsecond: zero would mean no limit.
void setSendLimit(int fd, std::chrono::microseconds limit);

/// Takes away a time limit that setSendLimit() set on `fd`.
void clearSendLimit(int fd);

/// A new file made to replace another: open for writing at `fd`, named `name`.
struct PrivateFile {
  int fd = -1;
  std::string name;
};

/// Starts a private replacement for `path` in a folder other users may share: refused when
/// `path` is something other than absent or a regular file of this user's own with no other
/// link; else a new file beside it (mode 0600, exclusive, an unpredictable name, opened for
/// writing with `flags` added, e.g. O_APPEND). Whoever opened the old file never sees the new
/// bytes.
Result<PrivateFile> createPrivateFile(const std::string& path, int flags);

/// Renames `temporary` (a PrivateFile's name) over `path` once more found fit to replace; when
/// it is not, or the rename fails, `temporary` is removed.
Result<> placePrivateFile(const std::string& temporary, const std::string& path);

/// The system's text for `error` in the form of vt's own reasons: "no such file or directory",
/// lower case (the C locale's texts are English).
std::string errorReason(int error);

/// Removes the new files that createPrivateFile() made beside `path` for runs killed before
/// their rename: those named as it names them, regular, this user's own, with no other link and
/// unchanged for `age` or more. Links are never followed, other users' files never touched.
void removeStalePrivateFiles(const std::string& path, std::chrono::seconds age);

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no socket or file
/// we open later can become a standard stream; the system's error when it cannot.
Result<> openClosedStandardDescriptors();

}  // namespace vt
