// The phone's tools as MCP offers them: names, descriptions and input schemas, argument checking,
// and the table that sends each call to its handler.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "phone.h"

namespace vt {

/// Most swipes one swipe call makes through its `steps`.
inline constexpr int mostSwipes = 20;

/// The tools for tools/list: name, description and inputSchema of each, in table order.
boost::json::array toolList();

/// True when the demo has a tool named `name` (compared exactly).
bool hasTool(std::string_view name);

/// The tools' names, in table order.
std::vector<std::string> toolNames();

/// Runs tool `name` on `phone` with `arguments`. Bad arguments, and a name that hasTool does
/// not know, give an outcome with isError and a text that says why.
ToolOutcome callTool(Phone& phone, std::string_view name, const boost::json::object& arguments);

/// `value` as a person writes it: "3" rather than "3.0", "0" for negative zero, "2.5".
std::string numberText(double value);

}  // namespace vt
