// JSON as vt reads it: one reader that takes a text whole or in pieces, with a nesting limit and
// "the last of duplicate keys wins"; a text may also be read within a memory budget.
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vt {

/// Deepest nesting the reader accepts; deeper input counts as not JSON.
inline constexpr std::size_t maxJsonDepth = 1024;

/// A JSON text being read piece by piece.
struct JsonReading;
using JsonReader = std::unique_ptr<JsonReading, void (*)(JsonReading*)>;

/// A picture's text that the reader left where it lies in its input instead of copying it into
/// the value: the "data" of item `item` of the answer's result.content.
struct TextInPlace {
  std::size_t item;
  std::span<char> text;
};

/// Starts reading one JSON text of at most `size` bytes (the size sets how much room a long
/// text gets at once, so that a picture of megabytes is copied once, straight into place).
///
/// With `input`, the writable memory that every piece will lie in, a picture's text (the
/// "data" of an image item of result.content) that lies in it whole, with no escape, is not
/// copied: the value holds "" in its place, and endJson lists where it lies. Only the last of
/// duplicate keys counts, as in the value; a text in an item that is not an image is copied
/// into the value as usual. endJson lists them in item order.
JsonReader startJson(std::size_t size, std::span<char> input = {});

/// Reads the next piece; false once the text can no longer be JSON or cannot be held. The
/// piece may be let go as soon as this returns.
bool readJsonPiece(JsonReading& reading, std::string_view piece);

/// The first byte of the input that a text left in place may still need (null when none is):
/// the input before it may be let go once it has been read.
const char* firstKeptByte(const JsonReading& reading);

/// How many of the first bytes of `piece` (the next piece to be read) continue a picture's text
/// that is being left in place, as plain base64 characters; they are counted into that text, and
/// only the rest of the piece is then read. No such byte can end or escape a JSON text, so the
/// reading is the same, without the parser's scan of them. 0 when the reading is not inside
/// such a text, or the piece does not follow it in the input.
std::size_t skipPictureText(JsonReading& reading, std::string_view piece);

/// The value once every piece has been read; none when the pieces were not one JSON text.
/// `inPlace` receives the texts left in the input (see startJson).
std::optional<boost::json::value> endJson(JsonReading& reading,
                                          std::vector<TextInPlace>* inPlace = nullptr);

/// Parses one JSON text; none when it is not JSON (or nests deeper than maxJsonDepth).
std::optional<boost::json::value> parseJson(std::string_view text);

/// A JSON text read within a budget: its value, or none and whether the budget was the reason.
struct BudgetedJson {
  std::optional<boost::json::value> value;
  bool overBudget = false;  // the values would take more than the budget (the text may be JSON)
};

/// Parses one JSON text as parseJson does, with at most `budget` bytes of memory for the values
/// while it reads (the value given is then copied into the reader's usual memory); past the
/// budget, no value and overBudget.
BudgetedJson parseJsonWithin(std::string_view text, std::size_t budget);

}  // namespace vt
