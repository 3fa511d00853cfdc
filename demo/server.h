// The demo app's MCP server: JSON-RPC 2.0 answers to message lines, and the connection loops
// that serve many clients at once on one shared phone.
#pragma once

#include <atomic>
#include <boost/json/object.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "phone.h"

namespace vt {

/// Longest request line we take; a longer one gets an error and the connection is closed.
inline constexpr std::size_t maxLineBytes = 1 << 20;

/// Most heap memory the parse of one request line may take. A line of small numbers takes
/// about 25 bytes per byte of JSON; a larger one gets an error and is not parsed further.
inline constexpr std::size_t maxMessageBytes = 2 << 20;

/// Most connections served at once; further clients wait in the listen queue.
inline constexpr int maxConnections = 256;

/// How long a connection may send no request before it may be closed (see
/// PhoneHost::idleTimeout).
inline constexpr std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);

/// The protocol revisions we agree to, newest first. Neither has JSON-RPC batches: 2025-03-26,
/// the one revision that has them, is left out, so that one line is always one request and its
/// answer one object, whose size and work the limits above bound.
inline constexpr std::string_view protocolVersions[] = {"2025-06-18", "2024-11-05"};

/// What every connection shares: the phone, the lock that keeps its calls apart, and how the
/// connections are kept.
struct PhoneHost {
  std::mutex mutex;
  Phone phone = newPhone();
  /// A connection that has sent no request for this long (blank lines, bytes of an unended
  /// line and lines that are no JSON-RPC message do not count) is closed once every slot is
  /// taken, so that idle or leaked clients cannot keep new ones out; while there is room, an
  /// agent may sit idle as long as it likes.
  std::chrono::milliseconds idleTimeout = vt::idleTimeout;
  /// Where each tool call is logged as one line (a terminal); -1 for nowhere.
  int logFd = -1;
  /// Connections being served; acceptClients counts them.
  std::atomic<int> connections{0};
};

/// Runs a tool and gives the tools/call result (content, isError).
using ToolRunner =
    std::function<boost::json::object(std::string_view name, const boost::json::object& arguments)>;

/// One connection as its answers see it.
struct Session {
  ToolRunner runTool;
  /// The client's name: from a vantorel/client announcement, else from initialize's
  /// clientInfo; empty until one of them comes.
  std::string client;
  /// Told of each tools/call and its answer (a result or an error); may be empty.
  std::function<void(const Session& session, std::string_view tool,
                     const boost::json::object& arguments, const boost::json::object& answer)>
      onToolCall;
};

/// The answer to one request line: a result or a JSON-RPC error. None for notifications and
/// for responses, which need no answer.
std::optional<boost::json::object> answerLine(std::string_view line, Session& session);

/// An error answer with `code` and `message` for the request `id` (null when unknown).
boost::json::object errorAnswer(const boost::json::value& id, int code, std::string_view message);

/// The protocol revision to answer initialize with, for the one the client asks for: the same
/// when we speak it, else the newest one we speak that is not newer (a client that asks for a
/// revision speaks the ones before it), else our newest.
std::string_view agreedVersion(const boost::json::value* asked);

/// The log's line for one tool call: `time`, the client, the tool, its arguments and the
/// outcome of `answer`, with control characters made visible; ends in a line feed.
std::string toolCallLogLine(std::string_view time, std::string_view client, std::string_view tool,
                            const boost::json::object& arguments,
                            const boost::json::object& answer);

/// Runs tool `name` on the shared phone: waits for awaited states and holds without keeping
/// the phone locked, and adds a JPEG of the screen when the tool asks for one.
boost::json::object runTool(PhoneHost& host, std::string_view name,
                            const boost::json::object& arguments);

/// Serves the client on `fd` until it closes, sends a line longer than maxLineBytes, or has
/// been idle for host.idleTimeout while every slot is taken; closes `fd`. A client that has
/// gone raises SIGPIPE, which the caller ignores (the demo app does).
void serveConnection(int fd, PhoneHost& host);

/// Accepts clients on `listener` for ever, each on its own thread, at most maxConnections at a
/// time.
[[noreturn]] void acceptClients(int listener, PhoneHost& host);

}  // namespace vt
