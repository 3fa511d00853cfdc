#include "terminal_text.h"

#include "utf8.h"

namespace vt {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, std::string_view prefix, unsigned char byte) {
  out += prefix;
  out += hexDigits[byte >> 4];
  out += hexDigits[byte & 15];
}

bool isC1(std::string_view s) {
  return s.size() >= 2 && static_cast<unsigned char>(s[0]) == 0xC2 &&
         static_cast<unsigned char>(s[1]) < 0xA0 && static_cast<unsigned char>(s[1]) >= 0x80;
}

// The code point of the valid sequence at the start of `s`, `length` bytes long.
char32_t codePoint(std::string_view s, std::size_t length) {
  auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i]));
  };
  if (length == 1) return byte(0);
  if (length == 2) return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
  if (length == 3) return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
  return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
}

// Characters that show nothing of themselves yet change what the text around them looks like:
// the bidirectional controls, which can make "exe.txt" read as "txt.exe" or reorder a message,
// and the invisible ones, which split or join words unseen, or (the line and paragraph
// separators) break a line on some terminals and not on others.
bool isHiddenFormat(char32_t c) {
  return c == 0x061C || (c >= 0x200B && c <= 0x200F && c != 0x200C) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

void appendC0(std::string& out, unsigned char c) {
  switch (c) {
    case 0x1B:
      out += "\\e";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\a':
      out += "\\a";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\v':
      out += "\\v";
      break;
    case '\0':
      out += "\\0";
      break;
    default:
      appendHex(out, "\\x", c);
  }
}

}  // namespace

std::string terminalText(std::string_view text, bool terminal) {
  if (!terminal) return std::string(text);
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto c = static_cast<unsigned char>(text[0]);
    if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) {
      out += text[0];
      text.remove_prefix(1);
    } else if (c < 0x20) {
      appendC0(out, c);
      text.remove_prefix(1);
    } else if (c == 0x7F) {
      out += "\\u007f";
      text.remove_prefix(1);
    } else if (isC1(text)) {
      appendHex(out, "\\u00", static_cast<unsigned char>(text[1]));
      text.remove_prefix(2);
    } else if (std::size_t length = validUtf8Sequence(text)) {
      char32_t character = codePoint(text, length);
      if (isHiddenFormat(character)) {
        // Written the JSON way, as DEL and C1 are.
        appendHex(out, "\\u", static_cast<unsigned char>(character >> 8));
        appendHex(out, "", static_cast<unsigned char>(character & 0xFF));
      } else {
        out.append(text.substr(0, length));
      }
      text.remove_prefix(length);
    } else {
      // A terminal in an 8-bit mode would take 0x80..0x9F alone as C1.
      appendHex(out, "\\x", c);
      text.remove_prefix(1);
    }
  }
  return out;
}

std::string echoedWord(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (char c : word) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

bool hasControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F || isC1(text.substr(i))) return true;
  }
  return false;
}

}  // namespace vt
