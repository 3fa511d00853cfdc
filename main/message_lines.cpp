#include "message_lines.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "base64.h"
#include "escaped_slashes.h"
#include "json_reader.h"
#include "json_writer.h"
#include "mapping.h"
#include "platform.h"
#include "utf8.h"

namespace vt {

namespace {

// A line is read into one mapping of its own, reserved for the longest line we hold: address
// space only, its pages backed as the line reaches them, small ones for one read's worth and
// large ones after, where one page fault costs what hundreds of small ones would. A line that
// cannot fit in the small pages, as what is already waiting shows, starts on the large ones and
// leaves the small ones untouched. The line never moves, so every text in it lies whole in one
// place: a picture is decoded where it lies and written from there.
constexpr std::size_t readSize = 65536;
constexpr std::size_t largeUnit = std::size_t{2} << 20;
// One read takes at most this much, so that its bytes are still in the cache when they are
// searched for the line's end, rewritten and parsed: 256 KiB lies within the second-level
// cache, where 1 MiB does not.
constexpr std::size_t largestRead = std::size_t{256} << 10;
// Pages of a line are unmapped as soon as they have been parsed only past this: a shorter
// answer keeps its line to the end of the run, where unmapping would cost more than it saves.
constexpr std::size_t keptWhole = std::size_t{8} << 20;

// The mapped memory of a line. Its front is unmapped a page at a time once it has been read, as
// `released` says, so that nothing can unmap those pages twice.
struct LineMemory {
  LineMapping mapping;
  char* data = nullptr;
  std::size_t capacity = 0;
  std::size_t released = 0;

