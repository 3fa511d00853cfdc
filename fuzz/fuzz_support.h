// What the fuzz targets share: a way to compare messages, and a check that stops the run.
#pragma once

#include <boost/json/serialize.hpp>
#include <cstdlib>
#include <optional>
#include <string>

namespace vt::fuzz {

/// A message as text, "none" for no message, so that two outcomes compare as strings.
inline std::string describe(const std::optional<boost::json::object>& message) {
  return message ? boost::json::serialize(*message) : "none";
}

/// Stops the run (libFuzzer keeps the input) when `ok` is false.
inline void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace vt::fuzz
