// Message lines: one compact JSON object per line, ended by exactly one line feed.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

/// Deepest nesting the reader accepts; deeper input counts as not JSON.
inline constexpr std::size_t maxJsonDepth = 1024;

/// `bytes` with every sequence that is not valid UTF-8 replaced by U+FFFD.
std::string validUtf8(std::string_view bytes);

/// Appends `value` to `out` as compact JSON. Texts come out as valid UTF-8 with every control
/// character escaped; whole numbers up to 2^53 as plain integers; other numbers in their
/// shortest round-trip form; a number that is not finite (it has no JSON form) as null.
void appendJson(std::string& out, const boost::json::value& value);

/// The message line for `message`: its compact JSON and one line feed.
std::string messageLine(const boost::json::object& message);

/// Parses one JSON text; none when it is not JSON (or nests deeper than maxJsonDepth).
std::optional<boost::json::value> parseJson(std::string_view text);

/// Parses a line as a message: none unless it holds exactly one JSON object.
std::optional<boost::json::object> parseMessage(std::string_view line);

/// Takes the first complete line out of `pending`, searching for its line feed from `from`
/// (the bytes before it are known to hold none). None when no line feed is there yet.
std::optional<std::string> takeLine(std::string& pending, std::size_t from = 0);

/// Writes `message` as one line to `fd` with a single write(); the result is not examined.
void send(int fd, const boost::json::object& message);

/// Reads the next line from `fd` (taking what `pending` already holds first) and parses it.
/// None on end of stream or a read error (the partial line stays pending), or when the line
/// is not a JSON object (the line is consumed all the same).
std::optional<boost::json::object> receive(int fd, std::string& pending);

}  // namespace vt
