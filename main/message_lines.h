// Message lines: one compact JSON object per line, ended by exactly one line feed.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "descriptors.h"

namespace vt {

/// Longest line we hold: a text in it could not be longer, and Boost.JSON holds none longer.
inline constexpr std::size_t maxReceivedLine = boost::json::string::max_size();

/// The message line for `message`: its compact JSON and one line feed.
std::string messageLine(const boost::json::object& message);

/// Parses a line as a message: none unless it holds exactly one JSON object.
std::optional<boost::json::object> parseMessage(std::string_view line);

/// Takes the first complete line out of `pending`, searching for its line feed from `from`
/// (the bytes before it are known to hold none). None when no line feed is there yet.
std::optional<std::string> takeLine(std::string& pending, std::size_t from = 0);

/// Writes `message` as one line to `fd`, whole (writeAll); a failure is not reported.
void send(int fd, const boost::json::object& message);

/// Reads the next line from `fd` (taking what `pending` already holds first) and parses it.
/// None on end of stream or a read error (the partial line stays pending), when the line is not
/// a JSON object (the line is consumed all the same), when nothing more came before
/// `deadline`, and when the line cannot be held: longer than `maxLine` bytes or refused memory
/// (the line is then dropped and no more of it read).
std::optional<boost::json::object> receive(int fd, std::string& pending,
                                           Deadline deadline = std::nullopt,
                                           std::size_t maxLine = maxReceivedLine);

}  // namespace vt
