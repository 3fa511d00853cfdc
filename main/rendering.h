// What an answer shows: the tool listing, the texts and pictures of a tool call's answer, or the
// answer as one JSON line. Values in, values out: nothing here writes or exits.
#pragma once

#include <boost/json/object.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vt {

/// The whole tool listing for the `tools/list` answer (none: no tools), with `me` in the usage
/// line.
std::string toolListing(std::string_view me, const std::optional<boost::json::object>& answer);

/// A picture to write to the picture path: the index of its item in the answer's content.
struct Picture {
  std::size_t item;
};

/// What an answer to a tool call shows: what to print (texts, each ending in its line feed)
/// and which pictures to write, in answer order; and the run's status.
struct Rendering {
  std::vector<std::variant<std::string, Picture>> output;
  int status = 0;
};

/// Renders the `tools/call` answer: each text item's text, each picture item (isPicture) as its
/// place, then the error's message.
Rendering renderAnswer(const boost::json::object& answer);

/// The line printed once a picture has been written to `path`.
std::string pictureSavedLine(std::string_view path);

/// What VT_OUTPUT=json prints for the answer to a `tools/call` (or, with `listing`, to
/// `tools/list`): one JSON line, `{"error":{...}}` when the answer has an error object, else its
/// `result` object as it came (`{}` when there is none); status 1 for an error or isError.
Rendering renderJsonAnswer(const boost::json::object& answer, bool listing);

}  // namespace vt
