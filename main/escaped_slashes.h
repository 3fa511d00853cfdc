// Escaped slashes ("\/") in a long line, rewritten as plain ones before the line is parsed. Both
// mean the same inside a JSON text, and outside a text neither a backslash nor a "/" is JSON, so
// the line reads the same; but a writer that escapes every "/" (a stock macOS writer does) would
// otherwise keep the reader on its slow path for escaped texts, byte by byte, for a whole picture.
#pragma once

#include <cstddef>

namespace vt {

/// Moves the bytes [`from`, `end`) of `data` down to `to` (at most `from`), each "\/" rewritten as
/// "/", and gives where what has been written ends. The line may come in pieces, each rewritten
/// as it arrives, right after the last: `escaping` carries a backslash that ended the previous
/// piece (it lies just before `to`) and escapes the first byte of this one. While it is true,
/// that backslash may yet become a "/", so nothing should read it.
std::size_t unescapeSlashes(char* data, std::size_t to, std::size_t from, std::size_t end,
                            bool& escaping);

}  // namespace vt
