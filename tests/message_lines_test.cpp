#include "message_lines.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <functional>
#include <thread>

#include "base64.h"
#include "json_reader.h"
#include "mapping.h"
#include "support/peer.h"

namespace vt {
namespace {

// A connected socket pair: `ours` is what send/receive use, `app` plays the app's end.
struct SocketPair {
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ours = fds[0];
    app = fds[1];
  }
  ~SocketPair() {
    ::close(ours);
    if (app >= 0) ::close(app);
  }
  void appWrites(std::string_view bytes) const {
    ASSERT_EQ(::write(app, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Writes `stream` in pieces, each only once we have read all of the one before, so that every
  // point in `splits` begins a read of its own.
  void appWritesSplitAt(std::string_view stream, std::vector<std::size_t> splits) const {
    std::sort(splits.begin(), splits.end());
    std::size_t at = 0;
    for (std::size_t split : splits) {
      if (split <= at || split >= stream.size()) continue;
      appWrites(stream.substr(at, split - at));
      at = split;
      for (int unread = 1; unread > 0;) {
        ASSERT_EQ(::ioctl(ours, FIONREAD, &unread), 0);
        std::this_thread::yield();
      }
    }
    appWrites(stream.substr(at));
  }
  void appCloses() {
    ::close(app);
    app = -1;
  }
  std::string appReads() const {
    std::string out(1 << 20, '\0');
    ssize_t n = ::read(app, out.data(), out.size());
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
  }
  int ours = -1, app = -1;
};

std::string json(const std::optional<boost::json::object>& message) {
  return message ? boost::json::serialize(*message) : "none";
}

TEST(MessageLines, TwoLinesInOneReadAreHandedOutWithoutASecondRead) {
  SocketPair pair;
  std::string pending;
  pair.appWrites("{\"a\":1}\n{\"b\":2}\n");
  EXPECT_EQ(json(receive(pair.ours, pending)), R"({"a":1})");
  // The app closes: a second receive can only succeed from the pending bytes.
  pair.appCloses();
  EXPECT_EQ(json(receive(pair.ours, pending)), R"({"b":2})");
  EXPECT_EQ(json(receive(pair.ours, pending)), "none");
}

TEST(MessageLines, LineSplitAcrossManyReadsAndLongerThanOneChunk) {
  SocketPair pair;
  std::string text(200'000, 'x');
  std::string line = "{\"t\":\"" + text + "\"}\n";
  std::thread writer([&] {
    // Dribble it out in uneven pieces, including single bytes.
    std::size_t at = 0, step = 1;
    while (at < line.size()) {
      std::size_t n = std::min(step, line.size() - at);
      pair.appWrites(std::string_view(line).substr(at, n));
      at += n;
      step = step * 3 + 7;
    }
  });
  std::string pending;
  auto message = receive(pair.ours, pending);
  writer.join();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->at("t").as_string(), text);
  EXPECT_TRUE(pending.empty());
}

TEST(MessageLines, LinesThatAreNotOneObjectGiveNoneAndAreConsumed) {
  struct Case {
    std::string_view line;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", "none"},
      {"[1,2]", "none"},
      {"42", "none"},
      {"\"text\"", "none"},
      {"null", "none"},
      {"not json", "none"},
      {"{\"a\":1} trailing", "none"},
      {"{\"a\":1}{\"b\":2}", "none"},
      {"{\"a\":", "none"},
      {"{\"a\":1}\r", R"({"a":1})"},
      {" {\"a\":1} ", R"({"a":1})"},
      {"{\"bad\":\"\xff\"}", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    SocketPair pair;
    std::string pending;
    pair.appWrites(std::string(c.line) + "\n{\"next\":true}\n");
    EXPECT_EQ(json(receive(pair.ours, pending)), c.expected);
    EXPECT_EQ(json(receive(pair.ours, pending)), R"({"next":true})");
  }
}

// The parsed form of `line` by Boost.JSON's own parser, to hold ours against.
std::string reference(std::string_view line) {
  return boost::json::serialize(boost::json::parse(line));
}

// Lines of megabytes span many blocks, let go while the message is built: they must read as a
// stock parser reads them, escapes across block boundaries included.
TEST(MessageLines, LinesOfMegabytesReadLikeShortOnes) {
  std::string text;
  for (int i = 0; text.size() < (5u << 20); ++i)
    text += i % 1000 == 0 ? R"(\/\n\u00e9\")" : "QUJDRA+/";
  const std::string big = R"({"result":{"content":[{"type":"image","data":")" + text + R"("}]}})";
  ASSERT_TRUE(parseMessage(big));
  // Escaped slashes and backslashes everywhere, so that blocks end between a backslash and
  // what it escapes.
  std::string slashes;
  while (slashes.size() < (5u << 20)) slashes += R"(\\\/\/a\\)";
  const std::string dense = R"({"t":")" + slashes + R"(","\/":1})";
  ASSERT_TRUE(parseMessage(dense));
  struct Case {
    const char* name;
    std::string stream;
    std::string first, second, left;
  };
  const Case cases[] = {
      {"one long line, then a short one", big + "\n{\"b\":2}\n", reference(big), R"({"b":2})", ""},
      {"a long line with more after its object", big + " x\n{\"b\":2}\n", "none", R"({"b":2})", ""},
      {"a long line that never ends", "{\"a\":1}\n" + big, R"({"a":1})", "none", ""},
      {"a long line of escapes", dense + "\n", reference(dense), "none", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    std::thread writer([&] {
      pair.appWrites(c.stream);
      pair.appCloses();
    });
    std::string pending;
    std::string first = json(receive(pair.ours, pending));
    std::string second = json(receive(pair.ours, pending));
    writer.join();
    // Compared whole but not printed whole: they are megabytes long.
    EXPECT_TRUE(first == c.first) << first.substr(0, 80);
    EXPECT_TRUE(second == c.second) << second.substr(0, 80);
    EXPECT_TRUE(pending == c.left) << "pending holds " << pending.size() << " bytes";
  }
}

// The same lines with pictures left in the line: the picture reads as a stock parser reads its
// text, decoded, and so does the rest of the message; a picture whose escaped slashes were
// rewritten still lies whole in the line.
TEST(MessageLines, PicturesLeftInTheLineReadLikeCopiedOnes) {
  std::string text;
  while (text.size() < (3u << 20)) text += "QUJDRA\\/+";
  std::string escapes = text;
  for (std::size_t i = 0; i < escapes.size(); i += 100'000) escapes.insert(i, "\\u0041");
  auto answer = [](const std::string& data) {
    return R"({"result":{"content":[{"type":"text","text":"t"},{"type":"image","data":")" + data +
           R"("}]}})";
  };
  struct Case {
    const char* name;
    std::string line;
    bool leftInLine;
    bool isJson = true;
  };
  const Case cases[] = {
      {"escaped slashes", answer(text), true},
      {"other escapes", answer(escapes), false},
      {"not JSON", answer(text) + ",", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    std::thread writer([&] {
      pair.appWrites(c.line + "\n");
      pair.appCloses();
    });
    std::string pending;
    auto read = receiveAnswer(pair.ours, pending, std::nullopt, true);
    writer.join();
    ASSERT_EQ(read.has_value(), c.isJson);
    if (!read) continue;
    EXPECT_EQ(read->line != nullptr, c.leftInLine);
    // The picture as a stock parser and decoder see it; the message but for the picture's text.
    auto expected = boost::json::parse(c.line).as_object();
    auto& item = expected["result"].as_object()["content"].as_array()[1].as_object();
    auto bytes = decodeBase64(std::string_view(item["data"].as_string()));
    auto got = pictureBytes(*read, 1);
    EXPECT_EQ(got.has_value(), bytes.has_value());
    if (got && bytes) {
      EXPECT_TRUE(*got == *bytes) << "picture of " << got->size() << " bytes";
    }
    item.erase("data");
    read->message["result"].as_object()["content"].as_array()[1].as_object().erase("data");
    EXPECT_EQ(json(read->message), boost::json::serialize(expected));
  }
}

// Which items are pictures: only an image item of the result's content, as the message has it
// once duplicate keys are settled; its data decoded, whether it lay unescaped in the line or
// was copied. A text left in the line for an item that is no picture comes back as it was.
TEST(MessageLines, PicturesAreTheImageItemsOfTheResultsContent) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::pair<std::size_t, std::string>> pictures;  // item, bytes
  };
  const std::string image = R"({"type":"image","data":"QUJD"})";
  auto answer = [](const std::string& content) {
    return R"({"jsonrpc":"2.0","id":3,"result":{"content":)" + content + "}}";
  };
  const std::vector<Case> cases = {
      {"one picture", answer("[" + image + "]"), {{0, "ABC"}}},
      {"pictures among other items",
       answer(R"([{"type":"text","text":"hi"},)" + image +
              R"(,{"type":"note","data":"Tm90ZQ=="},{"data":"RUZH","type":"image"}])"),
       {{1, "ABC"}, {3, "EFG"}}},
      {"the last of two data keys",
       answer(R"([{"type":"image","data":"AAAA","data":"QkJC"}])"),
       {{0, "BBB"}}},
      {"a last data key with an escape",
       answer(R"([{"type":"image","data":"AAAA","data":"QkJ\u0044"}])"),
       {{0, "BBC"}}},
      {"an escape that is no base64", answer(R"([{"type":"image","data":"QU\nJD"}])"), {}},
      {"a later type that is not image",
       answer(R"([{"type":"image","data":"QUJD","type":"text"}])"),
       {}},
      {"a later content", answer("[" + image + R"(],"content":[{"type":"text","text":"t"}])"), {}},
      {"a later result", R"({"result":{"content":[)" + image + R"(]},"result":{}})", {}},
      {"an empty text", answer(R"([{"type":"image","data":""}])"), {{0, ""}}},
      {"content outside a result", R"({"content":[)" + image + "]}", {}},
      {"content that is not a list", answer(R"({"0":)" + image + "}"), {}},
      {"an item one list deeper", answer("[[" + image + "]]"), {}},
      {"a result that is a list", R"({"result":[{"content":[)" + image + "]}]}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parseAnswer(c.line);
    ASSERT_TRUE(read);
    std::vector<std::pair<std::size_t, std::string>> pictures;
    for (const auto& picture : read->pictures)
      pictures.emplace_back(picture.item, std::string(picture.bytes));
    EXPECT_EQ(pictures, c.pictures);
    // Every item that is not a picture reads as a stock parser reads it.
    auto expected = boost::json::parse(c.line).as_object();
    const auto* result = expected["result"].if_object();
    const auto* content = result != nullptr && result->contains("content")
                              ? result->at("content").if_array()
                              : nullptr;
    for (std::size_t i = 0; content != nullptr && i < content->size(); ++i) {
      const auto* item = (*content)[i].if_object();
      if (item != nullptr && isPicture(*item)) continue;
      EXPECT_EQ(read->message.at("result").at("content").at(i), (*content)[i]);
    }
  }
}

// Lines whose ends fall everywhere against the line's capacity (the first 64 KiB on small
// pages, then large ones), the reads it is parsed in (at most 256 KiB) and the pages it goes back
// in, read with the picture copied into the message and with it left in the line, and arriving in
// reads split at chosen points: every page is unmapped exactly once, whatever the line's size,
// so nothing is left held and nothing is torn from under a later mapping (the ledger of test
// builds ends the run on a second release).
TEST(MessageLines, AnswersSpanningBlocksReadExactlyAndGiveEveryBlockBackOnce) {
  constexpr std::size_t firstBlock = 65536, block = std::size_t{2} << 20, read = 256 << 10;
  const std::size_t page = pageSize();
  const std::size_t sizes[] = {firstBlock - 1,
                               firstBlock,
                               firstBlock + 1,
                               firstBlock + page - 1,
                               firstBlock + page + 1,
                               read - 1,
                               read + 1,
                               500'000,
                               1'000'000,
                               1'300'000,
                               firstBlock + block - 1,
                               firstBlock + block,
                               firstBlock + block + 1,
                               firstBlock + block + read,
                               2'000'000,
                               2 * block + firstBlock - page};
  // A line read before: its reservation is kept for the next line, held from here on.
  {
    SocketPair pair;
    pair.appWrites("{}\n");
    std::string pending;
    ASSERT_EQ(json(receive(pair.ours, pending)), "{}");
  }
  struct Splits {
    std::string name;
    std::function<std::vector<std::size_t>(std::size_t size)> at;  // from the line's size
    std::size_t waiting = 0;  // bytes written before the first read; `at` counts from there
  };
  const Splits splitting[] = {
      {"as fast as it is written", [](std::size_t) { return std::vector<std::size_t>{}; }},
      {"the line feed alone",
       [](std::size_t size) {
         return std::vector<std::size_t>{size, size + 1};
       }},
      {"a byte either side of where the small pages and the first large one end",
       [&](std::size_t) {
         return std::vector<std::size_t>{firstBlock - 1, firstBlock + 1, firstBlock + block - 1,
                                         firstBlock + block + 1};
       }},
      // More than the small pages hold waits at the first read: the line starts on large pages.
      {"more than the small pages waiting at the first read",
       [](std::size_t) { return std::vector<std::size_t>{}; }, firstBlock + 4000},
      {"uneven pieces from one byte up",
       [](std::size_t size) {
         std::vector<std::size_t> at;
         for (std::size_t end = 1, piece = 1; end < size; piece = piece * 3 + 7, end += piece)
           at.push_back(end);
         return at;
       }},
  };
  const std::size_t held = ledgerHeldBytes();
  for (bool inPlace : {false, true}) {
    for (std::size_t size : sizes) {
      // The line is `size` bytes without its line feed; a short answer follows in the stream.
      const std::string prefix = R"({"result":{"content":[{"type":"image","data":")",
                        suffix = R"("}]}})";
      std::string text = test::randomBytes(size - prefix.size() - suffix.size(), 5);
      for (char& c : text)
        c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[c & 63];
      const std::string stream = prefix + text + suffix + "\n{\"b\":2}\n";
      for (const auto& split : splitting) {
        SCOPED_TRACE(std::to_string(size) + (inPlace ? ", left in the line, " : ", copied, ") +
                     split.name);
        SocketPair pair;
        const std::size_t waiting = std::min(split.waiting, stream.size());
        pair.appWrites(std::string_view(stream).substr(0, waiting));
        std::thread writer([&] {
          pair.appWritesSplitAt(std::string_view(stream).substr(waiting), split.at(size));
          pair.appCloses();
        });
        std::string pending;
        {
          auto first = receiveAnswer(pair.ours, pending, std::nullopt, inPlace);
          ASSERT_TRUE(first);
          const auto& data = first->message.at("result").at("content").at(0).at("data").as_string();
          if (inPlace) {
            // Left in the line and decoded there, when the text is base64 of a whole length.
            EXPECT_EQ(data, "");
            auto bytes = pictureBytes(*first, 0);
            auto decoded = decodeBase64(text);
            ASSERT_EQ(bytes.has_value(), decoded.has_value());
            if (bytes) {
              EXPECT_TRUE(*bytes == *decoded) << "picture of " << bytes->size();
            }
          } else {
            EXPECT_TRUE(std::string_view(data) == text) << "text of " << data.size() << " bytes";
          }
          // Memory mapped by the parser in between must not be unmapped under it.
          std::vector<std::unique_ptr<char[]>> noise;
          for (int i = 0; i < 8; ++i) noise.emplace_back(new char[block]);
          EXPECT_EQ(json(receive(pair.ours, pending)), R"({"b":2})");
        }
        writer.join();
        EXPECT_EQ(pending, "");
        EXPECT_EQ(ledgerHeldBytes(), held);
      }
    }
  }
}

