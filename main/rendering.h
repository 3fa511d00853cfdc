// What an answer shows: the tool listing, the texts and pictures of a tool call's answer, or the
// answer as one JSON line. Values in, values out: nothing here writes or exits.
#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "message_lines.h"

namespace vt {

/// The whole tool listing for the `tools/list` answer (none: no tools), with `me` in the usage
/// line.
std::string toolListing(std::string_view me, const std::optional<boost::json::object>& answer);

/// A decoded picture to write to the picture path: a view into the answer it came in.
struct Picture {
  std::string_view bytes;
};

/// What an answer to a tool call shows: what to print (texts, each ending in its line feed)
/// and which pictures to write, in answer order; and the run's status.
struct Rendering {
  std::vector<std::variant<std::string, Picture>> output;
  int status = 0;
};

/// Renders the `tools/call` answer. Pictures are decoded in place, into the answer's own texts
/// or, for those that `pictures` holds, into the line they came in; the rendering's pictures
/// live as long as `answer` and `pictures`.
Rendering renderAnswer(boost::json::object& answer, PicturesInLine* pictures = nullptr);

/// The line printed once a picture has been written to `path`.
std::string pictureSavedLine(std::string_view path);

/// What VT_OUTPUT=json prints for the answer to a `tools/call` (or, with `listing`, to
/// `tools/list`): one JSON line, `{"error":{...}}` when the answer has an error object, else its
/// `result` object as it came (`{}` when there is none); status 1 for an error or isError.
Rendering renderJsonAnswer(const boost::json::object& answer, bool listing);

}  // namespace vt
