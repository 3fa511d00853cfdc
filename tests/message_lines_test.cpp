#include "message_lines.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include "answer.h"
#include "support/peer.h"

namespace vt {
namespace {

// A connected socket pair: `ours` is what send/readLine use, `app` plays the app's end.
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
    ASSERT_EQ(test::sendQuietly(app, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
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

// The line read, or why there was none.
std::string text(const Result<Line>& line) {
  if (const auto* failure = failureOf(line)) return "failed: " + failure->reason;
  const auto& bytes = std::get<Line>(line).bytes;
  return std::string(bytes.data(), bytes.size());
}

const std::string closed = "failed: the app closed the connection";

TEST(MessageLines, TwoLinesInOneReadAreHandedOutWithoutASecondRead) {
  SocketPair pair;
  std::string pending;
  pair.appWrites("{\"a\":1}\n\n{\"b\":2}\n");
  EXPECT_EQ(text(readLine(pair.ours, pending)), R"({"a":1})");
  // The app closes: the next lines can only come from the pending bytes.
  pair.appCloses();
  EXPECT_EQ(text(readLine(pair.ours, pending)), "");
  EXPECT_EQ(text(readLine(pair.ours, pending)), R"({"b":2})");
  EXPECT_EQ(text(readLine(pair.ours, pending)), closed);
}

// Lines either side of the first read's 64 KiB and of a large page, arriving as fast as they
// are written, with the line feed alone, split a byte either side of 64 KiB, or in uneven
// pieces from one byte up: each comes out whole and exact, and the line after it too.
TEST(MessageLines, LinesOfEverySizeAndSplitComeOutExact) {
  constexpr std::size_t firstRead = 65536, largePage = std::size_t{2} << 20;
  const std::size_t sizes[] = {0,
                               100,
                               firstRead - 1,
                               firstRead,
                               firstRead + 1,
                               3 * firstRead,
                               largePage - 1,
                               largePage,
                               largePage + 1,
                               5'000'000};
  struct Splits {
    std::string name;
    std::function<std::vector<std::size_t>(std::size_t size)> at;  // from the line's size
  };
  const Splits splitting[] = {
      {"as fast as it is written", [](std::size_t) { return std::vector<std::size_t>{}; }},
      {"the line feed alone", [](std::size_t size) { return std::vector<std::size_t>{size}; }},
      {"a byte either side of 64 KiB",
       [&](std::size_t) {
         return std::vector<std::size_t>{firstRead - 1, firstRead + 1};
       }},
      {"uneven pieces from one byte up",
       [](std::size_t size) {
         std::vector<std::size_t> at;
         for (std::size_t end = 1, piece = 1; end < size; piece = piece * 3 + 7, end += piece)
           at.push_back(end);
         return at;
       }},
  };
  for (std::size_t size : sizes) {
    const std::string line = test::randomBytes(size, 7), next = R"({"b":2})";
    std::string clean = line;
    std::replace(clean.begin(), clean.end(), '\n', ' ');
    const std::string stream = clean + "\n" + next + "\n";
    for (const auto& split : splitting) {
      SCOPED_TRACE(std::to_string(size) + ", " + split.name);
      SocketPair pair;
      std::thread writer([&] {
        pair.appWritesSplitAt(stream, split.at(size));
        pair.appCloses();
      });
      std::string pending;
      const std::string first = text(readLine(pair.ours, pending));
      const std::string second = text(readLine(pair.ours, pending));
      writer.join();
      EXPECT_TRUE(first == clean) << "read " << first.size() << " bytes of " << clean.size();
      EXPECT_EQ(second, next);
      EXPECT_EQ(text(readLine(pair.ours, pending)), closed);
      EXPECT_EQ(pending, "");
    }
  }
}

// A line longer than can be held is no line, and is not read to its end: an app that never
// ends its line cannot make vt grow without bound.
TEST(MessageLines, ALineLongerThanTheLimitIsNoneAndNotReadOn) {
  struct Case {
    std::size_t size;
    bool fits;
  };
  constexpr std::size_t limit = 300'000;
  const Case cases[] = {
      {1000, true}, {limit - 1, true}, {limit, true}, {limit + 1, false}, {5 * limit, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    SocketPair pair;
    // The app keeps its end open: only the limit can end the read early.
    std::thread writer([&] {
      std::string bytes = std::string(c.size, 'x') + (c.fits ? "\n" : "");
      [[maybe_unused]] auto ignored = test::sendQuietly(pair.app, bytes.data(), bytes.size());
    });
    std::string pending;
    const std::string line = text(readLine(pair.ours, pending, std::nullopt, limit));
    EXPECT_EQ(line,
              c.fits ? std::string(c.size, 'x') : "failed: the line is longer than 300000 bytes");
    EXPECT_EQ(pending, "");
    // Unblock a writer whose bytes were never read.
    ::shutdown(pair.ours, SHUT_RD);
    pair.appCloses();
    writer.join();
  }
}

TEST(MessageLines, NothingBeforeTheDeadlineIsATimeOut) {
  SocketPair pair;
  std::string pending;
  pair.appWrites("{\"par");
  auto line = readLine(pair.ours, pending,
                       std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  ASSERT_TRUE(failureOf(line));
  EXPECT_EQ(failureOf(line)->error, ETIMEDOUT);
  EXPECT_EQ(pending, "");
}

TEST(MessageLines, EndOfStreamMidLineDropsThePartialLine) {
  for (std::size_t partial : {std::size_t{4}, std::size_t{200'000}}) {
    SCOPED_TRACE(partial);
    SocketPair pair;
    std::thread writer([&] {
      pair.appWrites("{\"a\":1}\n" + std::string(partial, 'p'));
      pair.appCloses();
    });
    std::string pending;
    EXPECT_EQ(text(readLine(pair.ours, pending)), R"({"a":1})");
    EXPECT_EQ(text(readLine(pair.ours, pending)), closed);
    EXPECT_EQ(pending, "");
    writer.join();
  }
}

TEST(MessageLines, SendWritesOneCompactLineWithEscapedLineFeeds) {
  SocketPair pair;
  boost::json::object message{{"jsonrpc", "2.0"},
                              {"id", 3},
                              {"params", {{"text", "two\nlines\r\t\"q\"\\ \x01"}, {"ok", true}}}};
  send(pair.ours, message);
  std::string line = pair.appReads();
  EXPECT_EQ(line,
            R"({"jsonrpc":"2.0","id":3,"params":{"text":"two\nlines\r\t\"q\"\\ \u0001","ok":true}})"
            "\n");
  auto back = parseMessage(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, message);
}

TEST(MessageLines, SendOnAClosedConnectionReturnsAndTheNextReadGivesNone) {
  ::signal(SIGPIPE, SIG_IGN);
  SocketPair pair;
  pair.appCloses();
  send(pair.ours, {{"a", 1}});
  std::string pending;
  EXPECT_EQ(text(readLine(pair.ours, pending)), closed);
}

}  // namespace
}  // namespace vt
