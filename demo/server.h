// The demo app's MCP server: JSON-RPC 2.0 answers to message lines, and the connection loops
// that serve many clients at once on one shared phone.
#pragma once

#include <boost/json/object.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "phone.h"

namespace vt {

/// Longest request line we take; a longer one gets an error and the connection is closed.
inline constexpr std::size_t maxLineBytes = 1 << 20;

/// Most connections served at once; further clients wait in the listen queue.
inline constexpr int maxConnections = 256;

/// The protocol versions we speak, newest first; initialize answers with the newest one
/// unless the client asks for another one of these.
inline constexpr std::string_view protocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

/// The phone that every connection drives, and the lock that keeps its calls apart.
struct PhoneHost {
  std::mutex mutex;
  Phone phone = newPhone();
};

/// Runs a tool and gives the tools/call result (content, isError).
using ToolRunner =
    std::function<boost::json::object(std::string_view name, const boost::json::object& arguments)>;

/// The answer to one request line: a result or a JSON-RPC error. None for notifications and
/// for responses, which need no answer.
std::optional<boost::json::object> answerLine(std::string_view line, const ToolRunner& runTool);

/// An error answer with `code` and `message` for the request `id` (null when unknown).
boost::json::object errorAnswer(const boost::json::value& id, int code, std::string_view message);

/// Runs tool `name` on the shared phone: waits for awaited states and holds without keeping
/// the phone locked, and adds a JPEG of the screen when the tool asks for one.
boost::json::object runTool(PhoneHost& host, std::string_view name,
                            const boost::json::object& arguments);

/// Serves the client on `fd` until it closes or sends a line longer than maxLineBytes; closes
/// `fd`.
void serveConnection(int fd, PhoneHost& host);

/// Accepts clients on `listener` for ever, each on its own thread.
[[noreturn]] void acceptClients(int listener, PhoneHost& host);

}  // namespace vt
