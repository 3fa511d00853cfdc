// Message lines: one compact JSON object per line, ended by exactly one line feed; and the
// answers that come in them, whose pictures stay in the line they came in.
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

/// Parses a line as a message: none unless it holds exactly one JSON object.
std::optional<boost::json::object> parseMessage(std::string_view line);

/// Reads the next line from `fd` (taking what `pending` already holds first) and parses it.
/// None on end of stream, a read error, or when nothing more came before `deadline` (the line
/// is parsed as it arrives, so a line cut off there is dropped: it cannot be taken up again);
/// when the line is not a JSON object (the line is consumed all the same); and when the line
/// cannot be held: longer than `maxLine` bytes or refused memory (the line is then dropped and
/// no more of it read).
std::optional<boost::json::object> receive(int fd, std::string& pending,
                                           Deadline deadline = std::nullopt,
                                           std::size_t maxLine = maxReceivedLine);

/// True when a content item is a picture: its "type" is "image".
bool isPicture(const boost::json::object& item);

/// The decoded bytes of a picture, by the index of its item in the answer's content.
struct PictureBytes {
  std::size_t item;
  std::string_view bytes;
};

/// An answer of the app's. Its pictures are decoded where they lie, in the line they came in
/// (which `line` holds) or in the message: the message holds "" for a picture left in the line.
struct Answer {
  boost::json::object message;
  std::vector<PictureBytes> pictures;  // in item order, only those that decode
  std::shared_ptr<void> line;
};

/// The next message, read as receive() reads it, as an answer: with `picturesInLine`, its
/// pictures stay in the line and are decoded there; without, every text stays in the message as
/// it came.
std::optional<Answer> receiveAnswer(int fd, std::string& pending, Deadline deadline,
                                    bool picturesInLine);

/// Parses a whole line as receiveAnswer() does, its pictures left in a copy of the line.
std::optional<Answer> parseAnswer(std::string_view line);

/// The decoded bytes of the picture of content item `item`; none when that item is not a
/// picture whose "data" is strict base64.
std::optional<std::string_view> pictureBytes(const Answer& answer, std::size_t item);

}  // namespace vt
