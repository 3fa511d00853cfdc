// UTF-8 as vt writes it: every text it sends or prints is valid, with each bad sequence shown as
// one U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vt {

/// Length of the valid UTF-8 sequence at the start of `s` (not empty), or 0 when it is not one:
/// overlong forms, surrogates and code points past U+10FFFF are not valid.
std::size_t validUtf8Sequence(std::string_view s);

/// Appends the sequence at the start of `s` (not empty) to `out` when it is valid, else one
/// U+FFFD for the whole bad sequence; the count of bytes of `s` it stood for.
std::size_t appendUtf8Sequence(std::string& out, std::string_view s);

/// `bytes` with every sequence that is not valid UTF-8 replaced by U+FFFD.
std::string validUtf8(std::string_view bytes);

}  // namespace vt
