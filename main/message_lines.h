// Message lines: one compact JSON object per line, ended by exactly one line feed.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "descriptors.h"
#include "json_reader.h"

namespace vt {

/// Longest line we hold: a text in it could not be longer, and Boost.JSON holds none longer.
inline constexpr std::size_t maxReceivedLine = boost::json::string::max_size();

/// The message line for `message`: its compact JSON and one line feed.
std::string messageLine(const boost::json::object& message);

/// Takes the first complete line out of `pending`, searching for its line feed from `from`
/// (the bytes before it are known to hold none). None when no line feed is there yet.
std::optional<std::string> takeLine(std::string& pending, std::size_t from = 0);

/// Writes `message` as one line to `fd`, whole (writeAll); a failure is not reported.
void send(int fd, const boost::json::object& message);

/// The pictures of an answer, left where they lie in the line they came in rather than copied
/// into the message: `texts` lie in memory that `line` holds.
struct PicturesInLine {
  std::shared_ptr<void> line;
  std::vector<TextInPlace> texts;
};

/// Parses a line as a message: none unless it holds exactly one JSON object. With `pictures`, as
/// receive() does, in a copy of the line that `pictures` then holds.
std::optional<boost::json::object> parseMessage(std::string_view line,
                                                PicturesInLine* pictures = nullptr);

/// Reads the next line from `fd` (taking what `pending` already holds first) and parses it.
/// None on end of stream, a read error, or when nothing more came before `deadline` (the line
/// is parsed as it arrives, so a line cut off there is dropped: it cannot be taken up again);
/// when the line is not a JSON object (the line is consumed all the same); and when the line
/// cannot be held: longer than `maxLine` bytes or refused memory (the line is then dropped and
/// no more of it read). With `pictures`, the pictures of an
/// answer stay in the line (see startJson): the message holds "" for each, and `pictures` says
/// where each lies.
std::optional<boost::json::object> receive(int fd, std::string& pending,
                                           Deadline deadline = std::nullopt,
                                           std::size_t maxLine = maxReceivedLine,
                                           PicturesInLine* pictures = nullptr);

}  // namespace vt
