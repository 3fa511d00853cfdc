#include "json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "utf8.h"

namespace vt {

namespace {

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
      text.remove_prefix(appendUtf8Sequence(out, text));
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
  if (std::trunc(number) == number && std::fabs(number) <= exactLimit) {
    auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<long long>(number));
    out.append(buffer.data(), result.ptr);
    return;
  }
  // The shortest form that reads back to the same value. snprintf and strtod rather than
  // std::to_chars(double), which would make vt load libm at every start for this one use.
  int length = 0;
  for (int precision = 1; precision <= 17; ++precision) {
    length = std::snprintf(buffer.data(), buffer.size(), "%.*g", precision, number);
    if (std::strtod(buffer.data(), nullptr) == number) break;
  }
  out.append(buffer.data(), static_cast<std::size_t>(length));
}

template <typename Integer>
void appendInteger(std::string& out, Integer number) {
  std::array<char, 24> buffer;
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
  out.append(buffer.data(), result.ptr);
}

}  // namespace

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

}  // namespace vt
