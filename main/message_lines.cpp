#include "message_lines.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "escaped_slashes.h"
#include "json_reader.h"
#include "json_writer.h"
#include "mapping.h"
#include "platform.h"

namespace vt {

namespace {

// The line is read into one mapping straight from the system, so that it is never copied as it
// grows and every text in it lies whole in one place: a picture is decoded where it lies and
// written from there. The first room is one read's worth on small pages, enough for every short
// answer; a longer line moves once into room reserved for far more than any picture, on large
// pages, where one page fault costs what hundreds of small ones would. Reserved room is address
// space only: pages are backed as the line reaches them.
constexpr std::size_t readSize = 65536;
constexpr std::size_t reserveSize = std::size_t{1} << 30;
// Large room comes in whole large pages, as the system maps it: the line's size is then the
// mapping's own.
constexpr std::size_t largeUnit = std::size_t{2} << 20;
// One read takes at most this much, so that its bytes are still in the cache when they are
// searched for the line's end.
constexpr std::size_t largestRead = std::size_t{1} << 20;

// The mapped memory of a line. Its front goes back a page at a time once it has been read, as
// `released` says, so that nothing can give those pages back twice.
struct LineMemory {
  char* data = nullptr;
  std::size_t size = 0;
  std::size_t released = 0;
  bool large = false;

  LineMemory() = default;
  LineMemory(const LineMemory&) = delete;
  LineMemory& operator=(const LineMemory&) = delete;
  ~LineMemory() {
    if (data != nullptr) unmapBuffer(data + released, size - released, false);
  }
};

// Room for at least `needed` bytes, keeping the first `used`. When the system refuses a large
// reservation (an address-space limit), a smaller one is tried, down to what is needed.
void makeRoom(LineMemory& line, std::size_t used, std::size_t needed) {
  if (needed <= line.size) return;
  const bool large = line.data != nullptr || needed > readSize;
  const std::size_t unit = large ? largeUnit : pageSize();
  std::size_t size =
      roundUp(large ? std::max({needed, reserveSize, line.size * 2}) : readSize, unit);
  char* data = mapBuffer(size, large);
  while (data == nullptr && roundUp(size / 2, unit) >= needed && size > unit) {
    size = roundUp(size / 2, unit);
    data = mapBuffer(size, large);
  }
  if (data == nullptr) throw std::bad_alloc();
  if (used > 0) std::memcpy(data, line.data, used);
  if (line.data != nullptr) unmapBuffer(line.data, line.size, line.large);
  line.data = data;
  line.size = size;
  line.large = large;
}

// Gives back the whole pages of `line` before `end` that are still held.
void releaseBefore(LineMemory& line, const char* end) {
  const auto upTo = static_cast<std::size_t>(end - line.data) / pageSize() * pageSize();
  if (upTo <= line.released) return;
  unmapBuffer(line.data + line.released, upTo - line.released, false);
  line.released = upTo;
}

// The message in the `size` bytes at `data` (which `memory` holds, and which may be a
// mapping that `line` describes); `slashes` tells whether they hold a backslash at all. The
// line is read a slice at a time, and in a mapping each slice that no picture lies in goes
// back at once: a long text is copied into place as it is read, and the line and the text are
// then never both held whole.
std::optional<boost::json::object> parseLine(char* data, std::size_t size, bool slashes,
                                             std::shared_ptr<void> memory, LineMemory* line,
                                             PicturesInLine* pictures) {
  bool trailingBackslash = false;
  if (slashes) {
    SlashState state;
    bool held;
    size = unescapeSlashes(data, size, state, held).size();
    trailingBackslash = state.held;
  }
  JsonReader reader =
      startJson(size, pictures != nullptr ? std::span<char>(data, size) : std::span<char>());
  constexpr std::size_t slice = std::size_t{256} << 10;
  bool ok = true;
  for (std::size_t at = 0; ok && at < size; at += slice) {
    const std::size_t count = std::min(slice, size - at);
    ok = readJsonPiece(*reader, {data + at, count});
    if (line != nullptr) {
      const char* read = data + at + count;
      const char* kept = firstKeptByte(*reader);
      releaseBefore(*line, kept != nullptr ? std::min(kept, read) : read);
    }
  }
  // A backslash that ended the line: the rewrite held it back, and the line is not JSON.
  if (ok && trailingBackslash) ok = readJsonPiece(*reader, "\\");
  if (!ok) return std::nullopt;
  std::vector<TextInPlace> texts;
  auto value = endJson(*reader, pictures != nullptr ? &texts : nullptr);
  if (!value || !value->is_object()) return std::nullopt;
  if (pictures != nullptr && !texts.empty()) {
    pictures->line = std::move(memory);
    pictures->texts = std::move(texts);
  }
  return std::move(value->get_object());
}

std::optional<boost::json::object> parseString(std::string line, PicturesInLine* pictures) {
  auto memory = std::make_shared<std::string>(std::move(line));
  const bool slashes = memory->find('\\') != std::string::npos;
  return parseLine(memory->data(), memory->size(), slashes, memory, nullptr, pictures);
}

std::optional<boost::json::object> receiveLine(int fd, std::string& pending, Deadline deadline,
                                               std::size_t maxLine, PicturesInLine* pictures) {
  if (auto line = takeLine(pending)) return parseString(std::move(*line), pictures);
  auto line = std::make_shared<LineMemory>();
  makeRoom(*line, 0, std::max<std::size_t>(pending.size(), 1));
  std::size_t used = pending.size();
  if (used > 0) std::memcpy(line->data, pending.data(), used);
  bool slashes = pending.find('\\') != std::string::npos;
  pending = std::string();
  for (;;) {
    if (used == line->size) makeRoom(*line, used, used + 1);
    char* target = line->data + used;
    ssize_t n = readSome(fd, target, std::min(largestRead, line->size - used), deadline);
    if (n <= 0) {
      // The partial line stays pending as it came.
      pending.assign(line->data, used);
      return std::nullopt;
    }
    const auto count = static_cast<std::size_t>(n);
    const auto* found = static_cast<const char*>(std::memchr(target, '\n', count));
    const std::size_t taken = found != nullptr ? static_cast<std::size_t>(found - target) : count;
    if (used + taken > maxLine) throw std::length_error("line too long");
    // Searched while the bytes are still in the cache: a line with no backslash, as most are,
    // then needs no pass of its own for escaped slashes.
    slashes = slashes || std::memchr(target, '\\', taken) != nullptr;
    used += taken;
    if (found == nullptr) continue;
    pending.assign(found + 1, count - taken - 1);
    return parseLine(line->data, used, slashes, line, line.get(), pictures);
  }
}

}  // namespace

std::string messageLine(const boost::json::object& message) {
  std::string line;
  appendJson(line, boost::json::value(message));
  line += '\n';
  return line;
}

std::optional<boost::json::object> parseMessage(std::string_view line, PicturesInLine* pictures) {
  if (pictures != nullptr) *pictures = PicturesInLine();
  return parseString(std::string(line), pictures);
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

// A request that could not be written gets no answer, and the wait for it says so.
void send(int fd, const boost::json::object& message) { writeAll(fd, messageLine(message)); }

// A line that cannot be held ends as no answer, not as the end of the process; what was read of
// it is dropped, and the rest is never read.
std::optional<boost::json::object> receive(int fd, std::string& pending, Deadline deadline,
                                           std::size_t maxLine, PicturesInLine* pictures) {
  if (pictures != nullptr) *pictures = PicturesInLine();
  try {
    return receiveLine(fd, pending, deadline, maxLine, pictures);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  pending = std::string();
  return std::nullopt;
}

}  // namespace vt