// A line longer than can be held is no answer, and is not read to its end: an app that never
// ends its line cannot make vt grow without bound.
TEST(MessageLines, ALineLongerThanTheLimitIsNoAnswerAndNotReadOn) {
  struct Case {
    std::size_t textSize;
    bool fits;
  };
  constexpr std::size_t limit = 300'000;
  const Case cases[] = {{1000, true}, {limit - 20, true}, {limit, false}, {5 * limit, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.textSize);
    SocketPair pair;
    const std::string line = R"({"t":")" + std::string(c.textSize, 'x') + R"("})";
    // The app keeps its end open: only the limit can end the read early.
    std::thread writer([&] {
      std::string bytes = line + (c.fits ? "\n" : "");
      [[maybe_unused]] auto ignored = test::sendQuietly(pair.app, bytes.data(), bytes.size());
    });
    std::string pending;
    auto message = receive(pair.ours, pending, std::nullopt, limit);
    EXPECT_EQ(message.has_value(), c.fits);
    if (!c.fits) {
      EXPECT_EQ(pending, "");
    }
    // Unblock a writer whose bytes were never read.
    ::shutdown(pair.ours, SHUT_RD);
    pair.appCloses();
    writer.join();
  }
}

TEST(MessageLines, EndOfStreamMidLineDropsThePartialLine) {
  SocketPair pair;
  std::string pending;
  pair.appWrites("{\"a\":1}\n{\"par");
  pair.appCloses();
  EXPECT_EQ(json(receive(pair.ours, pending)), R"({"a":1})");
  EXPECT_EQ(json(receive(pair.ours, pending)), "none");
  EXPECT_EQ(pending, "");
}

