#include "json.h"

#include <algorithm>
#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/memory_resource.hpp>
#include <boost/json/parser.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <vector>

#include "platform.h"

namespace vt {

namespace {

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
      std::size_t length = validUtf8Sequence(text);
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

std::size_t validUtf8Sequence(std::string_view s) {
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

std::string validUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t length = validUtf8Sequence(bytes);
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

namespace {

// Where the values the reader builds take their memory. Long texts (pictures) are mapped straight
// from the system on large pages: a fresh buffer of megabytes otherwise costs a page fault for
// every 4 KiB, and those faults, not the copy, dominate the reading of a picture. Boost.JSON asks
// for a memory_resource, so this one is a class.
class TextMemory final : public boost::container::pmr::memory_resource {
  static constexpr std::size_t longText = std::size_t{1} << 20;

  void* do_allocate(std::size_t size, std::size_t alignment) override {
    if (size < longText) return ::operator new(size, std::align_val_t(alignment));
    char* buffer = mapBuffer(size, true);
    if (buffer == nullptr) throw std::bad_alloc();
    return buffer;
  }
  void do_deallocate(void* buffer, std::size_t size, std::size_t alignment) override {
    if (size < longText)
      ::operator delete(buffer, std::align_val_t(alignment));
    else
      unmapBuffer(static_cast<char*>(buffer), size, true);
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

// One for the process, never destroyed: values that use it may live until the process ends.
boost::json::storage_ptr textMemory() {
  static auto* memory = new TextMemory;
  return boost::json::storage_ptr(memory);
}

// Builds the value as the reader goes, with the reader's own rules (the last of duplicate keys
// wins, in the place of the first). Unlike boost::json::parse, which gathers a text that arrives
// in pieces in a scratch buffer and then copies it into place, every text goes straight into its
// final string: a picture of tens of megabytes is copied once, and the bytes it came from can be
// let go as soon as they have been read.
struct TreeBuilder {
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();
  using error_code = boost::system::error_code;

  // Texts shorter than this grow as usual; a longer one gets room for the whole input at once.
  static constexpr std::size_t shortText = 65536;

  struct Open {
    boost::json::value container;
    boost::json::string key;
  };
  boost::json::storage_ptr memory = textMemory();
  std::vector<Open> open;
  boost::json::value root = boost::json::value(memory);
  boost::json::string text = boost::json::string(memory);  // the text or key being read
  std::size_t size = 0;                                    // no text of the input can be longer

  // Every container and text shares `memory`, so that values move into place and are never
  // copied from one resource to another.
  void add(boost::json::value&& value) {
    if (open.empty()) {
      root = std::move(value);
    } else if (auto* array = open.back().container.if_array()) {
      array->push_back(std::move(value));
    } else {
      open.back().container.get_object().insert_or_assign(open.back().key, std::move(value));
    }
  }
  void append(std::string_view part) {
    std::size_t needed = text.size() + part.size();
    // A long text is most likely a picture: make room for the longest it can be at once rather
    // than doubling, which would copy it again and again.
    if (needed > text.capacity() && needed > shortText)
      text.reserve(std::min(std::max(needed, size), boost::json::string::max_size()));
    text.append(part);
  }
  // A text that came out much shorter than the room made for it gives the rest back, so that
  // input of many long texts never holds room for many inputs.
  boost::json::string takeText() {
    if (text.capacity() - text.size() > std::max(shortText, text.size() / 8)) text.shrink_to_fit();
    boost::json::string done = std::move(text);
    text = boost::json::string(memory);
    return done;
  }
  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) {
    open.push_back({boost::json::object(memory), boost::json::string(memory)});
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    boost::json::value done = std::move(open.back().container);
    open.pop_back();
    add(std::move(done));
    return true;
  }
  bool on_array_begin(error_code&) {
    open.push_back({boost::json::array(memory), boost::json::string(memory)});
    return true;
  }
  bool on_array_end(std::size_t n, error_code& error) { return on_object_end(n, error); }
  bool on_key_part(std::string_view part, std::size_t, error_code&) {
    append(part);
    return true;
  }
  bool on_key(std::string_view part, std::size_t, error_code&) {
    append(part);
    open.back().key = takeText();
    return true;
  }
  bool on_string_part(std::string_view part, std::size_t, error_code&) {
    append(part);
    return true;
  }
  bool on_string(std::string_view part, std::size_t, error_code&) {
    append(part);
    add(boost::json::value(takeText()));
    return true;
  }
  bool on_number_part(std::string_view, error_code&) { return true; }
  bool on_int64(std::int64_t number, std::string_view, error_code&) {
    add(number);
    return true;
  }
  bool on_uint64(std::uint64_t number, std::string_view, error_code&) {
    add(number);
    return true;
  }
  bool on_double(double number, std::string_view, error_code&) {
    add(number);
    return true;
  }
  bool on_bool(bool value, error_code&) {
    add(value);
    return true;
  }
  bool on_null(error_code&) {
    add(nullptr);
    return true;
  }
  bool on_comment_part(std::string_view, error_code&) { return true; }
  bool on_comment(std::string_view, error_code&) { return true; }
};

boost::json::parse_options readerOptions() {
  boost::json::parse_options options;
  options.max_depth = maxJsonDepth;
  return options;
}

}  // namespace

struct JsonReading {
  boost::json::basic_parser<TreeBuilder> parser{readerOptions()};
  bool failed = false;
};

JsonReader startJson(std::size_t size) {
  JsonReader reading(new JsonReading, [](JsonReading* done) { delete done; });
  reading->parser.handler().size = size;
  return reading;
}

// Memory refused, or a text longer than Boost.JSON can hold, ends the reading: the input then
// counts as not JSON rather than ending the process.
bool readJsonPiece(JsonReading& reading, std::string_view piece) {
  if (reading.failed || piece.empty()) return !reading.failed;
  try {
    boost::system::error_code error;
    std::size_t used = reading.parser.write_some(true, piece.data(), piece.size(), error);
    reading.failed = error || used != piece.size();
  } catch (const std::exception&) {
    reading.failed = true;
  }
  return !reading.failed;
}

std::optional<boost::json::value> endJson(JsonReading& reading) {
  if (reading.failed) return std::nullopt;
  try {
    boost::system::error_code error;
    reading.parser.write_some(false, nullptr, 0, error);
    if (error || !reading.parser.done()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::move(reading.parser.handler().root);
}

std::optional<boost::json::value> parseJson(std::string_view text) {
  JsonReader reading = startJson(text.size());
  if (!readJsonPiece(*reading, text)) return std::nullopt;
  return endJson(*reading);
}

}  // namespace vt
