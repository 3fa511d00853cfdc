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

// The line is read into a list of blocks mapped straight from the system: it is never copied
// while it grows, and each block goes back to the system as soon as the parser has read it, while
// the message is built. The first block is one read's worth, enough for every short answer;
// a longer line goes on in blocks of 2 MiB on large pages, where one page fault costs what
// hundreds of small ones would.
constexpr std::size_t readSize = 65536;
constexpr std::size_t blockSize = std::size_t{2} << 20;

// A block holds whole pages from its pointer on, `size` bytes of them: the pages that have
// been given back are no longer its own, so nothing can give them back twice.
struct Unmap {
  std::size_t size;
  void operator()(char* held) const { unmapBuffer(held, size, false); }
};
using Block = std::unique_ptr<char, Unmap>;

Block newBlock(std::size_t index) {
  std::size_t size = index == 0 ? readSize : blockSize;
  char* block = mapBuffer(size, index > 0);
  if (block == nullptr) throw std::bad_alloc();
  return Block(block, Unmap{size});
}

// Gives back the first `count` bytes that `block` holds (whole pages).
void releaseFront(Block& block, std::size_t count) {
  const std::size_t left = block.get_deleter().size - count;
  char* rest = left > 0 ? block.get() + count : nullptr;
  unmapBuffer(block.release(), count, false);
  block = Block(rest, Unmap{left});
}

// Gives back what `block` holds past its first `count` bytes, rounded up to whole pages.
void keepFront(Block& block, std::size_t count) {
  const std::size_t kept = roundUp(count, pageSize()), held = block.get_deleter().size;
  if (kept >= held) return;
  if (kept == 0) {
    block.reset();
    block.get_deleter().size = 0;
    return;
  }
  unmapBuffer(block.get() + kept, held - kept, false);
  block.get_deleter().size = kept;
}

// The message in `head` followed by the first `lastUsed` bytes of the last block and all bytes
// of the others; each is let go as soon as it has been read.
std::optional<boost::json::object> parseLine(std::string head, std::vector<Block>& blocks,
                                             std::size_t lastUsed) {
  std::vector<std::size_t> used;
  used.reserve(blocks.size());
  for (const auto& block : blocks)
    used.push_back(&block == &blocks.back() ? lastUsed : block.get_deleter().size);
  std::size_t size = head.size();
  for (std::size_t count : used) size += count;
  JsonReader reader = startJson(size);
  SlashState slashes;
  auto read = [&](char* data, std::size_t count) {
    bool heldBackslash;
    std::string_view piece = unescapeSlashes(data, count, slashes, heldBackslash);
    return (!heldBackslash || readJsonPiece(*reader, "\\")) && readJsonPiece(*reader, piece);
  };
  // The last block's room past the line goes back at once.
  if (blocks.size() > 1) keepFront(blocks.back(), lastUsed);
  bool ok = read(head.data(), head.size());
  head = std::string();
  // A block goes back a slice at a time as the text it holds is copied into place, so that the
  // line and its text are never both held whole: together they stay within a large page or two
  // of the line alone.
  constexpr std::size_t slice = std::size_t{256} << 10;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    Block& block = blocks[i];
    std::size_t left = used[i];
    for (; block.get_deleter().size > slice && left >= slice; left -= slice) {
      ok = ok && read(block.get(), slice);
      releaseFront(block, slice);
    }
    if (left > 0) ok = ok && read(block.get(), left);
    block.reset();
  }
  if (ok && slashes.held) ok = readJsonPiece(*reader, "\\");
  if (!ok) return std::nullopt;
  auto value = endJson(*reader);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(value->get_object());
}

std::optional<boost::json::object> receiveLine(int fd, std::string& pending, Deadline deadline,
                                               std::size_t maxLine) {
  std::vector<Block> blocks;
  if (auto line = takeLine(pending)) return parseLine(std::move(*line), blocks, 0);
  std::size_t lineSize = pending.size(), lastUsed = 0;
  for (;;) {
    if (blocks.empty() || lastUsed == blocks.back().get_deleter().size) {
      blocks.push_back(newBlock(blocks.size()));
      lastUsed = 0;
    }
    char* target = blocks.back().get() + lastUsed;
    std::size_t room = std::min(readSize, blocks.back().get_deleter().size - lastUsed);
    ssize_t n = readSome(fd, target, room, deadline);
    if (n <= 0) {
      // The partial line stays pending as it came.
      for (const auto& block : blocks)
        pending.append(block.get(), &block == &blocks.back() ? lastUsed : block.get_deleter().size);
      return std::nullopt;
    }
    const auto count = static_cast<std::size_t>(n);
    const auto* found = static_cast<const char*>(std::memchr(target, '\n', count));
    const std::size_t taken = found != nullptr ? static_cast<std::size_t>(found - target) : count;
    if (lineSize + taken > maxLine) throw std::length_error("line too long");
    lineSize += taken;
    lastUsed += taken;
    if (found == nullptr) continue;
    std::string rest(found + 1, count - taken - 1);
    std::string head = std::move(pending);
    pending = std::move(rest);
    return parseLine(std::move(head), blocks, lastUsed);
  }
}

}  // namespace

std::string messageLine(const boost::json::object& message) {
  std::string line;
  appendJson(line, boost::json::value(message));
  line += '\n';
  return line;
}

std::optional<boost::json::object> parseMessage(std::string_view line) {
  std::vector<Block> none;
  return parseLine(std::string(line), none, 0);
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
                                           std::size_t maxLine) {
  try {
    return receiveLine(fd, pending, deadline, maxLine);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  pending = std::string();
  return std::nullopt;
}

}  // namespace vt