TEST(MessageLines, DeepNestingUpToTheLimitParsesAndDeeperIsNotJson) {
  auto nested = [](std::size_t depth) {
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_TRUE(parseMessage(nested(1000)));
  EXPECT_TRUE(parseMessage(nested(maxJsonDepth)));
  EXPECT_FALSE(parseMessage(nested(maxJsonDepth + 1)));
  EXPECT_FALSE(parseMessage(nested(100'000)));
}

TEST(MessageLines, SendWritesOneCompactLineWithEscapedLineFeeds) {
  SocketPair pair;
  boost::json::object message{{"jsonrpc", "2.0"},
                              {"id", 3},
                              {"params", {{"text", "two\nlines\r\t\"q\"\\ \x01"}, {"ok", true}}}};
  send(pair.ours, message);
  std::string line = pair.appReads();
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line,
            R"({"jsonrpc":"2.0","id":3,"params":{"text":"two\nlines\r\t\"q\"\\ \u0001","ok":true}})"
            "\n");
  auto back = parseMessage(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, message);
}

TEST(MessageLines, SendOnAClosedConnectionReturnsAndReceiveGivesNone) {
  ::signal(SIGPIPE, SIG_IGN);
  SocketPair pair;
  pair.appCloses();
  send(pair.ours, {{"a", 1}});
  std::string pending;
  EXPECT_EQ(json(receive(pair.ours, pending)), "none");
}

}  // namespace
}  // namespace vt
