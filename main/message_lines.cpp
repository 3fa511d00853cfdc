#include "message_lines.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "json_writer.h"
#include "platform.h"

namespace vt {

namespace {

// Most lines are short and come whole in one read of this size, or with the line before them.
constexpr std::size_t shortLine = 65536;

Failure tooLong(std::size_t maxLine) {
  return Failure{"the line is longer than " + std::to_string(maxLine) + " bytes", EMSGSIZE};
}

// Why a read that gave `n` (0 or less) ended the line.
Failure endOfLine(ssize_t n) {
  return n == 0 ? Failure{"the app closed the connection"} : systemFailure(errno);
}

// The address space a long line may take: the longest line we hold, or under an address-space
// or data limit a third of it, since a long text is held three times over as it is shown (the
// line, the value it is copied into, its rendering).
std::size_t reservationFor(std::size_t maxLine) {
  std::size_t size = maxLine;
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      size = std::min<std::size_t>(size, limit.rlim_cur / 3);
  }
  return size;
}

// A line that did not end in its first 64 KiB goes on in a reservation of its own, backed as
// the line reaches it, on large pages: it is read there to its end, and never moves.
Result<Line> readLongLine(int fd, std::string& pending, Deadline deadline, std::size_t maxLine) {
  const std::size_t capacity = reservationFor(maxLine) + 1;  // and the line feed
  char* start = pending.size() < capacity ? reserveMemory(capacity) : nullptr;
  if (start == nullptr) return Failure{"not enough memory for the line", ENOMEM};
  Line line{{}, std::shared_ptr<char>(start, [capacity](char* memory) {
              releaseMemory(memory, capacity);
            })};
  std::size_t used = pending.size();
  std::memcpy(start, pending.data(), used);
  pending = std::string();
  while (used < capacity) {
    const ssize_t n = readSome(fd, start + used, capacity - used, deadline);
    if (n <= 0) return endOfLine(n);
    const auto* feed =
        static_cast<char*>(std::memchr(start + used, '\n', static_cast<std::size_t>(n)));
    used += static_cast<std::size_t>(n);
    if (feed == nullptr) continue;
    const auto size = static_cast<std::size_t>(feed - start);
    if (size > maxLine) return tooLong(maxLine);
    pending.assign(feed + 1, static_cast<std::size_t>(start + used - feed - 1));
    line.bytes = {start, size};
    return line;
  }
  return capacity > maxLine ? tooLong(maxLine) : Failure{"not enough memory for the line", ENOMEM};
}

}  // namespace

std::string messageLine(const boost::json::object& message) {
  std::string line;
  appendJson(line, boost::json::value(message));
  line += '\n';
  return line;
}

// A request that could not be written gets no answer, and the wait for it says so.
void send(int fd, const boost::json::object& message) { writeAll(fd, messageLine(message)); }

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

Result<Line> readLine(int fd, std::string& pending, Deadline deadline, std::size_t maxLine) {
  for (std::size_t searched = 0;;) {
    if (auto text = takeLine(pending, searched)) {
      if (text->size() > maxLine) return tooLong(maxLine);
      auto memory = std::make_shared<std::string>(std::move(*text));
      return Line{{memory->data(), memory->size()}, memory};
    }
    if (pending.size() >= shortLine) break;
    searched = pending.size();
    pending.resize(searched + shortLine);
    const ssize_t n = readSome(fd, pending.data() + searched, shortLine, deadline);
    pending.resize(searched + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n <= 0) {
      pending = std::string();
      return endOfLine(n);
    }
  }
  Result<Line> line = pending.size() <= maxLine ? readLongLine(fd, pending, deadline, maxLine)
                                                : Result<Line>(tooLong(maxLine));
  if (failureOf(line)) pending = std::string();
  return line;
}

}  // namespace vt
