// Strict base64 (RFC 4648, standard alphabet, "=" padding), decoded fast enough for pictures of
// tens of megabytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

/// `bytes` in strict base64, padded with "=".
std::string encodeBase64(std::string_view bytes);

/// How many bytes `text` decodes to, judged by its length and padding alone; none when the
/// length is not a multiple of four or the padding is malformed.
std::optional<std::size_t> base64DecodedSize(std::string_view text);

/// Decodes `text` into `out`, which must have room for base64DecodedSize(text) bytes and may be
/// `text` itself (the picture is then decoded in place). False when
/// `text` is not strict base64 (the contents of `out` are then unspecified). Bits left over in
/// the last character before the padding are ignored, whatever their value.
bool decodeBase64(std::string_view text, char* out);

/// How many base64 characters (the alphabet, not "=") `text` starts with, as far as a vector unit
/// finds them in whole steps: a count that is never too high and may be too low, 0 where the
/// processor has none to spare. For a reader that may skip such characters.
std::size_t base64Prefix(std::string_view text);

/// The bytes that strict base64 `text` stands for; none when it is not strict base64.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace vt
