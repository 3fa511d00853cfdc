#include "message_lines.h"

#include <unistd.h>

#include <array>
#include <boost/json/parse.hpp>
#include <boost/json/parser.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vt {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one
// (overlong forms, surrogates and code points past U+10FFFF are not valid).
std::size_t validSequence(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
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
  if (s.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the maximal prefix of an invalid sequence, so that one bad sequence becomes one
// U+FFFD (the substitution practice of Unicode's chapter 3).
std::size_t invalidPrefix(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(0);
  std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xC2 && lead <= 0xDF ? 2
                                                      : 1;
  std::size_t i = 1;
  for (; i < length && i < s.size(); ++i) {
    unsigned char low = 0x80, high = 0xBF;
    if (i == 1 && lead == 0xE0) low = 0xA0;
    if (i == 1 && lead == 0xED) high = 0x9F;
    if (i == 1 && lead == 0xF0) low = 0x90;
    if (i == 1 && lead == 0xF4) high = 0x8F;
    if (byte(i) < low || byte(i) > high) break;
  }
  return i;
}

void appendString(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  while (!text.empty()) {
    // Copy runs of plain bytes in one go; large pictures are mostly such runs.
    std::size_t run = 0;
    while (run < text.size()) {
      auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(text.data(), run);
    text.remove_prefix(run);
    if (text.empty()) break;
    auto c = static_cast<unsigned char>(text[0]);
    if (c >= 0x80) {
      std::size_t length = validSequence(text);
      if (length == 0) {
        out += replacement;
        text.remove_prefix(invalidPrefix(text));
      } else {
        out.append(text.data(), length);
        text.remove_prefix(length);
      }
      continue;
    }
    text.remove_prefix(1);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out += '"';
}

void appendDouble(std::string& out, double number) {
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  if (number == 0 && std::signbit(number)) {
    // "-0" reads back as the integer 0 in many parsers; "-0.0" keeps the sign.
    out += "-0.0";
    return;
  }
  std::array<char, 32> buffer;
  constexpr double exactLimit = 9007199254740992.0;  // 2^53
  std::to_chars_result result;
  if (std::trunc(number) == number && std::fabs(number) <= exactLimit)
    result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<long long>(number));
  else
    result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
  out.append(buffer.data(), result.ptr);
}

template <typename Integer>
void appendInteger(std::string& out, Integer number) {
  std::array<char, 24> buffer;
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
  out.append(buffer.data(), result.ptr);
}

}  // namespace

std::string validUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t length = validSequence(bytes);
    if (length == 0) {
      out += replacement;
      bytes.remove_prefix(invalidPrefix(bytes));
    } else {
      out.append(bytes.data(), length);
      bytes.remove_prefix(length);
    }
  }
  return out;
}

// Our own writer rather than boost::json::serialize: that one spells every double with an
// exponent ("3E0") and passes invalid UTF-8 through unchanged.
void appendJson(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      out += "null";
      break;
    case boost::json::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::int64:
      appendInteger(out, value.get_int64());
      break;
    case boost::json::kind::uint64:
      appendInteger(out, value.get_uint64());
      break;
    case boost::json::kind::double_:
      appendDouble(out, value.get_double());
      break;
    case boost::json::kind::string:
      appendString(out, value.get_string());
      break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value.get_array()) {
        if (!first) out += ',';
        first = false;
        appendJson(out, element);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& member : value.get_object()) {
        if (!first) out += ',';
        first = false;
        appendString(out, member.key());
        out += ':';
        appendJson(out, member.value());
      }
      out += '}';
      break;
    }
  }
}

std::string messageLine(const boost::json::object& message) {
  std::string line;
  appendJson(line, boost::json::value(message));
  line += '\n';
  return line;
}

std::optional<boost::json::value> parseJson(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = maxJsonDepth;
  boost::system::error_code error;
  boost::json::value value = boost::json::parse(text, error, {}, options);
  if (error) return std::nullopt;
  return value;
}

std::optional<boost::json::object> parseMessage(std::string_view line) {
  auto value = parseJson(line);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(value->get_object());
}

std::optional<std::string> takeLine(std::string& pending, std::size_t from) {
  if (from >= pending.size()) return std::nullopt;
  const void* found = std::memchr(pending.data() + from, '\n', pending.size() - from);
  if (found == nullptr) return std::nullopt;
  auto end = static_cast<std::size_t>(static_cast<const char*>(found) - pending.data());
  std::string line = pending.substr(0, end);
  pending.erase(0, end + 1);
  return line;
}

void send(int fd, const boost::json::object& message) {
  std::string line = messageLine(message);
  [[maybe_unused]] ssize_t ignored = ::write(fd, line.data(), line.size());
}

std::optional<boost::json::object> receive(int fd, std::string& pending) {
  constexpr std::size_t chunk = 65536;
  std::size_t searched = 0;
  for (;;) {
    if (auto line = takeLine(pending, searched)) return parseMessage(*line);
    searched = pending.size();
    // Read straight into the tail of the pending bytes: a large answer is copied once.
    pending.resize(searched + chunk);
    ssize_t n;
    do {
      n = ::read(fd, pending.data() + searched, chunk);
    } while (n < 0 && errno == EINTR);
    pending.resize(searched + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n <= 0) return std::nullopt;
  }
}

}  // namespace vt
