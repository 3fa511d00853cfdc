// JSON as the app and vt speak it: valid UTF-8, a compact writer, and one reader that takes a
// text whole or in pieces, with a nesting limit and "the last of duplicate keys wins".
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

/// Deepest nesting the reader accepts; deeper input counts as not JSON.
inline constexpr std::size_t maxJsonDepth = 1024;

/// Length of the valid UTF-8 sequence at the start of `s` (not empty), or 0 when it is not one:
/// overlong forms, surrogates and code points past U+10FFFF are not valid.
std::size_t validUtf8Sequence(std::string_view s);

/// `bytes` with every sequence that is not valid UTF-8 replaced by U+FFFD.
std::string validUtf8(std::string_view bytes);

/// Appends `value` to `out` as compact JSON. Texts come out as valid UTF-8 with every control
/// character escaped; whole numbers up to 2^53 as plain integers; other numbers in their
/// shortest round-trip form; a number that is not finite (it has no JSON form) as null.
void appendJson(std::string& out, const boost::json::value& value);

/// A JSON text being read piece by piece.
struct JsonReading;
using JsonReader = std::unique_ptr<JsonReading, void (*)(JsonReading*)>;

/// Starts reading one JSON text of at most `size` bytes (the size sets how much room a long
/// text gets at once, so that a picture of megabytes is copied once, straight into place).
JsonReader startJson(std::size_t size);

/// Reads the next piece; false once the text can no longer be JSON or cannot be held. The
/// piece may be let go as soon as this returns.
bool readJsonPiece(JsonReading& reading, std::string_view piece);

/// The value once every piece has been read; none when the pieces were not one JSON text.
std::optional<boost::json::value> endJson(JsonReading& reading);

/// Parses one JSON text; none when it is not JSON (or nests deeper than maxJsonDepth).
std::optional<boost::json::value> parseJson(std::string_view text);

}  // namespace vt
