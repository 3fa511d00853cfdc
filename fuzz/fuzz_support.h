// What the fuzz targets share: a way to compare messages, and a check that stops the run.
#pragma once

#include <boost/json/serialize.hpp>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "json_reader.h"
#include "message_lines.h"

namespace vt::fuzz {

/// A message as text, "none" for no message, so that two outcomes compare as strings.
inline std::string describe(const std::optional<boost::json::object>& message) {
  return message ? boost::json::serialize(*message) : "none";
}

/// The message with the pictures that the reader left in the line put back where they belong,
/// as text: what it must equal is the message read with them copied.
inline std::string describe(std::optional<boost::json::object> message,
                            const PicturesInLine& pictures) {
  if (message)
    for (const auto& left : pictures.texts)
      message->at("result").at("content").at(left.item).as_object()["data"] =
          std::string_view(left.text.data(), left.text.size());
  return describe(message);
}

/// The message a line holds when parsed whole, in one piece and without the reader's rewrites:
/// what the reader must give however the line arrives.
inline std::optional<boost::json::object> wholeLine(std::string_view line) {
  auto value = parseJson(line);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(value->get_object());
}

/// Stops the run (libFuzzer keeps the input) when `ok` is false.
inline void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace vt::fuzz
