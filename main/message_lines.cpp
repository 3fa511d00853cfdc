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
#include "utf8.h"

namespace vt {

namespace {

// The line is read into one mapping straight from the system, so that it is never copied as it
// grows and every text in it lies whole in one place: a picture is decoded where it lies and
// written from there. The first room is one read's worth on small pages, enough for every short
// answer; a longer line moves once into room reserved for the longest line we hold, on large
// pages, where one page fault costs what hundreds of small ones would. Reserved room is address
// space only: pages are backed as the line reaches them. The line never moves again, since the
// reader keeps where texts lie in it: when the system grants less room (an address-space limit),
// a line that outgrows it cannot be held.
constexpr std::size_t readSize = 65536;
// Large room comes in whole large pages, as the system maps it: the line's size is then the
// mapping's own.
constexpr std::size_t largeUnit = std::size_t{2} << 20;
// One read takes at most this much, so that its bytes are still in the cache when they are
// searched for the line's end, rewritten and parsed: 256 KiB lies within the second-level
// cache, where 1 MiB does not.
constexpr std::size_t largestRead = std::size_t{256} << 10;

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
    // A line read and released to its very end holds nothing more.
    if (data != nullptr && released < size) unmapBuffer(data + released, size - released, false);
  }
};

// How much room to reserve for a line of up to `longest` bytes of which `used` are read. Under a
// memory limit, a third of what is left: a long text is held three times over as it is read and
// shown (the line, the value it is copied into, and its rendering), so a line that takes more
// could be read only to be refused the memory to show it.
std::size_t reservationSize(std::size_t used, std::size_t longest) {
  std::size_t size = roundUp(longest, largeUnit);
  if (auto left = memoryLeft())
    size = std::min(
        size, std::max(*left / 3 / largeUnit * largeUnit, roundUp(used + largestRead, largeUnit)));
  return size;
}

// Room for a line of up to `longest` bytes (the first `used` kept): small room first, then the
// large reservation, or the largest part of it the system grants. False when there is no more.
bool makeRoom(LineMemory& line, std::size_t used, std::size_t longest) {
  if (line.large) return false;
  std::size_t size = reservationSize(used, longest);
  char* data = mapBuffer(size, true);
  while (data == nullptr && size > largeUnit && roundUp(size / 2, largeUnit) > used) {
    size = roundUp(size / 2, largeUnit);
    data = mapBuffer(size, true);
  }
  if (data == nullptr) return false;
  if (used > 0) std::memcpy(data, line.data, used);
  if (line.data != nullptr) unmapBuffer(line.data, line.size, false);
  line.data = data;
  line.size = size;
  line.large = true;
  return true;
}

// Gives back the whole pages of `line` before `end` that are still held.
void releaseBefore(LineMemory& line, const char* end) {
  const auto upTo = static_cast<std::size_t>(end - line.data) / pageSize() * pageSize();
  if (upTo <= line.released) return;
  unmapBuffer(line.data + line.released, upTo - line.released, false);
  line.released = upTo;
}

// The message once the whole line has been read into `reader`, and where its pictures lie.
std::optional<boost::json::object> endLine(JsonReading& reader, std::shared_ptr<void> memory,
                                           PicturesInLine* pictures) {
  std::vector<TextInPlace> texts;
  auto value = endJson(reader, pictures != nullptr ? &texts : nullptr);
  if (!value || !value->is_object()) return std::nullopt;
  if (pictures != nullptr && !texts.empty()) {
    pictures->line = std::move(memory);
    pictures->texts = std::move(texts);
  }
  return std::move(value->get_object());
}

std::optional<boost::json::object> parseString(std::string line, PicturesInLine* pictures) {
  auto memory = std::make_shared<std::string>(std::move(line));
  bool escaping = false;
  const std::size_t size = unescapeSlashes(memory->data(), 0, 0, memory->size(), escaping);
  std::span<char> input(memory->data(), size);
  JsonReader reader = startJson(size, pictures != nullptr ? input : std::span<char>());
  if (!readJsonPiece(*reader, {input.data(), input.size()})) return std::nullopt;
  return endLine(*reader, std::move(memory), pictures);
}

// The line is parsed as it arrives, while its bytes are in the cache, and, but for the texts of
// pictures, its pages go back as soon as they have been parsed: a long text is copied into
// place as it is read, and the line and the text are then never both held whole. A line that
// ends within its first room is parsed whole at its end.
std::optional<boost::json::object> receiveLine(int fd, std::string& pending, Deadline deadline,
                                               std::size_t maxLine, PicturesInLine* pictures) {
  if (auto line = takeLine(pending)) return parseString(std::move(*line), pictures);
  auto line = std::make_shared<LineMemory>();
  line->size = std::max(readSize, roundUp(pending.size() + 1, pageSize()));
  line->data = mapBuffer(line->size, false);
  if (line->data == nullptr) throw std::bad_alloc();
  // Rewritten as it arrives: `used` bytes of the line are ready, but for a backslash that still
  // escapes what comes next.
  bool escaping = false;
  pending.copy(line->data, pending.size());
  std::size_t used = unescapeSlashes(line->data, 0, 0, pending.size(), escaping);
  pending = std::string();
  JsonReader reader(nullptr, nullptr);
  std::size_t parsed = 0;
  auto parse = [&](std::size_t upTo) {
    if (upTo <= parsed) return true;
    std::string_view piece(line->data + parsed, upTo - parsed);
    piece.remove_prefix(skipPictureText(*reader, piece));
    bool ok = readJsonPiece(*reader, piece);
    parsed = upTo;
    const char* read = line->data + parsed;
    const char* kept = firstKeptByte(*reader);
    releaseBefore(*line, kept != nullptr ? std::min(kept, read) : read);
    return ok;
  };
  for (bool ok = true;;) {
    if (used == line->size) {
      if (!makeRoom(*line, used, maxLine + largestRead)) throw std::bad_alloc();
      reader = startJson(
          0, pictures != nullptr ? std::span<char>(line->data, line->size) : std::span<char>());
    }
    char* target = line->data + used;
    ssize_t n = readSome(fd, target, std::min(largestRead, line->size - used), deadline);
    // A line cut off can never be a message: it is dropped.
    if (n <= 0) return std::nullopt;
    const auto count = static_cast<std::size_t>(n);
    const auto* found = static_cast<const char*>(std::memchr(target, '\n', count));
    const std::size_t taken = found != nullptr ? static_cast<std::size_t>(found - target) : count;
    if (used + taken > maxLine) throw std::length_error("line too long");
    if (found != nullptr) pending.assign(found + 1, count - taken - 1);
    used = unescapeSlashes(line->data, used, used, used + taken, escaping);
    if (found == nullptr) {
      // A backslash that may still escape what comes next, and a character not yet whole, wait
      // for the next read: Boost.JSON 1.81 overruns its own buffer when it resumes a character
      // cut between two pieces.
      std::size_t ready = used - (escaping ? 1 : 0);
      if (ready > parsed) ready -= unfinishedUtf8Tail({line->data + parsed, ready - parsed});
      if (reader && ok) ok = parse(ready);
      continue;
    }
    std::span<char> input(line->data, used);
    if (!reader) reader = startJson(used, pictures != nullptr ? input : std::span<char>());
    if (!ok || !parse(used)) return std::nullopt;
    return endLine(*reader, std::move(line), pictures);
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
