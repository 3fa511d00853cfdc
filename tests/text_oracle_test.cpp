// Long texts whose reads end inside every kind of multi-byte character, checked against a JSON
// parser that shares no code with ours (nlohmann's): a comparison with our own parser would share
// its bugs. Reads are cut where a line leaves the first read and at chosen points after it, with
// plain text of about the size of a parser's buffer after the cut, where a reader that resumed a
// text between two reads once went wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "answer.h"
#include "protocol.h"

namespace vt {
namespace {

// The line is written in `cuts`, each only once the reader has taken everything before it, so
// that every read of the reader ends exactly at a cut. The pipe holds a whole piece, and a write
// that fits in a pipe is not seen half done by its reader.
std::optional<boost::json::object> receiveInPieces(const std::string& line,
                                                   const std::vector<std::size_t>& cuts) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20), 0);
  std::thread writer([&] {
    std::size_t from = 0;
    for (std::size_t to : cuts) {
      for (int waiting = 0;; ++waiting) {
        int unread = 0;
        if (::ioctl(fds[0], FIONREAD, &unread) != 0 || unread == 0 || waiting > 3'000'000) break;
        std::this_thread::yield();
      }
      EXPECT_EQ(::write(fds[1], line.data() + from, to - from), static_cast<ssize_t>(to - from));
      from = to;
    }
    ::close(fds[1]);
  });
  std::string pending;
  auto message = receive(fds[0], pending);
  writer.join();
  ::close(fds[0]);
  return message;
}

// The answer's first text, as our reader gives it and as the other parser reads the line.
std::string ourText(const std::optional<boost::json::object>& message) {
  if (!message) return "(no answer)";
  const auto* result = objectMember(&*message, "result");
  const auto* content = result != nullptr ? objectsMember(*result, "content") : nullptr;
  if (content == nullptr || content->empty()) return "(no content)";
  return std::string(textMember(content->front().get_object(), "text"));
}
std::string theirText(const std::string& line) {
  return nlohmann::json::parse(line)["result"]["content"][0]["text"].get<std::string>();
}

// Where two texts first differ, with a few bytes of each from there; empty when they are equal.
std::string difference(const std::string& ours, const std::string& theirs) {
  if (ours == theirs) return "";
  std::size_t at = 0;
  while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) ++at;
  auto bytes = [&](const std::string& text) {
    std::string shown;
    for (std::size_t i = at; i < text.size() && i < at + 8; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x ", static_cast<unsigned char>(text[i]));
      shown += hex;
    }
    return shown;
  };
  return "sizes " + std::to_string(ours.size()) + " and " + std::to_string(theirs.size()) +
         ", first difference at byte " + std::to_string(at) + ": ours " + bytes(ours) + "theirs " +
         bytes(theirs);
}

std::string answerLine(const std::string& text) {
  return R"({"result":{"content":[{"type":"text","text":")" + text + "\"}]}}\n";
}

// Where a line that has not ended leaves the first read for memory of its own.
constexpr std::size_t firstRead = 65536;

TEST(TextOracle, TextsCutInsideACharacterComeOutExact) {
  const std::string prefix = R"({"result":{"content":[{"type":"text","text":")";
  const std::vector<std::string> characters = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  struct After {
    std::size_t plain;
    std::string more;
  };
  // Plain text of about the parser's 4 KiB buffer after the cut, and escapes further on.
  const std::vector<After> afters = {{4095, ""},        {4096, ""},           {4097, ""},
                                     {10000, ""},       {3000, "\\n\\u00e9"}, {8000, "\\\"x"},
                                     {4094, "\xC3\xA9"}};
  // Reads end where the first read ends, then inside the character, soon after or much later.
  for (std::size_t cutAt : {firstRead + 1000, firstRead + 70000}) {
    for (const auto& character : characters) {
      for (std::size_t inside = 1; inside < character.size(); ++inside) {
        for (const auto& after : afters) {
          const std::size_t before = cutAt - inside - prefix.size();
          std::string text = std::string(before, 'a') + character + std::string(after.plain, 'b') +
                             after.more + std::string(200, 'c');
          const std::string line = answerLine(text);
          SCOPED_TRACE("cut at " + std::to_string(cutAt) + ", " + std::to_string(inside) + " of " +
                       std::to_string(character.size()) + " bytes, then " +
                       std::to_string(after.plain) + " plain");
          std::vector<std::size_t> cuts;
          if (cutAt > firstRead) cuts.push_back(firstRead);
          cuts.push_back(cutAt);
          cuts.push_back(line.size());
          EXPECT_EQ(difference(ourText(receiveInPieces(line, cuts)), theirText(line)), "");
        }
      }
    }
  }
}

// Every read a few bytes long, a text of many-byte characters throughout: each read but a few
// ends inside a character.
TEST(TextOracle, ShortReadsAcrossManyCharacters) {
  std::string text(firstRead, 'a');
  for (int i = 0; i < 4000; ++i) text += i % 3 == 0 ? "\xE2\x82\xAC" : "\xC3\xA9z\xF0\x9F\x98\x80";
  text += std::string(9000, 'd');
  const std::string line = answerLine(text);
  for (std::size_t step : {4097, 5003, 7919}) {
    SCOPED_TRACE("reads of " + std::to_string(step));
    std::vector<std::size_t> cuts{firstRead};
    for (std::size_t at = firstRead + 1; at < line.size(); at += step) cuts.push_back(at);
    cuts.push_back(line.size());
    EXPECT_EQ(difference(ourText(receiveInPieces(line, cuts)), theirText(line)), "");
  }
}

}  // namespace
}  // namespace vt
