// The MCP exchange as vt speaks it: the requests of a run, waiting for the answer to one, and
// reading the members of a message with the documented fallbacks (a member of the wrong type
// counts as missing).
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "descriptors.h"

namespace vt {

/// What the words of a tool call ask for.
struct ToolCall {
  std::string tool;
  boost::json::object arguments;
  std::optional<std::string> savePath;
};

/// The requests of a run, in the order they are sent. initialize names vt with its version.
boost::json::object initializeRequest();
/// The notification that follows an answer to initialize, before the next request.
boost::json::object initializedNotification();
boost::json::object toolsListRequest();
boost::json::object toolsCallRequest(const ToolCall& call);

/// The notification that tells the app the answer to `request` is no longer awaited, with
/// `reason` for its log.
boost::json::object cancelledNotification(const boost::json::object& request,
                                          std::string_view reason);

/// True for a message of the app's own, a notification or a request: it carries a "method".
/// The answer to a request is the next message that is not one.
bool isAppsOwn(const boost::json::object& message);

/// The app's answer to the request just sent, every text in it as it came: the next message
/// that is not isAppsOwn(). None when no answer came before `deadline`.
std::optional<boost::json::object> awaitAnswer(int fd, std::string& pending,
                                               Deadline deadline = std::nullopt);

/// `object[key]` when `object` is there and the member is an object; else null.
const boost::json::object* objectMember(const boost::json::object* object, std::string_view key);

/// `object[key]` when it is a text; else the empty text.
std::string_view textMember(const boost::json::object& object, std::string_view key);

/// `object[key]` when it is an array; else null.
const boost::json::array* arrayMember(const boost::json::object& object, std::string_view key);

/// `object[key]` when it is an array of objects only; else null, as if it were empty.
const boost::json::array* objectsMember(const boost::json::object& object, std::string_view key);

/// True when a call's result says the tool failed: `isError` is the boolean true.
bool reportsError(const boost::json::object& result);

}  // namespace vt
