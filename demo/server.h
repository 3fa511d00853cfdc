// The demo app's MCP server: JSON-RPC 2.0 answers to message lines, and the connection loops
// that serve many clients at once on one shared phone.
#pragma once

#include <atomic>
#include <boost/json/object.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phone.h"

namespace vt {

/// Longest request line we take. A longer one gets an error answer as soon as it is known to
/// be too long; the rest of it is read and dropped up to its line feed, and the connection goes
/// on with the next line.
inline constexpr std::size_t maxLineBytes = 1 << 20;

/// Most bytes of tool-call lines that may wait on one connection for the calls before them;
/// past it the connection reads nothing more until the next call starts.
inline constexpr std::size_t maxWaitingCallBytes = 2 * maxLineBytes;

/// Most heap memory the parse of one request line may take. A line of small numbers takes
/// about 25 bytes per byte of JSON; a larger one gets an error and is not parsed further.
inline constexpr std::size_t maxMessageBytes = 2 << 20;

/// Most connections served at once; further clients wait in the app for a slot.
inline constexpr int maxConnections = 256;

/// Most clients waiting for a slot; past it, the one that has waited longest without asking
/// for anything is closed to take a newcomer.
inline constexpr std::size_t maxWaiting = 1024;

/// How long a served connection may send no request before it may be closed for a client that
/// waits (see PhoneHost::idleTimeout).
inline constexpr std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);

/// The revisions served after an initialize handshake, newest first. None has JSON-RPC
/// batches: 2025-03-26, the one revision that has them, is left out, so that one line is always
/// one request and its answer one object, whose size and work the limits above bound.
inline constexpr std::string_view handshakeVersions[] = {"2025-11-25", "2025-06-18", "2024-11-05"};

/// The stateless revisions, newest first: each request names one in its params' `_meta` and is
/// served on its own, with nothing taken from earlier requests on the connection.
inline constexpr std::string_view statelessVersions[] = {"2026-07-28"};

/// What every connection shares: the phone, the lock that keeps its calls apart, and how the
/// connections are kept.
struct PhoneHost {
  std::mutex mutex;
  Phone phone = newPhone();
  /// A served connection that has sent no request for this long (blank lines, bytes of an
  /// unended line and lines that are no JSON-RPC message do not count; time spent waiting for
  /// a slot does) is closed when a waiting client asks for its slot, so that idle or leaked
  /// clients cannot keep new ones out; while nobody waits, an agent may sit idle as long as it
  /// likes.
  std::chrono::milliseconds idleTimeout = vt::idleTimeout;
  /// Most connections served at once, and most clients waiting for a slot.
  int slots = maxConnections;
  std::size_t waitingLimit = maxWaiting;
  /// Where each tool call is logged as one line (a terminal); -1 for nowhere.
  int logFd = -1;
  /// Connections being served: acceptClients counts them in, serveConnection out (under
  /// servedMutex).
  std::atomic<int> connections{0};
  /// Each served connection's descriptor and since when it has been idle (the time_point's
  /// max while it answers a request), under servedMutex; acceptClients shuts the longest idle
  /// down for clients that wait, removes them here and counts them in `closing` until they end.
  std::mutex servedMutex;
  std::map<int, std::chrono::steady_clock::time_point> idleSince;
  std::size_t closing = 0;
  /// Written to when a served connection ends, so that acceptClients gives its slot out at
  /// once; -1 until acceptClients runs.
  std::atomic<int> slotFreed{-1};
};

/// A client accepted while every slot was taken: since when it waits, and whether it has sent
/// anything (then it asks for a slot).
struct WaitingClient {
  int fd = -1;
  std::chrono::steady_clock::time_point since;
  bool asks = false;
};

/// Which waiting client gets the next free slot: the first that asks for one, else the one
/// that has waited longest (the front); none when nobody waits.
std::optional<std::size_t> nextToServe(const std::vector<WaitingClient>& waiting);

/// The served connections to close so that `asking` waiting clients get a slot: those idle
/// for at least `limit` at `now` (see PhoneHost::idleSince), longest idle first, at most
/// `asking` of them.
std::vector<int> idleToClose(const std::map<int, std::chrono::steady_clock::time_point>& idleSince,
                             std::size_t asking, std::chrono::steady_clock::time_point now,
                             std::chrono::milliseconds limit);

