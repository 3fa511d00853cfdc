// JSON as vt reads it: Boost.JSON with a nesting limit, after one pass over the escapes that it
// would read slowly or refuse; the texts of pictures may stay where they lie in the line.
#pragma once

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vt {

/// Deepest nesting the reader accepts; deeper input counts as not JSON.
inline constexpr std::size_t maxJsonDepth = 1024;

/// Rewrites, in place, the escapes of the `size` bytes at `text` that Boost.JSON reads slowly
/// or refuses, and gives the new size: "\/" becomes "/", and a \u escape of half a surrogate
/// pair, which no text can hold, becomes \uFFFD. A text reads the same after it, and anything
/// that was not JSON stays not JSON.
std::size_t rewriteEscapes(char* text, std::size_t size);

/// A JSON text read where it lies: its value, and the texts left in it.
struct JsonInPlace {
  boost::json::value value;
  std::vector<std::span<char>> kept;  // by number: see keptNumber()
};

/// Parses `text` (its escapes rewritten in place first), the values in `memory`, as Boost.JSON's
/// own parser does: the last of duplicate keys in the place of the first. With `keepData`, the
/// "data" text of each item of a "result"'s "content" that lies in `text` unescaped stays there,
/// listed in `kept`, and the value holds a mark in its place. None when the text is not JSON or
/// nests deeper than maxJsonDepth.
std::optional<JsonInPlace> parseJsonInPlace(std::span<char> text, bool keepData,
                                            boost::json::storage_ptr memory = {});

/// The number in `kept` of the text that `text` marks; none when it is no mark. No text of the
/// input can be one: a mark is not valid UTF-8.
std::optional<std::size_t> keptNumber(std::string_view text);

/// Parses one JSON text as parseJsonInPlace() does, from a copy, keeping no text in place: its
/// value, in `memory`.
std::optional<boost::json::value> parseJson(std::string_view text,
                                            boost::json::storage_ptr memory = {});

}  // namespace vt
