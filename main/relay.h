// Relay mode: vt as an agent's stdio MCP server, copying bytes both ways unchanged.
#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

/// The "vantorel/client" notification naming the agent (`client`) and its phone (empty
/// when `phone` is none); texts made valid UTF-8.
boost::json::object announcement(const std::string& client,
                                 const std::optional<std::string>& phone);

/// Copies `from` to `to` in chunks of up to 64 KiB, each written out whole before the next
/// read; a non-blocking end is waited for, not taken as an end. Returns at the first end of
/// input, read error or failed write. With a `trace` descriptor, each chunk read is also
/// appended to it as a `direction` record; a trace write that fails ends the tracing of this
/// direction, never the copying. With `quietAfter` (a descriptor that becomes readable once the
/// other direction's input has ended), also returns when, after that, nothing more came from
/// `from` for `quiet`.
void copyStream(int from, int to, int trace = -1, char direction = 0, int quietAfter = -1,
                std::chrono::milliseconds quiet = {});

/// The line that starts a trace record: the direction ('>' to the app, '<' from it, '=' for
/// vt's own note), the time in UTC with microseconds, and the count of bytes that follow.
std::string traceHeader(char direction, const timespec& time, std::size_t size);

/// Appends one record to `trace` in one write: the header, `bytes` unchanged, a line feed.
/// False when it was not written whole.
bool appendTrace(int trace, char direction, std::string_view bytes);

/// How long the relay waits for the app's last answers once its input has ended: VT_TIMEOUT's
/// value (`timeout`, as set) when it is a valid time limit, else 2 seconds.
std::chrono::milliseconds answerGrace(const char* timeout);

/// The one-line message for a `VT_TRACE` at `path` that cannot be used, for `reason`: the path
/// made valid UTF-8 with its line breaks escaped, so that it stays one line.
std::string traceRefusal(std::string_view path, std::string_view reason);

/// Announces the agent when VT_CLIENT is set, then relays standard input to `fd` and `fd` to
/// standard output. When the app ends its side, the process ends; when standard input ends, the
/// app is told (the socket's write side is shut) and its answers still reach standard output
/// until it closes or is quiet for answerGrace(). The status is 0, or 1 with a message when the
/// relay cannot start (no descriptors left to hear of input's end). With VT_TRACE naming a
/// file that can be made anew, every chunk is also appended to it; one that cannot is reported
/// on standard error, and the relay runs untraced.
[[noreturn]] void runRelay(int fd);

}  // namespace vt
