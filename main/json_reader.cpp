#include "json_reader.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/memory_resource.hpp>
#include <boost/json/parser.hpp>
#include <cstdint>
#include <exception>
#include <new>
#include <vector>

#include "base64.h"
#include "platform.h"

#if defined(__SANITIZE_ADDRESS__)
#define VT_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_LEAK_CHECKED 1
#endif
#endif
#ifdef VT_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace vt {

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
#ifdef VT_LEAK_CHECKED
    // A long array holds pointers to the values in it: the leak checker must look inside, as it
    // does in the heap, or it takes those values for leaks at exit.
    __lsan_register_root_region(buffer, size);
#endif
    return buffer;
  }
  void do_deallocate(void* buffer, std::size_t size, std::size_t alignment) override {
    if (size < longText) {
      ::operator delete(buffer, std::align_val_t(alignment));
      return;
    }
#ifdef VT_LEAK_CHECKED
    __lsan_unregister_root_region(buffer, size);
#endif
    unmapBuffer(static_cast<char*>(buffer), size, true);
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

// One for the process, never destroyed: values that use it may live until the process ends.
boost::json::storage_ptr textMemory() {
  static auto* memory = new TextMemory;
  return boost::json::storage_ptr(memory);
}

// The memory of one budgeted reading: past the budget it refuses with bad_alloc, which ends the
// reading as any memory refused does, and says so in `refused`.
struct BudgetMemory final : boost::container::pmr::memory_resource {
  explicit BudgetMemory(std::size_t budget) : left(budget) {}
  std::size_t left;
  bool refused = false;

  void* do_allocate(std::size_t size, std::size_t alignment) override {
    if (size > left) {
      refused = true;
      throw std::bad_alloc();
    }
    void* block = ::operator new(size, std::align_val_t(alignment));
    left -= size;
    return block;
  }
  void do_deallocate(void* block, std::size_t size, std::size_t alignment) override {
    ::operator delete(block, std::align_val_t(alignment));
    left += size;
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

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
  std::size_t size = 0;         // no text of the input can be longer; 0: no room made ahead
  std::span<char> input;        // where texts may be left in place
  const char* lying = nullptr;  // the text being read, while it lies whole in `input`
  std::size_t lyingSize = 0;
  const char* firstKept = nullptr;  // the first byte of any text ever left in place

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
    // A long text is most likely a picture: make room for the longest it can be at once rather
    // than doubling, which would copy it again and again; when that is not known, double.
    if (needed > text.capacity() && needed > shortText)
      text.reserve(
          std::min(std::max({needed, size, 2 * text.capacity()}), boost::json::string::max_size()));
    text.append(part);
  }
  // True while the text being read is the "data" of an item of the result's "content".
  bool atPicture() const {
    return open.size() == 4 && open[0].key == "result" && open[1].container.is_object() &&
           open[1].key == "content" && open[2].container.is_array() &&
           open[3].container.is_object() && open[3].key == "data";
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
    if (lying != nullptr && part.data() == lying + lyingSize && inInput(part)) {
      lyingSize += part.size();
      return;
    }
    if (lying == nullptr && text.empty() && !input.empty() && atPicture() && inInput(part)) {
      lying = part.data();
      lyingSize = part.size();
      if (firstKept == nullptr) firstKept = lying;
      return;
    }
    if (lying != nullptr) {
      append({lying, lyingSize});
      lying = nullptr;
    }
    append(part);
  }
  void endText() {
    if (lying == nullptr) {
      add(boost::json::value(takeText()));
      return;
    }
    char* where = input.data() + (lying - input.data());
    std::vector<TextInPlace> found{{open[2].container.get_array().size(), {where, lyingSize}}};
    lying = nullptr;
    add(boost::json::value(boost::json::string(memory)), std::move(found));
  }
  // A text left in place in an item that turns out not to be an image is nobody's picture: it
  // goes into the value, which then holds it as it came.
  void settleItem(Open& item) {
    if (item.inPlace.empty() || item.inPlaceKey != "data") return;
    auto& object = item.container.get_object();
    auto type = object.find("type");
    if (type != object.end() && type->value().is_string() && type->value().get_string() == "image")
      return;
    const auto& left = item.inPlace.front().text;
    object.insert_or_assign(
        "data", boost::json::string(std::string_view(left.data(), left.size()), memory));
    item.inPlace.clear();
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
    open.push_back({boost::json::object(memory),
                    boost::json::string(memory),
                    {},
                    boost::json::string(memory)});
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    if (open.back().container.is_object()) settleItem(open.back());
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

namespace {

// A reading whose values take their memory from `memory`.
JsonReader startJsonIn(std::size_t size, boost::json::storage_ptr memory) {
  JsonReader reading(new JsonReading(std::move(memory)), [](JsonReading* done) { delete done; });
  reading->parser.handler().size = size;
  return reading;
}

std::optional<boost::json::value> parseJsonIn(std::string_view text, std::size_t size,
                                              boost::json::storage_ptr memory) {
  JsonReader reading = startJsonIn(size, std::move(memory));
  if (!readJsonPiece(*reading, text)) return std::nullopt;
  return endJson(*reading);
}

}  // namespace

JsonReader startJson(std::size_t size, std::span<char> input) {
  JsonReader reading = startJsonIn(size, textMemory());
  reading->parser.handler().input = input;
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

std::size_t skipPictureText(JsonReading& reading, std::string_view piece) {
  TreeBuilder& builder = reading.parser.handler();
  // Only right after a part the parser handed over, so that it is sure to be inside the text.
  if (reading.failed || builder.lying == nullptr ||
      piece.data() != builder.lying + builder.lyingSize)
    return 0;
  const std::size_t skipped = base64Prefix(piece);
  builder.lyingSize += skipped;
  return skipped;
}

const char* firstKeptByte(const JsonReading& reading) { return reading.parser.handler().firstKept; }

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

std::optional<boost::json::value> parseJson(std::string_view text) {
  return parseJsonIn(text, text.size(), textMemory());
}

// No room is made ahead for a long text (size 0): the budget is for what the values hold, and a
// line of a few long texts would otherwise spend it on room given back at once. The values are
// then copied out of the budget's memory, which ends here, into the reader's own.
BudgetedJson parseJsonWithin(std::string_view text, std::size_t budget) {
  BudgetMemory memory(budget);
  auto read = parseJsonIn(text, 0, boost::json::storage_ptr(&memory));
  if (!read) return {std::nullopt, memory.refused};
  return {boost::json::value(std::move(*read), textMemory()), false};
}

}  // namespace vt
