#include "json_reader.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parser.hpp>
#include <cstdint>
#include <exception>
#include <new>
#include <vector>

#include "base64.h"

namespace vt {

namespace {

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

  // Texts shorter than this grow as usual; a longer one gets capacity for the whole input at once.
  static constexpr std::size_t shortText = 65536;

  struct Open {
    boost::json::value container;
    boost::json::string key;
    // Texts left in the input somewhere inside this value, under `inPlaceKey` in an object: a
    // later value for that key replaces them, as it replaces the value they are in.
    std::vector<TextInPlace> inPlace;
    boost::json::string inPlaceKey;
  };
  explicit TreeBuilder(boost::json::storage_ptr values) : memory(std::move(values)) {}
  boost::json::storage_ptr memory;
  std::vector<Open> open;
  boost::json::value root = boost::json::value(memory);
  std::vector<TextInPlace> rootInPlace;
  boost::json::string text = boost::json::string(memory);  // the text or key being read
  std::size_t size = 0;        // no text of the input can be longer; 0: no capacity reserved ahead
  std::span<char> input;       // where texts may be left in place
  InPlaceRule rule = nullptr;  // which of them
  const char* kept = nullptr;  // the text being read, while it is kept whole in `input`
  std::size_t keptSize = 0;
  std::size_t keptTag = 0;
  const char* firstTextInPlace = nullptr;  // the first byte of any text ever left in place

