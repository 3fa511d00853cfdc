#include "message_lines.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/parser.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "large_pages.h"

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

boost::json::parse_options readerOptions() {
  boost::json::parse_options options;
  options.max_depth = maxJsonDepth;
  return options;
}

std::optional<boost::json::value> parseJson(std::string_view text) {
  boost::system::error_code error;
  boost::json::value value = boost::json::parse(text, error, {}, readerOptions());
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
  std::size_t rest = pending.size() - end - 1;
  if (rest < end) {
    // Copy the smaller part: a long line keeps the buffer it arrived in.
    std::string line = std::move(pending);
    pending.assign(line, end + 1, rest);
    line.resize(end);
    return line;
  }
  std::string line = pending.substr(0, end);
  pending.erase(0, end + 1);
  return line;
}

namespace {

constexpr std::size_t readSize = 65536;

// Builds the message as the reader goes, with the reader's own rules (the last of duplicate keys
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

  struct Open {
    boost::json::value container;
    boost::json::string key;
  };
  std::vector<Open> open;
  boost::json::value root;
  boost::json::string text;  // the text or key being read
  std::size_t lineSize = 0;  // no text of the line can be longer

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
    if (needed > text.capacity() && needed > readSize) {
      text.reserve(std::max(needed, lineSize));
      adviseLargePages(text.data() + text.size(), text.capacity() - text.size());
    }
    text.append(part);
  }
  // A text that came out much shorter than the room made for it gives the rest back, so that a
  // line of many long texts never holds room for many lines. (A picture whose "/" were escaped
  // comes out a little shorter than its line: not worth copying again.)
  boost::json::string takeText() {
    if (text.capacity() - text.size() > std::max(readSize, text.size() / 8)) text.shrink_to_fit();
    boost::json::string done = std::move(text);
    text.clear();
    return done;
  }
  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) {
    open.push_back({boost::json::object(), {}});
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    boost::json::value done = std::move(open.back().container);
    open.pop_back();
    add(std::move(done));
    return true;
  }
  bool on_array_begin(error_code&) {
    open.push_back({boost::json::array(), {}});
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

using LineReader = boost::json::basic_parser<TreeBuilder>;

// Reads one more piece of the line; false once the line can no longer be one JSON text.
bool readPiece(LineReader& reader, std::string_view piece) {
  if (piece.empty()) return true;
  boost::system::error_code error;
  std::size_t used = reader.write_some(true, piece.data(), piece.size(), error);
  return !error && used == piece.size();
}

std::optional<boost::json::object> endOfLine(LineReader& reader) {
  boost::system::error_code error;
  reader.write_some(false, nullptr, 0, error);
  if (error || !reader.done() || !reader.handler().root.is_object()) return std::nullopt;
  return std::move(reader.handler().root.get_object());
}

// A line longer than one read goes on in blocks mapped straight from the system: it is never
// copied while it grows, and each block goes back to the system as soon as it has been read,
// while the message is built. Large pages only from the second block on, when the line is
// sure to be long: a large page is cleared whole however little of it is used.
constexpr std::size_t blockThreshold = readSize;
constexpr std::size_t blockSize = std::size_t{2} << 20;

void unmapBlock(char* block) { ::munmap(block, blockSize); }
using Block = std::unique_ptr<char, void (*)(char*)>;

Block newBlock(bool large) {
  void* block =
      ::mmap(nullptr, blockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  if (large) adviseLargePages(static_cast<char*>(block), blockSize);
  return Block(static_cast<char*>(block), unmapBlock);
}

// Rewrites each escaped "/" ("\/") of a piece of a long line as a plain "/", in place. Both mean
// the same in a JSON text, and outside a text neither a backslash nor a "/" is JSON, so the line
// reads the same; but a writer that escapes every "/" of a picture would otherwise keep the
// reader on its slow path for escaped texts, byte by byte, for the whole picture.
struct SlashState {
  bool escaping = false;  // the last byte seen is a backslash that escapes the next one
  bool held = false;      // that backslash ended the previous piece and was held back
};

// Gives the piece to read (a view of `data`); `heldBackslash` tells whether a backslash held
// back from the previous piece must be read before it.
std::string_view unescapeSlashes(char* data, std::size_t size, SlashState& state,
                                 bool& heldBackslash) {
  heldBackslash = false;
  std::size_t from = 0, to = 0;
  if (state.held && size > 0) {
    state.held = false;
    state.escaping = false;
    if (data[0] == '/') {
      from = to = 1;  // the held backslash is dropped
    } else {
      heldBackslash = true;
      state.escaping = true;  // it escapes the first byte
    }
  }
  while (from < size) {
    if (state.escaping) {
      state.escaping = false;
      if (data[from] == '/')
        data[to - 1] = '/';  // over the backslash
      else
        data[to++] = data[from];
      ++from;
      continue;
    }
    const void* found = std::memchr(data + from, '\\', size - from);
    std::size_t run = found != nullptr
                          ? static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1
                          : size;
    if (to != from) std::memmove(data + to, data + from, run - from);
    to += run - from;
    from = run;
    state.escaping = found != nullptr;
  }
  if (state.escaping && to > 0 && size > 0) {
    state.held = true;  // the next piece may start with "/"
    --to;
  }
  return std::string_view(data, to);
}

// The message in `head` followed by the first `lastUsed` bytes of the last block and all bytes
// of the others. Both are let go on the way.
std::optional<boost::json::object> readMessage(std::string head, std::vector<Block>& blocks,
                                               std::size_t lastUsed) {
  LineReader reader(readerOptions());
  reader.handler().lineSize = head.size() + (blocks.size() - 1) * blockSize + lastUsed;
  SlashState slashes;
  auto readRewritten = [&](char* data, std::size_t size) {
    bool heldBackslash;
    std::string_view piece = unescapeSlashes(data, size, slashes, heldBackslash);
    return (!heldBackslash || readPiece(reader, "\\")) && readPiece(reader, piece);
  };
  bool ok = readRewritten(head.data(), head.size());
  head = std::string();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::size_t size = i + 1 == blocks.size() ? lastUsed : blockSize;
    ok = ok && readRewritten(blocks[i].get(), size);
    blocks[i].reset();
  }
  if (ok && slashes.held) ok = readPiece(reader, "\\");
  if (!ok) return std::nullopt;
  return endOfLine(reader);
}

}  // namespace

