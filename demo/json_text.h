// JSON texts as a client wrote them: a member's own text in a message line, so that an id comes
// back exactly as it came (2^64, 1.0, -0 and "\u0061" included), and whether two ids are one.
#pragma once

#include <optional>
#include <string_view>

namespace vt {

/// The text of member `key` of the JSON object `text`, as it is written there (the last one,
/// when the key comes more than once, as the reader takes it); keys compared once unescaped.
/// None when there is no such member, or `text` is no well-formed object.
std::optional<std::string_view> memberText(std::string_view text, std::string_view key);

/// Whether the JSON texts `a` and `b` name the same request id: numbers written the same, or
/// texts equal once unescaped.
bool sameId(std::string_view a, std::string_view b);

}  // namespace vt