  // Every container and text shares `memory`, so that values move into place and are never
  // copied from one resource to another.
  void add(boost::json::value&& value, std::vector<TextInPlace>&& found = {}) {
    if (open.empty()) {
      root = std::move(value);
      rootInPlace = std::move(found);
      return;
    }
    Open& parent = open.back();
    if (auto* array = parent.container.if_array()) {
      array->push_back(std::move(value));
      parent.inPlace.insert(parent.inPlace.end(), found.begin(), found.end());
      return;
    }
    if (!parent.inPlace.empty() && parent.inPlaceKey == parent.key) parent.inPlace.clear();
    if (!found.empty()) {
      parent.inPlace = std::move(found);
      parent.inPlaceKey = parent.key;
    }
    parent.container.get_object().insert_or_assign(parent.key, std::move(value));
  }
  void append(std::string_view part) {
    std::size_t needed = text.size() + part.size();
    // A long text is most likely a picture: reserve capacity for the longest it can be rather
    // than doubling, which would copy it again and again; when that is not known, double.
    if (needed > text.capacity() && needed > shortText)
      text.reserve(
          std::min(std::max({needed, size, 2 * text.capacity()}), boost::json::string::max_size()));
    text.append(part);
  }
  // The rule's verdict on the text about to be read: the tag to leave it in place with.
  std::optional<std::size_t> askRule() const {
    std::vector<JsonStep> path;
    path.reserve(open.size());
    for (const Open& level : open) {
      if (const auto* array = level.container.if_array())
        path.push_back({{}, array->size(), true});
      else
        path.push_back({{level.key.data(), level.key.size()}, 0, false});
    }
    return rule(path);
  }
  bool inInput(std::string_view part) const {
    const auto start = reinterpret_cast<std::uintptr_t>(input.data());
    const auto at = reinterpret_cast<std::uintptr_t>(part.data());
    return at >= start && at - start <= input.size() && part.size() <= input.size() - (at - start);
  }
  // A picture's text stays where it lies for as long as its parts follow one another in the
  // input; a part from anywhere else (an escape, read into the parser's own buffer) copies it.
  void textPart(std::string_view part) {
    if (part.empty()) return;
    if (kept != nullptr && part.data() == kept + keptSize && inInput(part)) {
      keptSize += part.size();
      return;
    }
    if (kept == nullptr && text.empty() && rule != nullptr && inInput(part)) {
      if (auto tag = askRule()) {
        kept = part.data();
        keptSize = part.size();
        keptTag = *tag;
        if (firstTextInPlace == nullptr) firstTextInPlace = kept;
        return;
      }
    }
    if (kept != nullptr) {
      append({kept, keptSize});
      kept = nullptr;
    }
    append(part);
  }
  void endText() {
    if (kept == nullptr) {
      add(boost::json::value(takeText()));
      return;
    }
    char* where = input.data() + (kept - input.data());
    std::vector<TextInPlace> found{{keptTag, {where, keptSize}}};
    kept = nullptr;
    add(boost::json::value(boost::json::string(memory)), std::move(found));
  }
  // A text that came out much shorter than the capacity reserved for it frees the rest, so that
  // input of many long texts never holds capacity for many inputs.
  boost::json::string takeText() {
    if (text.capacity() - text.size() > std::max(shortText, text.size() / 8)) text.shrink_to_fit();
    boost::json::string done = std::move(text);
    text = boost::json::string(memory);
    return done;
  }
  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) {
    open.push_back({boost::json::object(memory),
                    boost::json::string(memory),
                    {},
                    boost::json::string(memory)});
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    boost::json::value done = std::move(open.back().container);
    std::vector<TextInPlace> found = std::move(open.back().inPlace);
    open.pop_back();
    add(std::move(done), std::move(found));
    return true;
  }
  bool on_array_begin(error_code&) {
    open.push_back(
        {boost::json::array(memory), boost::json::string(memory), {}, boost::json::string(memory)});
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
    textPart(part);
    return true;
  }
  bool on_string(std::string_view part, std::size_t, error_code&) {
    textPart(part);
    endText();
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
  explicit JsonReading(boost::json::storage_ptr memory)
      : parser(readerOptions(), std::move(memory)) {}
  boost::json::basic_parser<TreeBuilder> parser;
  bool failed = false;
};

JsonReader startJson(std::size_t size, std::span<char> input, InPlaceRule rule,
                     boost::json::storage_ptr memory) {
  JsonReader reading(new JsonReading(std::move(memory)), [](JsonReading* done) { delete done; });
  TreeBuilder& builder = reading->parser.handler();
  builder.size = size;
  if (rule != nullptr) {
    builder.input = input;
    builder.rule = rule;
  }
  return reading;
}

namespace {

// A piece that goes on with a text being left in place starts, as a rule, with plenty of
// base64 (a picture's): characters that cannot end or escape a text, counted into it here
// without the parser's scan of them. The parser reads the rest of the piece.
std::size_t skipTextInPlace(TreeBuilder& builder, std::string_view piece) {
  if (builder.kept == nullptr || piece.data() != builder.kept + builder.keptSize) return 0;
  const std::size_t skipped = base64Prefix(piece);
  builder.keptSize += skipped;
  return skipped;
}

}  // namespace

// Memory refused, or a text longer than Boost.JSON can hold, ends the reading: the input then
// counts as not JSON rather than ending the process.
bool readJsonPiece(JsonReading& reading, std::string_view piece) {
  if (reading.failed) return false;
  piece.remove_prefix(skipTextInPlace(reading.parser.handler(), piece));
  if (piece.empty()) return true;
  try {
    boost::system::error_code error;
    std::size_t used = reading.parser.write_some(true, piece.data(), piece.size(), error);
    reading.failed = error || used != piece.size();
  } catch (const std::exception&) {
    reading.failed = true;
  }
  return !reading.failed;
}

const char* firstTextInPlace(const JsonReading& reading) {
  return reading.parser.handler().firstTextInPlace;
}

std::optional<boost::json::value> endJson(JsonReading& reading, std::vector<TextInPlace>* inPlace) {
  if (reading.failed) return std::nullopt;
  try {
    boost::system::error_code error;
    reading.parser.write_some(false, nullptr, 0, error);
    if (error || !reading.parser.done()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (inPlace != nullptr) *inPlace = std::move(reading.parser.handler().rootInPlace);
  return std::move(reading.parser.handler().root);
}

std::optional<boost::json::value> parseJson(std::string_view text,
                                            boost::json::storage_ptr memory) {
  JsonReader reading = startJson(text.size(), {}, nullptr, std::move(memory));
  if (!readJsonPiece(*reading, text)) return std::nullopt;
  return endJson(*reading);
}

}  // namespace vt
