// JSON as vt reads it: Boost.JSON with a nesting limit, after one pass over the escapes that it
// would read slowly or refuse.
#pragma once

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vt {

/// Deepest nesting the reader accepts; deeper input counts as not JSON.
inline constexpr std::size_t maxJsonDepth = 1024;

/// Rewrites, in place, the escapes of the `size` bytes at `text` that Boost.JSON reads slowly
/// or refuses, and gives the new size: "\/" becomes "/", and a \u escape of half a surrogate
/// pair, which no text can hold, becomes \uFFFD. A text reads the same after it, and anything
/// that was not JSON stays not JSON.
std::size_t rewriteEscapes(char* text, std::size_t size);

/// Parses one JSON text, its escapes rewritten first, with Boost.JSON's own rules (the last of
/// duplicate keys in the place of the first); its values, and the parse's own stack, in
/// `memory`. None when it is not JSON or nests deeper than maxJsonDepth.
std::optional<boost::json::value> parseJson(std::string_view text,
                                            const boost::json::storage_ptr& memory = {});

}  // namespace vt
