#include "terminal_text.h"

namespace vt {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, std::string_view prefix, unsigned char byte) {
  out += prefix;
  out += hexDigits[byte >> 4];
  out += hexDigits[byte & 15];
}

// Length of the UTF-8 sequence at the start of `s`, or 0 when it is not a valid one.
std::size_t sequenceLength(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(0);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead < 0x80) {
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

bool isC1(std::string_view s) {
  return s.size() >= 2 && static_cast<unsigned char>(s[0]) == 0xC2 &&
         static_cast<unsigned char>(s[1]) < 0xA0 && static_cast<unsigned char>(s[1]) >= 0x80;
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
    } else if (std::size_t length = sequenceLength(text)) {
      out.append(text.substr(0, length));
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
