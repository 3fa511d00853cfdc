// The relay with VT_TRACE: the trace file against the bytes that passed both ways, the relay's
// bytes unchanged, and trace paths that must not be used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "message_lines.h"
#include "relay.h"
#include "support/files.h"
#include "support/other_user.h"
#include "support/peer.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RunOptions;

using test::readFile;

TEST(RelayTrace, HeaderNamesDirectionTimeAndSize) {
  EXPECT_EQ(traceHeader('>', timespec{0, 999}, 0), "> 1970-01-01T00:00:00.000000Z 0\n");
  EXPECT_EQ(traceHeader('<', timespec{1797379200, 123456789}, 65536),
            "< 2026-12-16T00:00:00.123456Z 65536\n");
}

// The records of a trace, each direction's bytes joined; fails the test on a malformed record.
struct Trace {
  std::string toApp, fromApp;
  std::vector<char> directions;
};

// The byte count of a record's header line, "D YYYY-MM-DDTHH:MM:SS.uuuuuuZ N"; none when the
// line is not one.
std::optional<std::size_t> recordSize(const std::string& line) {
  constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd.ddddddZ";
  if (line.size() < 4 + shape.size() ||
      std::string_view("<>=").find(line[0]) == std::string::npos || line[1] != ' ' ||
      line[2 + shape.size()] != ' ')
    return std::nullopt;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    char c = line[2 + i];
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i])
      return std::nullopt;
  }
  std::string count = line.substr(3 + shape.size());
  if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoul(count);
}

Trace parseTrace(const std::string& text) {
  Trace trace;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    auto size = end != std::string::npos ? recordSize(line) : std::nullopt;
    if (!size) {
      ADD_FAILURE() << "bad record header at " << at << ": " << line.substr(0, 80);
      return trace;
    }
    if (end + 1 + *size >= text.size() || text[end + 1 + *size] != '\n') {
      ADD_FAILURE() << "record at " << at << " is cut short";
      return trace;
    }
    std::string bytes = text.substr(end + 1, *size);
    if (line[0] == '>') trace.toApp += bytes;
    if (line[0] == '<') trace.fromApp += bytes;
    trace.directions.push_back(line[0]);
    at = end + 1 + *size + 1;
  }
  return trace;
}

struct Relayed {
  test::RunResult run;
  std::string appGot;
};

// Relays `toApp` from standard input and `fromApp` from the app (written while it reads, in
// pieces) with `env` added; the app hangs up once it has read everything and `more` bytes (an
// announcement).
Relayed relay(const test::TempDir& dir, const std::string& toApp, const std::string& fromApp,
              std::vector<std::string> env, std::size_t more = 0) {
  test::ScriptedApp app(dir.file("app.sock"),
                        test::writeWhileReading(fromApp, 1000, toApp.size() + more));
  RunOptions o;
  o.env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path, "VT_MCP_SOCK=" + dir.file("app.sock")};
  o.env.insert(o.env.end(), env.begin(), env.end());
  o.stdinData = toApp;
  o.keepStdinOpen = true;
  o.timeout = 60s;
  Relayed relayed{test::runVt(o), {}};
  auto transcripts = app.transcripts();
  if (transcripts.size() == 1) relayed.appGot = transcripts.front();
  return relayed;
}

