// Message lines: one compact JSON object per line, ended by exactly one line feed. Written
// whole; read whole, each into memory of its own.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "descriptors.h"
#include "result.h"

namespace vt {

/// Longest line we hold: a text in it could not be longer, and Boost.JSON holds none longer.
inline constexpr std::size_t maxReceivedLine = boost::json::string::max_size();

/// The message line for `message`: its compact JSON and one line feed.
std::string messageLine(const boost::json::object& message);

/// Writes `message` as one line to `fd`, whole (writeAll); a failure is not reported.
void send(int fd, const boost::json::object& message);

/// Takes the first complete line out of `pending`, searching for its line feed from `from`
/// (the bytes before it are known to hold none). None when no line feed is there yet.
std::optional<std::string> takeLine(std::string& pending, std::size_t from = 0);

/// A line as it was read, without its line feed: writable, so that a reader may rewrite it in
/// place, and held for as long as `memory` is.
struct Line {
  std::span<char> bytes;
  std::shared_ptr<void> memory;
};

/// The next line from `fd`, taken from `pending` first; the bytes read after it stay in
/// `pending`. A failure, the partial line dropped, on end of stream, a read error, when nothing
/// more came before `deadline` (errno ETIMEDOUT), and when the line cannot be held: longer than
/// `maxLine` bytes (EMSGSIZE), or than the memory it could get (ENOMEM); it is then not read on.
Result<Line> readLine(int fd, std::string& pending, Deadline deadline = std::nullopt,
                      std::size_t maxLine = maxReceivedLine);

}  // namespace vt
