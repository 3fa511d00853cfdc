// Command mode's output: standard output buffered here and written with write(2), so that every
// failure is seen; the one-piece messages on standard error; picture files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace vt {

/// Writes `message` to standard error in one piece, its control characters shown as escapes
/// when standard error is a terminal.
void writeMessage(std::string_view message);

/// Writes `message` as writeMessage() does, then ends the process with `status`.
[[noreturn]] void exitWithMessage(std::string_view message, int status);

/// Adds `text` to standard output, written out in blocks of 64 KiB and at finish(); its control
/// characters are shown as escapes when standard output is a terminal.
void print(std::string_view text);

/// Writes out what print() holds. A failure is reported once on standard error ("Could not
/// write to standard output: ..."), except a reader that has gone (EPIPE), which ends quietly
/// like a tool killed by SIGPIPE; either way the run's status becomes 1.
void flushOutput();

/// Flushes and closes standard output, then ends the process with `status`, or with 1 when
/// standard output could not be written.
[[noreturn]] void finish(int status);

/// Writes `bytes` to the picture file at `path`; a failure when it could not. Either way a new
/// file is renamed over the old one, so that a failed write leaves the old picture whole. A path
/// of the user's own (`shared` false) is followed through links; the new file gets the old one's
/// group and permissions, or 0666 less the umask; a FIFO, a device, a file with other names or
/// of another user, or one the standard streams write to, is written in place instead. The
/// default path sits in a folder other users may share (`shared` true): it is never reached
/// through a link, and is written only when it is new or a regular file of this user's with no
/// other link; it is left private to the user.
Result<> writePicture(const std::string& path, std::string_view bytes, bool shared);

}  // namespace vt
