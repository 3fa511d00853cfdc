// JSON as vt reads it: one reader that takes a text whole or in pieces, with a nesting limit and
// "the last of duplicate keys wins". Texts that lie whole in the input may be left there rather
// than copied into the value, as a caller's rule says.
#pragma once

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "text_memory.h"

namespace vt {

/// Deepest nesting the reader accepts; deeper input counts as not JSON.
inline constexpr std::size_t maxJsonDepth = 1024;

/// A JSON text being read piece by piece.
struct JsonReading;
using JsonReader = std::unique_ptr<JsonReading, void (*)(JsonReading*)>;

/// One step on the way from the top of the value to a text in it: the key of an object's member,
/// or the index of an array's element.
struct JsonStep {
  std::string_view key;
  std::size_t index = 0;
  bool inArray = false;
};

/// Asked when a text that lies in the input begins, with the way to it: the tag to leave it in
/// place with, or none to copy it into the value as usual.
using InPlaceRule = std::optional<std::size_t> (*)(std::span<const JsonStep> path);

/// A text left where it lies in the input: the value holds "" in its place.
struct TextInPlace {
  std::size_t tag;
  std::span<char> text;
};

/// Starts reading one JSON text of at most `size` bytes (the size sets how much capacity a long
/// text gets at once, so that a text of megabytes is copied once, straight into place; 0 when
/// it is not known). The values take their memory from `memory`.
///
/// With a `rule`, a text that lies whole in `input` (the writable memory that every piece will
/// lie in), with no escape, is left there when the rule gives it a tag; endJson lists where each
/// lies. Only the last of duplicate keys counts, as in the value.
JsonReader startJson(std::size_t size, std::span<char> input = {}, InPlaceRule rule = nullptr,
                     boost::json::storage_ptr memory = textMemory());

/// Reads the next piece; false once the text can no longer be JSON or cannot be held. The
/// piece may be let go as soon as this returns, but for the texts left in place.
bool readJsonPiece(JsonReading& reading, std::string_view piece);

/// The first byte of the input that a text left in place may still need (null when none is):
/// the input before it may be let go once it has been read.
const char* firstTextInPlace(const JsonReading& reading);

/// The value once every piece has been read; none when the pieces were not one JSON text.
/// `inPlace` receives the texts left in the input, in the order they were read.
std::optional<boost::json::value> endJson(JsonReading& reading,
                                          std::vector<TextInPlace>* inPlace = nullptr);

/// Parses one JSON text, its values in `memory`; none when it is not
/// JSON (or nests deeper than maxJsonDepth), or when the memory refuses.
std::optional<boost::json::value> parseJson(std::string_view text,
                                            boost::json::storage_ptr memory = textMemory());

}  // namespace vt
