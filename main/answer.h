// The app's answers: the message a line holds, which items of its result are pictures, and
// their bytes, decoded in the line they came in.
#pragma once

#include <boost/json/object.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "descriptors.h"
#include "message_lines.h"
#include "result.h"

namespace vt {

/// True when a content item is a picture: its "type" is "image".
bool isPicture(const boost::json::object& item);

/// The decoded bytes of a picture, by the index of its item in the answer's content.
struct PictureBytes {
  std::size_t item;
  std::string_view bytes;
};

/// A message of the app's, and the pictures of its result's content, which lie in `line` (or,
/// for a picture whose text had escapes, in the message). `line` holds nothing when no text of
/// the message was left in it.
struct Answer {
  boost::json::object message;
  std::vector<PictureBytes> pictures;  // in item order, only those that decode
  Line line;
};

/// The message in `line`, which is rewritten in place as it is read: none unless the line holds
/// one JSON object. With `decodePictures`, the text of each picture that lies unescaped in the
/// line stays there, the message holding "" in its place, and every picture is decoded where
/// it lies; without, every text is in the message as it came.
std::optional<Answer> parseAnswer(Line line, bool decodePictures);

/// `line` read as parseAnswer() reads it, from a copy of its own.
std::optional<Answer> parseAnswer(std::string_view line, bool decodePictures = true);

/// The next line from `fd` (readLine) as parseAnswer() reads it; readLine's failure when no
/// line came, or one that says the line holds no message.
Result<Answer> receiveAnswer(int fd, std::string& pending, Deadline deadline, bool decodePictures);

/// The next message from `fd`, every text in it as it came; none as for receiveAnswer().
std::optional<boost::json::object> receive(int fd, std::string& pending,
                                           Deadline deadline = std::nullopt);

/// The message that `line` holds; none unless it is one JSON object.
std::optional<boost::json::object> parseMessage(std::string_view line);

/// The decoded bytes of the picture of content item `item`; none when that item is not a
/// picture whose "data" is strict base64.
std::optional<std::string_view> pictureBytes(const Answer& answer, std::size_t item);

}  // namespace vt
