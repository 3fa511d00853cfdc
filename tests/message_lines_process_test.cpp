// Long answers read by the real vt: texts cut between reads inside a character, and answers
// under a memory limit, which must end in the answer or a message, never in a signal.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <thread>

#include "message_lines.h"
#include "support/exchange.h"
#include "support/peer.h"

#if defined(__linux__)
#include <linux/sockios.h>
#endif

namespace vt {
namespace {

using namespace std::chrono_literals;
using test::Connection, test::Exchange, test::RunOptions, test::textAnswer;

const std::string initAnswer = test::initializeAnswer + "\n";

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
#ifdef VT_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit allows";
#endif
#ifdef __APPLE__
  GTEST_SKIP() << "macOS does not enforce a limit on address space";
#endif
  if (test::emulated())
    GTEST_SKIP() << "the emulator maps the program's memory from its own reserve, past the limit";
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
      // Memory refused while a line grows: no answer, and the run ends there.
      {"a 200 MiB text in 96 MiB",
       false,
       96 << 10,
       textAnswer(std::string(200 << 20, 'x')),
       {},
       "",
       {noAnswer}},
      // The line outgrows the reservation made under the limit, after all of it has been read
      // and unmapped: the reservation is not unmapped a second time.
      {"a line longer than the reservation, address space",
       false,
       300000,
       spaces,
       {},
       "",
       {noAnswer}},
      {"a line longer than the reservation, data", true, 300000, spaces, {}, "", {noAnswer}},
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
    auto run = exchange.run(
        [&](Connection& connection) {
          connection.readRequest();
          connection.write(initAnswer);
          connection.readRequest();
          connection.write(c.answer);
          connection.readToEnd(5s);
        },
        {"read_page"}, c.settings, o);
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

}  // namespace
}  // namespace vt