/// When the next served connection will have been idle for `limit`; none when all are busy.
std::optional<std::chrono::steady_clock::time_point> nextIdleAt(
    const std::map<int, std::chrono::steady_clock::time_point>& idleSince,
    std::chrono::milliseconds limit);

/// A tool call's cancellation (notifications/cancelled): once set, the call's waits end early.
struct Cancellation {
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
};

/// Sets `cancellation` and wakes the call that waits on it.
void cancel(Cancellation& cancellation);

/// Waits for `span`, or until `cancellation` is set (at once when it is already); true when it
/// was. Without a cancellation, waits for `span`.
bool waitUnlessCancelled(Cancellation* cancellation, std::chrono::duration<double> span);

/// Runs a tool and gives the tools/call result (content, isError).
using ToolRunner =
    std::function<boost::json::object(std::string_view name, const boost::json::object& arguments)>;

/// One connection as its answers see it.
struct Session {
  ToolRunner runTool;
  /// The agent's name from a vantorel/client announcement (vt's relay sends one); empty until
  /// one comes.
  std::string announced;
  /// The client's name from initialize's clientInfo; empty until one comes.
  std::string initialized;
  /// Guards the two names: a connection answers other requests while a tool call runs.
  std::mutex names;
  /// Told of each tools/call, the client's name as the log shows it (the announced one, else
  /// the one the client gave) and its answer (a result or an error); may be empty.
  std::function<void(std::string_view client, std::string_view tool,
                     const boost::json::object& arguments, const boost::json::object& answer)>
      onToolCall;
};

/// The answer to one request line: a result or a JSON-RPC error. None for notifications and
/// for responses, which need no answer.
std::optional<boost::json::object> answerLine(std::string_view line, Session& session);

/// `answer` (answerLine's to `line`) as the line to send: its id is the request's own JSON
/// text, however the number was written, unless the answer's id is null.
std::string answerText(const boost::json::object& answer, std::string_view line);

/// How a connection takes a request line: answered at once, run as a tool call after the ones
/// before it, or the cancellation of one (notifications/cancelled). `id` is the JSON text of
/// the tool call's id, or of the cancelled call's.
enum class LineRole { answer, toolCall, cancellation };
struct LineKind {
  LineRole role = LineRole::answer;
  std::string id;
};
LineKind lineKind(std::string_view line);

/// An error answer with `code` and `message` for the request `id` (null when unknown).
boost::json::object errorAnswer(const boost::json::value& id, int code, std::string_view message);

/// The revision to answer initialize with, for the one the client asks for: the same when we
/// speak it, else the newest handshake revision we speak that is not newer (a client that asks
/// for a revision speaks the ones before it), else our newest handshake revision.
std::string_view agreedVersion(const boost::json::value* asked);

/// The log's line for one tool call: `time`, the client, the tool, its arguments and the
/// outcome of `answer`, with control characters made visible; ends in a line feed.
std::string toolCallLogLine(std::string_view time, std::string_view client, std::string_view tool,
                            const boost::json::object& arguments,
                            const boost::json::object& answer);

/// Runs tool `name` on the shared phone: waits for awaited states and holds without keeping
/// the phone locked, and adds a JPEG of the screen when the tool asks for one. Once
/// `cancellation` is set, a wait or hold ends early and the result says the call was cancelled.
boost::json::object runTool(PhoneHost& host, std::string_view name,
                            const boost::json::object& arguments,
                            Cancellation* cancellation = nullptr);

/// Serves the client on `fd` until it closes (answering the calls it sent before) or a write
/// fails, or it is shut down by acceptClients. Every request but a tool call is answered at
/// once; tool calls, which act on the one phone, run one at a time in the order they came, on a
/// thread of the connection's own. A cancelled call is dropped from the queue, or ended early,
/// and never answered. Keeps the connection's entry in host.idleSince up to date, then counts
/// itself out of host.connections (and host.closing when shut down) and closes `fd`. A client
/// that has gone raises SIGPIPE, which the caller ignores (the demo app does).
void serveConnection(int fd, PhoneHost& host);

/// Accepts clients on `listener` for ever and serves each on its own thread, host.slots at a
/// time. The others wait in the app, not in the listen queue, so that one that asks for
/// something is seen at once: it gets the next free slot, and an idle connection's slot as
/// soon as one has been idle for host.idleTimeout, however many wait without asking.
[[noreturn]] void acceptClients(int listener, PhoneHost& host);

}  // namespace vt
