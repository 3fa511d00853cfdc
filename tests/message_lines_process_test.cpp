// Long answers read by the real vt: texts cut between reads inside a character, and answers
// under a memory limit, which must end in the answer or a message, never in a signal.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <thread>

#include "message_lines.h"
#include "support/exchange.h"
#include "support/files.h"
#include "support/peer.h"

#if defined(__linux__)
#include <linux/sockios.h>
#endif

namespace vt {
namespace {

using namespace std::chrono_literals;
using test::Connection, test::Exchange, test::RunOptions, test::textAnswer;

const std::string initAnswer = test::initializeAnswer + "\n";

// Why limits on vt's memory cannot be tested here; none when they can.
std::optional<std::string> memoryLimitsUntestable() {
#ifdef VT_SANITIZED
  return "a sanitizer reserves more address space than the limit allows";
#endif
#ifdef __APPLE__
  return "macOS does not enforce a limit on address space";
#endif
  if (test::emulated())
    return "the emulator maps the program's memory from its own reserve, past the limit";
  return std::nullopt;
}

// Writes `bytes` up to each of `cuts`, each piece once vt has read all before it, so that vt's
// reads end at the cuts.
void writeInPieces(Connection& c, std::string_view bytes, const std::vector<std::size_t>& cuts) {
  std::size_t from = 0;
  for (std::size_t to : cuts) {
#if defined(__linux__)
    for (int waiting = 0; waiting < 2'000'000; ++waiting) {
      int unread = 0;
      if (::ioctl(c.fd, SIOCOUTQ, &unread) != 0 || unread == 0) break;
      std::this_thread::yield();
    }
#endif
    c.write(bytes.substr(from, to - from));
    from = to;
  }
}

// The audit's case: a read ends after the first byte of an "é" that follows the first 64 KiB,
// and 10,000 plain bytes come after it.
TEST(MessageLinesProcess, ATextCutInsideACharacterIsPrintedExact) {
#if !defined(__linux__)
  GTEST_SKIP() << "the app side cannot tell when vt has read a piece";
#endif
  const std::string text = std::string(70000, 'a') + "\xC3\xA9" + std::string(10000, 'b');
  const std::string answer = textAnswer(text);
  const std::size_t cut = answer.find('\xC3') + 1;
  Exchange exchange;
  auto run = exchange.run(
      [&](Connection& c) {
        c.readRequest();
        c.write(initAnswer);
        c.readRequest();
        writeInPieces(c, answer, {65536, cut, answer.size()});
        c.readToEnd(5s);
      },
      {"read_page"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out == text + "\n")
      << "first difference at byte "
      << std::mismatch(run.out.begin(), run.out.end(), text.begin(), text.end()).first -
             run.out.begin();
  EXPECT_EQ(run.err, "");
}

// Under an address-space or data limit an answer is shown, or the run ends with a message and
// status 1: never a signal, an abort or an uncaught exception.
TEST(MessageLinesProcess, AnswersUnderAMemoryLimit) {
  if (auto why = memoryLimitsUntestable()) GTEST_SKIP() << *why;
  const std::string noAnswer = "No answer from Vantorel.\n", noMemory = "Not enough memory.\n";
  struct Case {
    std::string name;
    bool data;  // RLIMIT_DATA rather than RLIMIT_AS
    unsigned long limitKiB;
    std::string answer;
    std::vector<std::string> settings;
    std::string out;                // what a run that shows the answer prints
    std::vector<std::string> errs;  // the messages a run that cannot show it may give
  };
  const std::string spaces = std::string(120'000'000, ' ') + "{}\n";
  const std::string text30 = std::string(30'000'000, 'x');
  const std::string text70 = std::string(70'000'000, 'x');
  const std::vector<Case> cases = {
      // A line longer than the memory vt may take under the limit is not read on.
      {"a 200 MiB text in 96 MiB",
       false,
       96 << 10,
       textAnswer(std::string(200 << 20, 'x')),
       {},
       "",
       {noMemory}},
      {"a line longer than the reservation, address space",
       false,
       300000,
       spaces,
       {},
       "",
       {noMemory}},
      {"a line longer than the reservation, data", true, 300000, spaces, {}, "", {noMemory}},
      // The reservation leaves memory for the text's copy and its rendering.
      {"a 30 MB text in 293 MiB", false, 300000, textAnswer(text30), {}, text30 + "\n", {}},
      {"a 30 MB text in 293 MiB of data", true, 300000, textAnswer(text30), {}, text30 + "\n", {}},
      // Too little memory to show the text: a message, wherever the memory ran out.
      {"a 70 MB text in 259 MiB", false, 265000, textAnswer(text70), {}, "", {noMemory, noAnswer}},
      {"a 70 MB text as JSON in 259 MiB",
       false,
       265000,
       textAnswer(text70),
       {"VT_OUTPUT=json"},
       "",
       {noMemory, noAnswer}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange exchange;
    RunOptions o;
    (c.data ? o.dataLimit : o.addressSpaceLimit) = c.limitKiB * 1024;
    o.timeout = 120s;
    // Each answer ends in its line feed already.
    const std::string answer(c.answer, 0, c.answer.size() - 1);
    auto run =
        exchange.run(test::replies({test::initializeAnswer, answer}), {"read_page"}, c.settings, o);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, 0);
    if (c.errs.empty()) {
      EXPECT_EQ(run.status, 0);
      EXPECT_TRUE(run.out == c.out) << "printed " << run.out.size() << " bytes";
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_NE(std::find(c.errs.begin(), c.errs.end(), run.err), c.errs.end()) << run.err;
    }
  }
}

// The app's own messages before a long answer are skipped, even when the answer begins in the
// same read as they do.
TEST(MessageLinesProcess, NotificationsBeforeALongAnswer) {
  const std::string picture = test::randomBytes(3'000'000, 21);
  const std::string stream =
      R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})"
      "\n"
      R"({"jsonrpc":"2.0","id":"p","method":"ping"})"
      "\n" +
      test::callAnswer("[" + test::imageItem(picture) + R"(,{"type":"text","text":"done"}])");
  Exchange exchange;
  auto run =
      exchange.run(test::replies({test::initializeAnswer, stream}), {"look", "--save", "shot.jpg"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Picture saved to shot.jpg\n\ndone\n");
  EXPECT_TRUE(test::readFile(exchange.dir.file("shot.jpg")) == picture);
}

// A line past the longest vt holds (2 GiB) is no answer, and is not read on: an app that never
// ends its line cannot make vt grow without bound.
TEST(MessageLinesProcess, ALinePastTwoGibibytesIsNoAnswer) {
  if (test::emulated()) GTEST_SKIP() << "2 GiB through an emulator takes minutes";
  Exchange exchange;
  RunOptions options;
  options.timeout = 120s;
  auto run = exchange.run(
      [&](Connection& c) {
        c.readRequest();
        c.write(initAnswer);
        c.readRequest();
        const std::string chunk(1 << 20, 'x');
        c.write(R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":")");
        // Never ended: only vt's limit stops it, and then the writes fail.
        for (std::size_t sent = 0; sent <= (std::size_t{2} << 30) + chunk.size();
             sent += chunk.size())
          if (!c.write(chunk)) break;
      },
      {"read_page"}, options);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "No answer from Vantorel.\n");
}

// A long text full of escapes, every "/" sent as "\/", a second text and a picture, under an
// address-space or a data limit swept in small steps from too little to enough, in text and in
// JSON output: every run shows the answer whole, or ends with a message and status 1; never a
// signal, an abort or an uncaught exception.
TEST(MessageLinesProcess, MemoryLimitsSweptAcrossWhereMemoryRunsOut) {
  if (auto why = memoryLimitsUntestable()) GTEST_SKIP() << *why;
  const std::string pieces[] = {"abc", "/",  "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80",
                                "\n",  "\"", "\\"};
  std::string text, escaped;
  const std::string bytes = test::randomBytes(750'000, 11);
  for (unsigned char c : bytes) {
    const std::string& piece = pieces[c % 8];
    text += piece;
    escaped += piece == "/"    ? "\\/"
               : piece == "\n" ? "\\n"
               : piece == "\"" ? "\\\""
               : piece == "\\" ? "\\\\"
                               : piece;
  }
  const std::string picture = test::randomBytes(300'000, 12);
  const auto script =
      test::replies({test::initializeAnswer, test::callAnswer("[" + test::textItem(escaped) + "," +
                                                              test::textItem("second") + "," +
                                                              test::imageItem(picture) + "]")});
  const std::string picturePath = "shot.jpg";
  const std::string shown = text + "\nsecond\nPicture saved to " + picturePath + "\n\n";
  std::string json;  // the JSON output, as a run without a limit gives it
  {
    Exchange exchange;
    auto run = exchange.run(script, {"look"}, {"VT_OUTPUT=json"});
    ASSERT_EQ(run.status, 0) << run.err;
    json = run.out;
    ASSERT_NE(json.find("second"), std::string::npos);
  }
  const std::string noAnswer = "No answer from Vantorel.\n", noMemory = "Not enough memory.\n";
  int shownWhole = 0, refused = 0;
  for (bool data : {false, true}) {
    for (bool asJson : {false, true}) {
      for (unsigned long kib = 4096; kib <= 40960; kib += 256) {
        SCOPED_TRACE(std::string(data ? "data" : "address space") + " limit of " +
                     std::to_string(kib) + " KiB" + (asJson ? ", JSON" : ""));
        Exchange exchange;
        RunOptions o;
        (data ? o.dataLimit : o.addressSpaceLimit) = kib * 1024;
        std::vector<std::string> settings;
        if (asJson) settings.push_back("VT_OUTPUT=json");
        auto run = exchange.run(script, {"look", "--save", picturePath}, settings, o);
        ASSERT_FALSE(run.timedOut);
        ASSERT_EQ(run.signal, 0) << run.err;
        if (run.status == 0) {
          ++shownWhole;
          ASSERT_TRUE(run.out == (asJson ? json : shown))
              << "printed " << run.out.size() << " bytes";
          ASSERT_EQ(run.err, "");
          if (!asJson) {
            ASSERT_TRUE(test::readFile(exchange.dir.file(picturePath)) == picture);
          }
        } else {
          ++refused;
          ASSERT_EQ(run.status, 1);
          ASSERT_TRUE(run.err == noAnswer || run.err == noMemory) << run.err;
        }
      }
    }
  }
  // The sweep spans both sides of where memory runs out.
  EXPECT_GT(shownWhole, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace vt