TEST(RelayTrace, TraceHoldsEveryByteEachWayAndTheRelayIsUnchanged) {
  const std::string announced =
      R"({"jsonrpc":"2.0","method":"vantorel/client","params":{"name":"agent","phone":""}})"
      "\n";
  struct Case {
    std::string name;
    std::string toApp, fromApp;
  };
  const Case cases[] = {
      {"lines and half lines", "{\"id\":1}\n{\"id\"", "{\"result\":{}}\n{\"x\""},
      {"bytes of every value, megabytes each way", test::randomBytes(3 << 20, 1),
       test::randomBytes(3 << 20, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto relayed = relay(dir, c.toApp, c.fromApp,
                         {"VT_TRACE=" + dir.file("trace"), "VT_CLIENT=agent"}, announced.size());
    EXPECT_EQ(relayed.run.status, 0);
    EXPECT_EQ(relayed.run.err, "");
    EXPECT_TRUE(relayed.run.out == c.fromApp) << relayed.run.out.size() << " bytes out";
    EXPECT_TRUE(relayed.appGot == announced + c.toApp) << relayed.appGot.size() << " bytes in";

    struct stat info {};
    ASSERT_EQ(::lstat(dir.file("trace").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    Trace trace = parseTrace(readFile(dir.file("trace")));
    ASSERT_FALSE(trace.directions.empty());
    EXPECT_EQ(trace.directions.front(), '=');
    EXPECT_TRUE(trace.toApp == relayed.appGot) << trace.toApp.size() << " bytes traced in";
    EXPECT_TRUE(trace.fromApp == relayed.run.out) << trace.fromApp.size() << " bytes traced out";
  }
}

// Each run starts a new trace in place of the user's earlier one: nothing of another run, and
// private from the start.
TEST(RelayTrace, EachRunStartsANewPrivateTrace) {
  test::TempDir dir;
  const std::string earlier = "= 2026-01-01T00:00:00.000000Z 3\nold\n";
  std::ofstream(dir.file("trace"), std::ios::binary) << earlier;
  ::chmod(dir.file("trace").c_str(), 0644);
  for (std::string run : {"first", "second"}) {
    SCOPED_TRACE(run);
    auto relayed = relay(dir, run + " ping\n", run + " pong\n", {"VT_TRACE=" + dir.file("trace")});
    EXPECT_EQ(relayed.run.status, 0);
    EXPECT_EQ(relayed.run.err, "");
    EXPECT_EQ(relayed.run.out, run + " pong\n");
    Trace trace = parseTrace(readFile(dir.file("trace")));
    ASSERT_FALSE(trace.directions.empty());
    EXPECT_EQ(trace.directions.front(), '=');
    EXPECT_EQ(trace.toApp, run + " ping\n");
    EXPECT_EQ(trace.fromApp, run + " pong\n");
    struct stat info {};
    ASSERT_EQ(::lstat(dir.file("trace").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::getuid());
  }
  // Nothing else is left in the folder: no file half made.
  for (const auto& entry : fs::directory_iterator(dir.path))
    EXPECT_TRUE(entry.path().filename() == "trace" || entry.path().filename() == "app.sock")
        << entry.path();
}

// Another user opened the user's earlier trace while it could be read: a secret typed in the
// next run must not reach that descriptor.
TEST(RelayTrace, AnEarlyReaderOfTheTraceSeesNothingOfTheNextRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "a reader of another user needs root to start";
  test::TempDir dir(test::Reach::everyone);
  ::chmod(dir.path.c_str(), 0755);
  const std::string earlier = "= 2026-01-01T00:00:00.000000Z 3\nold\n";
  std::ofstream(dir.file("trace"), std::ios::binary) << earlier;
  ::chmod(dir.file("trace").c_str(), 0644);
  test::EarlyReader reader = test::openAsOtherUser(dir.file("trace"));
  ASSERT_GT(reader.pid, 0);
  auto relayed = relay(dir, "my PIN 4711\n", "ok\n", {"VT_TRACE=" + dir.file("trace")});
  EXPECT_EQ(relayed.run.status, 0);
  EXPECT_EQ(relayed.run.err, "");
  EXPECT_NE(readFile(dir.file("trace")).find("my PIN 4711"), std::string::npos);
  EXPECT_EQ(test::readThroughEarlyDescriptor(reader), earlier);
}

TEST(RelayTrace, AnUnusableTraceNeverStopsOrAltersTheRelay) {
  struct Case {
    std::string name;
    std::function<std::string(const test::TempDir&)> make;  // gives VT_TRACE's value
    std::string watched;                                    // a file that must stay as it was
    std::string reason;                                     // as the message gives it
  };
  const Case cases[] = {
      {"a link to the user's own file",
       [](const test::TempDir& dir) {
         std::ofstream(dir.file("victim")) << "keep\n";
         fs::create_symlink(dir.file("victim"), dir.file("trace"));
         return dir.file("trace");
       },
       "victim", "the file is a symbolic link"},
      {"a link to nowhere",
       [](const test::TempDir& dir) {
         fs::create_symlink(dir.file("planted"), dir.file("trace"));
         return dir.file("trace");
       },
       "planted", "the file is a symbolic link"},
      {"a hard link",
       [](const test::TempDir& dir) {
         std::ofstream(dir.file("victim")) << "keep\n";
         fs::create_hard_link(dir.file("victim"), dir.file("trace"));
         return dir.file("trace");
       },
       "victim", "the file has other links"},
      {"a FIFO with no reader",
       [](const test::TempDir& dir) {
         ::mkfifo(dir.file("trace").c_str(), 0600);
         return dir.file("trace");
       },
       "", "not a regular file"},
      {"a folder", [](const test::TempDir& dir) { return dir.path; }, "", "not a regular file"},
      {"a missing folder", [](const test::TempDir& dir) { return dir.file("missing/trace"); },
       "missing", "no such file or directory"},
      // The message stays one line, whatever the path holds.
      {"a missing folder whose name holds a line feed and an escape",
       [](const test::TempDir& dir) { return dir.file("new\nline\x1b[2J/trace"); }, "",
       "no such file or directory"},
      {"/dev/null", [](const test::TempDir&) { return std::string("/dev/null"); }, "",
       "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::string path = c.make(dir);
    std::string before = c.watched.empty() ? "" : readFile(dir.file(c.watched));
    bool existed = !c.watched.empty() && fs::exists(dir.file(c.watched));
    auto relayed = relay(dir, "ping\n", "pong\n", {"VT_TRACE=" + path});
    EXPECT_FALSE(relayed.run.timedOut);
    EXPECT_EQ(relayed.run.status, 0);
    EXPECT_EQ(relayed.run.out, "pong\n");
    // The path as the message shows it in a pipe: one line; an escape reaches only a file as is.
    std::string shown;
    for (char byte : path) shown += byte == '\n' ? "\\n" : std::string(1, byte);
    EXPECT_EQ(relayed.run.err,
              "Could not trace to " + shown + ": " + c.reason + "; relaying untraced.\n");
    EXPECT_EQ(relayed.appGot, "ping\n");
    if (!c.watched.empty()) {
      EXPECT_EQ(fs::exists(dir.file(c.watched)), existed);
      EXPECT_EQ(readFile(dir.file(c.watched)), before);
    }
  }
}

TEST(RelayTrace, AnotherUsersFileIsNotWritten) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  test::TempDir dir;
  std::ofstream(dir.file("trace")) << "theirs\n";
  ASSERT_EQ(::chown(dir.file("trace").c_str(), 65534, 65534), 0);
  auto relayed = relay(dir, "ping\n", "pong\n", {"VT_TRACE=" + dir.file("trace")});
  EXPECT_EQ(relayed.run.status, 0);
  EXPECT_EQ(relayed.run.out, "pong\n");
  EXPECT_EQ(relayed.run.err, "Could not trace to " + dir.file("trace") +
                                 ": the file belongs to another user; relaying untraced.\n");
  EXPECT_EQ(readFile(dir.file("trace")), "theirs\n");
}

}  // namespace
}  // namespace vt