void send(int fd, const boost::json::object& message) {
  std::string line = messageLine(message);
  [[maybe_unused]] ssize_t ignored = ::write(fd, line.data(), line.size());
}

std::optional<boost::json::object> receive(int fd, std::string& pending) {
  if (auto line = takeLine(pending)) return parseMessage(*line);
  std::unique_ptr<char[]> buffer(new char[readSize]);  // not cleared: every byte used is read
  std::vector<Block> blocks;
  std::size_t lastUsed = 0;  // bytes in the last block
  for (;;) {
    const bool inBlocks = !blocks.empty() || pending.size() >= blockThreshold;
    if (inBlocks && (blocks.empty() || lastUsed == blockSize)) {
      blocks.push_back(newBlock(!blocks.empty()));
      lastUsed = 0;
    }
    char* target = inBlocks ? blocks.back().get() + lastUsed : buffer.get();
    std::size_t room = inBlocks ? std::min(readSize, blockSize - lastUsed) : readSize;
    ssize_t n;
    do {
      n = ::read(fd, target, room);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      // The partial line stays pending as it came.
      for (std::size_t i = 0; i < blocks.size(); ++i)
        pending.append(blocks[i].get(), i + 1 == blocks.size() ? lastUsed : blockSize);
      return std::nullopt;
    }
    const auto count = static_cast<std::size_t>(n);
    const auto* found = static_cast<const char*>(std::memchr(target, '\n', count));
    if (found == nullptr) {
      if (inBlocks)
        lastUsed += count;
      else
        pending.append(target, count);
      continue;
    }
    const auto end = static_cast<std::size_t>(found - target);
    std::string rest(target + end + 1, count - end - 1);
    if (!inBlocks) {
      pending.append(target, end);
      std::string line = std::move(pending);
      pending = std::move(rest);
      return parseMessage(line);
    }
    lastUsed += end;
    std::string head = std::move(pending);
    pending = std::move(rest);
    return readMessage(std::move(head), blocks, lastUsed);
  }
}

}  // namespace vt
