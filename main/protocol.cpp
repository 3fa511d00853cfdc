#include "protocol.h"

#include "answer.h"

namespace vt {

boost::json::object initializeRequest() {
  return {{"jsonrpc", "2.0"},
          {"id", 1},
          {"method", "initialize"},
          {"params",
           {{"protocolVersion", "2025-06-18"},
            {"clientInfo", {{"name", "Terminal"}, {"version", VT_VERSION}}},
            {"capabilities", boost::json::object()}}}};
}

boost::json::object initializedNotification() {
  return {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
}

boost::json::object toolsListRequest() {
  return {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}};
}

boost::json::object toolsCallRequest(const ToolCall& call) {
  boost::json::object params;
  params["name"] = call.tool;
  params["arguments"] = call.arguments;
  return {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"}, {"params", std::move(params)}};
}

boost::json::object cancelledNotification(const boost::json::object& request,
                                          std::string_view reason) {
  const auto* id = request.if_contains("id");
  return {{"jsonrpc", "2.0"},
          {"method", "notifications/cancelled"},
          {"params", {{"requestId", id != nullptr ? *id : nullptr}, {"reason", reason}}}};
}

bool isAppsOwn(const boost::json::object& message) { return message.contains("method"); }

// Messages of the app's own are dropped; an empty result from receive() ends the wait at once.
std::optional<boost::json::object> awaitAnswer(int fd, std::string& pending, Deadline deadline) {
  for (;;) {
    auto message = receive(fd, pending, deadline);
    if (!message || !isAppsOwn(*message)) return message;
  }
}

// Accepting null lets lookups nest: a missing outer object makes the inner result null too.
const boost::json::object* objectMember(const boost::json::object* object, std::string_view key) {
  if (object == nullptr) return nullptr;
  auto found = object->find(key);
  return found != object->end() ? found->value().if_object() : nullptr;
}

std::string_view textMember(const boost::json::object& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || !found->value().is_string()) return {};
  const auto& text = found->value().get_string();
  return {text.data(), text.size()};
}

const boost::json::array* arrayMember(const boost::json::object& object, std::string_view key) {
  auto found = object.find(key);
  return found != object.end() ? found->value().if_array() : nullptr;
}

const boost::json::array* objectsMember(const boost::json::object& object, std::string_view key) {
  const auto* array = arrayMember(object, key);
  if (array == nullptr) return nullptr;
  // One element of another type rejects the whole array, so callers may read each element as an
  // object.
  for (const auto& element : *array)
    if (!element.is_object()) return nullptr;
  return array;
}

bool reportsError(const boost::json::object& result) {
  auto isError = result.find("isError");
  // The type test comes first because get_bool() requires a boolean; the text "true" counts as no
  // error.
  return isError != result.end() && isError->value().is_bool() && isError->value().get_bool();
}

}  // namespace vt
