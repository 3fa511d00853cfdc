// Command mode's output: standard output buffered here and written with write(2), so that every
// failure is seen; the one-piece messages on standard error; picture files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "descriptors.h"
#include "result.h"

namespace vt {

/// Writes `message` to standard error in one piece, its control characters shown as escapes
/// when standard error is a terminal; the waiting line is wiped first.
void writeMessage(std::string_view message);

/// Shows `line` (no line feed) on standard error when that is a terminal, and never in a pipe
/// or a file: the waiting line, wiped (a carriage return and ESC [K) before anything else is
/// written to standard output or error, and at the end of the run.
void showWaitingLine(std::string_view line);

/// Wipes the waiting line when it is shown; nothing otherwise. Allocates nothing.
void wipeWaitingLine();

/// Ends the process as the stop signal `signal` asks (stoppedStatus), writing nothing more: what
/// print() holds is dropped.
[[noreturn]] void endStopped(int signal);

/// endStopped() when a stop signal has come (stopSignal); returns at once otherwise.
void endIfStopped();

/// Writes `message` as writeMessage() does, then ends the process with `status`.
[[noreturn]] void exitWithMessage(std::string_view message, int status);

/// Adds `text` to standard output, written out in blocks of 64 KiB or more and at finish(), each
/// block ending where a `text` ends; its control characters are shown as escapes when standard
/// output is a terminal.
void print(std::string_view text);

/// Writes out what print() holds, or ends the run first when a stop signal has come
/// (endIfStopped). A failure is reported once on standard error ("Could not write to standard
/// output: ..."), except a reader that has gone (EPIPE), which ends quietly like a tool killed
/// by SIGPIPE; either way the run's status becomes 1.
void flushOutput();

/// Flushes and closes standard output, then ends the process with `status`, or with 1 when
/// standard output could not be written.
[[noreturn]] void finish(int status);

/// Writes `bytes` to the picture file at `path`; a failure when it could not. Either way a new
/// file is renamed over the old one, so that a failed write leaves the old picture whole. A path
/// of the user's own (`shared` false) is followed through links; the new file gets the old one's
/// group and permissions, or 0666 less the umask; a FIFO, a device, a file with other names or
/// of another user, or standard error's, is written in place instead, a FIFO without a reader
/// waited for until `deadline` (ETIMEDOUT) or a stop signal (ECANCELED). The file standard
/// output writes to (/dev/stdout, `--save f > f`) is written through standard output, in order
/// with the texts. The default path sits in a folder other users may share (`shared` true): it
/// is never reached through a link, and is written only when it is new or a regular file of
/// this user's with no other link; it is left private to the user.
Result<> writePicture(const std::string& path, std::string_view bytes, bool shared,
                      Deadline deadline = std::nullopt);

}  // namespace vt