  LineMemory() = default;
  LineMemory(const LineMemory&) = delete;
  LineMemory& operator=(const LineMemory&) = delete;
  ~LineMemory() {
    if (data == nullptr) return;
    // What lies before the line, and what is still held of it and after it.
    if (data > mapping.start)
      unmapBuffer(mapping.start, static_cast<std::size_t>(data - mapping.start), false);
    char* const end = mapping.start + mapping.size;
    if (data + released < end)
      unmapBuffer(data + released, static_cast<std::size_t>(end - (data + released)), false);
  }
};

// How much address space to reserve for a line of up to `longest` bytes. Under a memory limit, a
// third of what is left: a long text is held three times over as it is read and shown (the line,
// the value it is copied into, and its rendering), so a line that takes more could be read only to
// be refused the memory to show it.
std::size_t reservationSize(std::size_t longest) {
  std::size_t size = roundUp(longest, largeUnit);
  if (auto left = memoryLeft())
    size = std::min(size, std::max(*left / 3 / largeUnit * largeUnit, largeUnit));
  return size;
}

// A run reads a few lines, one after another: the reservation of one whose answer has been dropped
// serves the next, rather than being unmapped and mapped again.
// It is never unmapped: the end of the run does that.
thread_local LineMemory* spareLine = nullptr;

std::shared_ptr<LineMemory> lineMemory(std::size_t held, std::size_t longest) {
  auto keepSpare = [](LineMemory* done) {
    if (done->released == 0 && spareLine == nullptr)
      spareLine = done;
    else
      delete done;
  };
  if (spareLine != nullptr && spareLine->capacity > held)
    return {std::exchange(spareLine, nullptr), keepSpare};
  auto line = std::make_unique<LineMemory>();
  // A refused reservation is halved until the system grants one, down to one read's worth.
  for (std::size_t size = reservationSize(longest);; size /= 2) {
    size = std::max(size, readSize);
    line->mapping = mapLine(size, readSize);
    line->data = line->mapping.line;
    if (line->data != nullptr) {
      line->capacity = roundUp(size, pageSize());
      if (line->capacity > held) return {line.release(), keepSpare};
      return nullptr;
    }
    if (size == readSize) return nullptr;
  }
}

// Starts a line that has none of its pages unmapped yet on the large pages of its mapping when
// it will not fit in the small ones (and the mapping is long enough to spare them), else on the
// small ones. A spare reservation may have held a line of the other kind.
void startLine(LineMemory& line, bool large) {
  const std::size_t whole = line.capacity + static_cast<std::size_t>(line.data - line.mapping.line);
  const std::size_t skipped = large && whole >= 2 * readSize ? readSize : 0;
  line.data = line.mapping.line + skipped;
  line.capacity = whole - skipped;
}

// Unmaps the whole pages of `line` before `end` that are still held.
void releaseBefore(LineMemory& line, const char* end) {
  const auto upTo = static_cast<std::size_t>(end - line.data) / pageSize() * pageSize();
  if (upTo <= line.released) return;
  unmapBuffer(line.data + line.released, upTo - line.released, false);
  line.released = upTo;
}

// Leaves the "data" of each item of the result's content in the line: a picture, if the item
// turns out to be one. Tagged with the item's index.
std::optional<std::size_t> pictureText(std::span<const JsonStep> path) {
  if (path.size() != 4 || path[0].inArray || path[0].key != "result" || path[1].inArray ||
      path[1].key != "content" || !path[2].inArray || path[3].inArray || path[3].key != "data")
    return std::nullopt;
  return path[2].index;
}

// The answer once its line has been parsed: a text left in the line for an item that is not a
// picture goes into the message as it came; the pictures are decoded where they lie. Without
// a rule, the message stays as it came.
Answer settle(boost::json::object message, std::vector<TextInPlace> texts,
              std::shared_ptr<void> line, InPlaceRule rule) {
  if (rule == nullptr) return {std::move(message), {}, nullptr};
  // The line is held on only while a picture lies in it.
  Answer answer{std::move(message), {}, texts.empty() ? nullptr : std::move(line)};
  auto* result = answer.message.contains("result") ? answer.message["result"].if_object() : nullptr;
  auto* content =
      result != nullptr && result->contains("content") ? (*result)["content"].if_array() : nullptr;
  std::size_t next = 0;
  for (std::size_t item = 0; content != nullptr && item < content->size(); ++item) {
    auto* object = (*content)[item].if_object();
    std::span<char> text;
    if (next < texts.size() && texts[next].tag == item) {
      text = texts[next++].text;
      if (object != nullptr && !isPicture(*object))
        (*object)["data"] = std::string_view(text.data(), text.size());
    } else if (object != nullptr && object->contains("data") && (*object)["data"].is_string()) {
      auto& data = (*object)["data"].get_string();
      text = {data.data(), data.size()};
    }
    if (object == nullptr || !isPicture(*object) || text.data() == nullptr) continue;
    const std::string_view base64(text.data(), text.size());
    auto size = base64DecodedSize(base64);
    if (size && decodeBase64(base64, text.data()))
      answer.pictures.push_back({item, std::string_view(text.data(), *size)});
  }
  return answer;
}

std::optional<Answer> parseWhole(std::string line, InPlaceRule rule) {
  auto memory = std::make_shared<std::string>(std::move(line));
  bool escaping = false;
  const std::size_t size = unescapeSlashes(memory->data(), 0, 0, memory->size(), escaping);
  JsonReader reader = startJson(size, std::span<char>(memory->data(), size), rule);
  std::vector<TextInPlace> texts;
  if (!readJsonPiece(*reader, {memory->data(), size})) return std::nullopt;
  auto value = endJson(*reader, &texts);
  if (!value || !value->is_object()) return std::nullopt;
  return settle(std::move(value->get_object()), std::move(texts), std::move(memory), rule);
}

// The line is parsed as it arrives, while its bytes are in the cache, and, past the first
// megabytes and but for the texts of pictures, its pages are unmapped as soon as they have been
// parsed: a long text is copied into place as it is read, and the line and the text are then
// never both held whole. A line that ends within one read's worth is parsed whole at its end.
std::optional<Answer> receiveLine(int fd, std::string& pending, Deadline deadline,
                                  std::size_t maxLine, InPlaceRule rule) {
  if (auto line = takeLine(pending)) return parseWhole(std::move(*line), rule);
  auto line = lineMemory(pending.size(), maxLine + largestRead);
  if (line == nullptr) {
    pending = std::string();
    return std::nullopt;
  }
  startLine(*line,
            pending.size() >= readSize || pending.size() + waitForBytes(fd, deadline) >= readSize);
  // Rewritten as it arrives: `used` bytes of the line are ready, but for a backslash that still
  // escapes what comes next.
  bool escaping = false;
  pending.copy(line->data, pending.size());
  std::size_t used = unescapeSlashes(line->data, 0, 0, pending.size(), escaping);
  pending = std::string();
  const std::span<char> input(line->data, line->capacity);
  JsonReader reader(nullptr, nullptr);
  std::size_t parsed = 0;
  bool ok = true;
  auto parse = [&](std::size_t upTo) {
    if (!reader) reader = startJson(0, input, rule);
    if (upTo > parsed) ok = readJsonPiece(*reader, {line->data + parsed, upTo - parsed});
    parsed = std::max(parsed, upTo);
    if (parsed <= keptWhole) return;
    const char* read = line->data + parsed;
    const char* kept = firstTextInPlace(*reader);
    releaseBefore(*line, kept != nullptr ? std::min(kept, read) : read);
  };
  for (;;) {
    // A line cut off can never be a message, and one that cannot be held is dropped unread.
    if (used == line->capacity) return std::nullopt;
    char* target = line->data + used;
    ssize_t n = readSome(fd, target, std::min(largestRead, line->capacity - used), deadline);
    if (n <= 0) return std::nullopt;
    const auto count = static_cast<std::size_t>(n);
    const auto* found = static_cast<const char*>(std::memchr(target, '\n', count));
    const std::size_t taken = found != nullptr ? static_cast<std::size_t>(found - target) : count;
    if (used + taken > maxLine) return std::nullopt;
    if (found != nullptr) pending.assign(found + 1, count - taken - 1);
    used = unescapeSlashes(line->data, used, used, used + taken, escaping);
    if (found != nullptr) break;
    if (used < readSize || !ok) continue;
    // A backslash that may still escape what comes next, and a character not yet whole, wait
    // for the next read: Boost.JSON 1.81 overruns its own buffer when it resumes a character
    // cut between two pieces.
    std::size_t ready = used - (escaping ? 1 : 0);
    if (ready > parsed) ready -= unfinishedUtf8Tail({line->data + parsed, ready - parsed});
    parse(ready);
  }
  if (!reader) reader = startJson(used, input, rule);
  parse(used);
  std::vector<TextInPlace> texts;
  auto value = ok ? endJson(*reader, &texts) : std::nullopt;
  if (!value || !value->is_object()) return std::nullopt;
  return settle(std::move(value->get_object()), std::move(texts), std::move(line), rule);
}

}  // namespace

std::string messageLine(const boost::json::object& message) {
  std::string line;
  appendJson(line, boost::json::value(message));
  line += '\n';
  return line;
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

std::optional<boost::json::object> parseMessage(std::string_view line) {
  auto answer = parseWhole(std::string(line), nullptr);
  if (!answer) return std::nullopt;
  return std::move(answer->message);
}

// A line that cannot be held is dropped, and the rest of it never read.
std::optional<boost::json::object> receive(int fd, std::string& pending, Deadline deadline,
                                           std::size_t maxLine) {
  auto answer = receiveLine(fd, pending, deadline, maxLine, nullptr);
  if (!answer) return std::nullopt;
  return std::move(answer->message);
}

bool isPicture(const boost::json::object& item) {
  auto type = item.find("type");
  return type != item.end() && type->value().is_string() && type->value().get_string() == "image";
}

std::optional<Answer> receiveAnswer(int fd, std::string& pending, Deadline deadline,
                                    bool picturesInLine) {
  return receiveLine(fd, pending, deadline, maxReceivedLine,
                     picturesInLine ? pictureText : nullptr);
}

std::optional<Answer> parseAnswer(std::string_view line) {
  return parseWhole(std::string(line), pictureText);
}

std::optional<std::string_view> pictureBytes(const Answer& answer, std::size_t item) {
  // In item order, once each: an answer of many items is not searched once for each of them.
  auto found = std::lower_bound(
      answer.pictures.begin(), answer.pictures.end(), item,
      [](const PictureBytes& picture, std::size_t wanted) { return picture.item < wanted; });
  if (found == answer.pictures.end() || found->item != item) return std::nullopt;
  return found->bytes;
}

}  // namespace vt
