// What the fuzz targets share: a way to compare messages, and a check that stops the run.
#pragma once

#include <boost/json/serialize.hpp>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "json_reader.h"

namespace vt::fuzz {

/// A message as text, "none" for no message, so that two outcomes compare as strings.
inline std::string describe(const std::optional<boost::json::object>& message) {
  return message ? boost::json::serialize(*message) : "none";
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
