#include "json_text.h"

#include <cstddef>

#include "json_reader.h"

namespace vt {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::size_t skipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && isBlank(text[at])) ++at;
  return at;
}

// The end of the text that starts with the quote at `at`; npos when it does not end.
std::size_t endOfText(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i + 1;
  }
  return std::string_view::npos;
}

// The end of the value that starts at `at`: a text, an object or array with all it holds, or a
// number or literal up to the first character that ends one; npos when it does not end.
std::size_t endOfValue(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::string_view::npos;
  if (text[at] == '"') return endOfText(text, at);
  if (text[at] != '{' && text[at] != '[') {
    std::size_t end = at;
    while (end < text.size() && !isBlank(text[end]) && text[end] != ',' && text[end] != '}' &&
           text[end] != ']')
      ++end;
    return end > at ? end : std::string_view::npos;
  }
  std::size_t depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      i = endOfText(text, i);
      if (i == std::string_view::npos) return i;
      --i;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Whether the quoted key `written` is `key`; one with escapes is read first.
bool isKey(std::string_view written, std::string_view key) {
  std::string_view inner = written.substr(1, written.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner == key;
  auto read = parseJson(written);
  return read && read->is_string() && read->get_string() == key;
}

}  // namespace

std::optional<std::string_view> memberText(std::string_view text, std::string_view key) {
  std::size_t at = skipBlanks(text, 0);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  std::optional<std::string_view> found;
  at = skipBlanks(text, at + 1);
  if (at < text.size() && text[at] == '}') return std::nullopt;
  for (;;) {
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    std::size_t keyEnd = endOfText(text, at);
    if (keyEnd == std::string_view::npos) return std::nullopt;
    std::string_view written = text.substr(at, keyEnd - at);
    at = skipBlanks(text, keyEnd);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    at = skipBlanks(text, at + 1);
    std::size_t valueEnd = endOfValue(text, at);
    if (valueEnd == std::string_view::npos) return std::nullopt;
    if (isKey(written, key)) found = text.substr(at, valueEnd - at);
    at = skipBlanks(text, valueEnd);
    if (at < text.size() && text[at] == ',') {
      at = skipBlanks(text, at + 1);
      continue;
    }
    return at < text.size() && text[at] == '}' ? found : std::nullopt;
  }
}

bool sameId(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // A number's written form is the id (no double holds 2^64 + 1 exactly); a text is its value.
  auto first = parseJson(a), second = parseJson(b);
  return first && second && first->is_string() && second->is_string() && *first == *second;
}

}  // namespace vt
