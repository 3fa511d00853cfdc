// Escaped slashes ("\/") in a long line, rewritten as plain ones before the line is parsed. Both
// mean the same inside a JSON text, and outside a text neither a backslash nor a "/" is JSON, so
// the line reads the same; but a writer that escapes every "/" (a stock macOS writer does) would
// otherwise keep the reader on its slow path for escaped texts, byte by byte, for a whole picture.
#pragma once

#include <cstddef>
#include <string_view>

namespace vt {

/// What the rewrite carries from one piece of a line to the next.
struct SlashState {
  bool escaping = false;  // the last byte seen is a backslash that escapes the next one
  bool held = false;      // that backslash ended the previous piece and was held back
};

/// Rewrites the piece `data`/`size` in place and gives what to read of it. When `heldBackslash`
/// comes back true, a backslash held back from the previous piece must be read first. After the
/// last piece, a backslash still held (`state.held`) must be read too.
std::string_view unescapeSlashes(char* data, std::size_t size, SlashState& state,
                                 bool& heldBackslash);

}  // namespace vt
