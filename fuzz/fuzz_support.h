// What the fuzz targets share: a way to compare messages, and a check that stops the run.
#pragma once

#include <boost/json/serialize.hpp>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base64.h"
#include "json_reader.h"
#include "message_lines.h"

namespace vt::fuzz {

/// A message as text, "none" for no message, so that two outcomes compare as strings.
inline std::string describe(const std::optional<boost::json::object>& message) {
  return message ? boost::json::serialize(*message) : "none";
}

/// An answer as text with each picture item's data as its decoded bytes ("undecodable" when it
/// does not decode), so that an answer read with its pictures in the line (`picturesInLine`)
/// compares with the same answer read with every text copied.
inline std::string describe(std::optional<Answer> answer, bool picturesInLine) {
  if (!answer) return "none";
  auto* result =
      answer->message.contains("result") ? answer->message["result"].if_object() : nullptr;
  auto* content =
      result != nullptr && result->contains("content") ? (*result)["content"].if_array() : nullptr;
  for (std::size_t i = 0; content != nullptr && i < content->size(); ++i) {
    auto* item = (*content)[i].if_object();
    if (item == nullptr || !isPicture(*item)) continue;
    std::optional<std::string> bytes;
    if (picturesInLine) {
      if (auto found = pictureBytes(*answer, i)) bytes = std::string(*found);
    } else if (item->contains("data") && (*item)["data"].is_string()) {
      bytes = decodeBase64(std::string_view((*item)["data"].get_string()));
    }
    (*item)["data"] = bytes ? encodeBase64(*bytes) + " decoded" : "undecodable";
  }
  return describe(answer->message);
}

/// The message a line holds when parsed whole, in one piece and without the reader's rewrites:
/// what the reader must give however the line arrives.
inline std::optional<Answer> wholeLine(std::string_view line) {
  auto value = parseJson(line);
  if (!value || !value->is_object()) return std::nullopt;
  return Answer{std::move(value->get_object()), {}, nullptr};
}

/// Stops the run (libFuzzer keeps the input) when `ok` is false.
inline void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace vt::fuzz
