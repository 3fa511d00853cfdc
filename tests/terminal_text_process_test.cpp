// The real vt writing to pseudo-terminals that the test opens, and to pipes: what the app sends
// and what vt echoes of its input reaches a terminal as visible escapes, and a pipe as it came;
// a message that echoes input is one line wherever it goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "json_reader.h"
#include "support/exchange.h"
#include "support/files.h"
#include "support/peer.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::callAnswer;
using test::initializeAnswer;
using test::textItem;

// A JPEG's first bytes are enough: vt writes what it decodes.
const std::string imageAnswer = callAnswer("[" + test::imageItem("\xFF\xD8\xFF\xE0") + "]");

// What the phone showed: the title set, the clipboard written, the screen cleared, a line
// overwritten through a lone CR, CSI as a C1 character, DEL, a right-to-left override.
const std::string hostileJson =
    R"(Me: hi\u001b]0;pwned\u0007\u001b]52;c;cHduZWQ=\u0007\u001b[2J\rDone\u009b2J\u007f\ttab\nnext\u202etxt)";
const std::string hostileRaw =
    "Me: hi\x1B]0;pwned\x07\x1B]52;c;cHduZWQ=\x07\x1B[2J\rDone\xC2\x9B"
    "2J\x7F\ttab\nnext\xE2\x80\xAEtxt";
const std::string hostileShown =
    "Me: hi\\e]0;pwned\\a\\e]52;c;cHduZWQ=\\a\\e[2J\\rDone\\u009b2J\\u007f\ttab\nnext\\u202etxt";

// Text that reads otherwise than it is: reordered by bidirectional controls (the file named
// "invoice\u202egpj.exe" looks like "invoiceexe.jpg"), or holding characters that show nothing.
const std::string hiddenJson =
    R"(invoice\u202egpj.exe \u202a\u202b\u202c\u202d \u2066a\u2069\u2067b\u2068c )"
    R"(\u061c\u200e\u200f pass\u200bword\u200d\ufeff\u2028\u2029end)";
const std::string hiddenRaw =
    "invoice\u202egpj.exe \u202a\u202b\u202c\u202d \u2066a\u2069\u2067b\u2068c "
    "\u061c\u200e\u200f pass\u200bword\u200d\ufeff\u2028\u2029end";

struct Row {
  std::string name;
  std::vector<std::string> args, env;
  std::vector<std::string> answers;  // after the initialize answer
  std::string outOnTerminal, errOnTerminal, outInPipe, errInPipe;
  int status;
};

struct Outcome {
  test::RunResult result;
  std::string received;
};

Outcome run(const test::TempDir& dir, const Row& row, bool terminal) {
  std::vector<std::string> replies = {initializeAnswer};
  replies.insert(replies.end(), row.answers.begin(), row.answers.end());
  test::ScriptedApp app(dir.file("app.sock"), test::replies(replies));
  test::RunOptions options;
  options.args = row.args;
  options.env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path, "TMPDIR=" + dir.path,
                 "VT_MCP_SOCK=" + dir.file("app.sock")};
  options.env.insert(options.env.end(), row.env.begin(), row.env.end());
  options.cwd = dir.path;
  options.timeout = 30s;
  options.stdoutTerminal = options.stderrTerminal = terminal;
  Outcome outcome{test::runVt(options), ""};
  auto transcripts = app.transcripts();
  if (!transcripts.empty()) outcome.received = transcripts.front();
  return outcome;
}

TEST(TerminalTextProcess, TerminalsGetEscapesAndPipesTheBytes) {
  test::TempDir dir;
  fs::create_directory(dir.file("pictures"));
  const std::string longWord = "\xFF" + std::string(10000, 'x') + "\n\x1B[2J";
  const std::string longShown = "\xEF\xBF\xBD" + std::string(10000, 'x') + "\\n";
  const std::string complaint = "Don't know what to do with \u201C";
  const std::string useKeys = "\u201D. Use key=value.\n";
  const std::string badTimeout =
      "VT_TIMEOUT must be a positive number of seconds, such as 5 or 0.5, not \u201C";
  const std::string badOutput = "VT_OUTPUT must be json, or unset for text, not \u201C";
  const std::string optionsListed =
      ". The options are --help (-h) and --version (-V), before a tool's name; settings are "
      "environment variables, such as VT_OUTPUT=json (see vt --help).\n";
  const std::string savePath = "pictures/a\x1B]0;t\x07\n.jpg";
  const std::string missingPath = "none/a\x1B]0;t\x07\n.jpg";
  const Row rows[] = {
      {"a tool's text",
       {"read_page"},
       {},
       {callAnswer("[" + textItem(hostileJson) + "]")},
       hostileShown + "\n",
       "",
       hostileRaw + "\n",
       "",
       0},
      {"a tool's text that reads otherwise than it is",
       {"read_page"},
       {},
       {callAnswer("[" + textItem(hiddenJson) + "]")},
       hiddenJson + "\n",
       "",
       hiddenRaw + "\n",
       "",
       0},
      {"the app's error naming an unknown tool",
       {"\x1B]0;t\x07"},
       {},
       {R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Unknown tool: \u001b]0;t\u0007"}})"},
       "Unknown tool: \\e]0;t\\a\n",
       "",
       "Unknown tool: \x1B]0;t\x07\n",
       "",
       1},
      {"the tool listing",
       {"tools"},
       {},
       {test::toolsAnswer(R"([{"name":"a\u001b[2J","description":"\u009b2J\rb"}])")},
       "Usage: vt <tool> [main-argument] [key=value ...] [--save picture.jpg]\n\n  a\\e[2J  "
       "\\u009b2J\\rb\n\n",
       "",
       "Usage: vt <tool> [main-argument] [key=value ...] [--save picture.jpg]\n\n  a\x1B[2J  "
       "\xC2\x9B"
       "2J\rb\n\n",
       "",
       0},
      // JSON escapes C0 itself; DEL and C1 are written the JSON way on a terminal only.
      {"JSON output",
       {"read_page"},
       {"VT_OUTPUT=json"},
       {callAnswer("[" + textItem(R"(\u001b]0;t\u0007\u009b\u007f)") + "]")},
       R"({"content":[{"type":"text","text":"\u001b]0;t\u0007\u009b\u007f"}]})"
       "\n",
       "",
       "{\"content\":[{\"type\":\"text\",\"text\":\"\\u001b]0;t\\u0007\xC2\x9B\x7F\"}]}\n",
       "",
       0},
      {"a stray word",
       {"look", "x\x1B]0;t\x07\ny"},
       {},
       {},
       "",
       complaint + "x\\e]0;t\\a\\ny" + useKeys,
       "",
       complaint + "x\x1B]0;t\x07\\ny" + useKeys,
       2},
      {"a stray word of 10 kB, not UTF-8",
       {"look", longWord},
       {},
       {},
       "",
       complaint + longShown + "\\e[2J" + useKeys,
       "",
       complaint + longShown + "\x1B[2J" + useKeys,
       2},
      {"a slip in a tool's name",
       {"ta\x1B", "x"},
       {},
       {},
       "",
       "vt knows no tool \u201Cta\\e\u201D; did you mean \u201Ctap\u201D?\n" + complaint + "x" +
           useKeys,
       "",
       "vt knows no tool \u201Cta\x1B\u201D; did you mean \u201Ctap\u201D?\n" + complaint + "x" +
           useKeys,
       2},
      {"an unknown option",
       {"-\x1B]0;t\x07\n"},
       {},
       {},
       "",
       "Unknown option \u201C-\\e]0;t\\a\\n\u201D" + optionsListed,
       "",
       "Unknown option \u201C-\x1B]0;t\x07\\n\u201D" + optionsListed,
       2},
      {"VT_TIMEOUT",
       {"look"},
       {"VT_TIMEOUT=5\n\x1B[2J"},
       {},
       "",
       badTimeout + "5\\n\\e[2J\u201D.\n",
       "",
       badTimeout + "5\\n\x1B[2J\u201D.\n",
       2},
      {"VT_OUTPUT",
       {"look"},
       {"VT_OUTPUT=json\r\xC2\x9B"},
       {},
       "",
       badOutput + "json\\r\\u009b\u201D.\n",
       "",
       badOutput + "json\\r\xC2\x9B\u201D.\n",
       2},
      {"a --save path",
       {"look", "--save", savePath},
       {},
       {imageAnswer},
       "Picture saved to pictures/a\\e]0;t\\a\\n.jpg\n\n",
       "",
       "Picture saved to pictures/a\x1B]0;t\x07\\n.jpg\n\n",
       "",
       0},
      {"a --save path that cannot be written",
       {"look", "--save", missingPath},
       {},
       {imageAnswer},
       "",
       "Could not save picture to none/a\\e]0;t\\a\\n.jpg: no such file or directory.\n",
       "",
       "Could not save picture to none/a\x1B]0;t\x07\\n.jpg: no such file or directory.\n",
       1},
  };
  for (const auto& row : rows) {
    for (bool terminal : {true, false}) {
      SCOPED_TRACE(row.name + (terminal ? " on terminals" : " in pipes"));
      Outcome outcome = run(dir, row, terminal);
      EXPECT_EQ(outcome.result.out, terminal ? row.outOnTerminal : row.outInPipe);
      EXPECT_EQ(outcome.result.err, terminal ? row.errOnTerminal : row.errInPipe);
      EXPECT_EQ(outcome.result.status, row.status);
      // Either way the app got the words as they were typed.
      if (row.args.front() == "\x1B]0;t\x07") {
        EXPECT_NE(outcome.received.find(R"("name":"\u001b]0;t\u0007")"), std::string::npos);
      }
    }
  }
  EXPECT_EQ(test::readFile(dir.file(savePath)), "\xFF\xD8\xFF\xE0");
}

// What a terminal shows of a JSON answer still reads as the same JSON.
TEST(TerminalTextProcess, JsonOnATerminalIsTheSameJson) {
  test::TempDir dir;
  Row row{"json",
          {"read_page"},
          {"VT_OUTPUT=json"},
          {callAnswer("[" + textItem(hostileJson) + "]")},
          "",
          "",
          "",
          "",
          0};
  auto shown = run(dir, row, true).result.out;
  auto piped = run(dir, row, false).result.out;
  auto fromTerminal = parseJson(shown);
  auto fromPipe = parseJson(piped);
  ASSERT_TRUE(fromTerminal) << shown;
  ASSERT_TRUE(fromPipe) << piped;
  EXPECT_EQ(*fromTerminal, *fromPipe);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\x1B'), 0);
  EXPECT_EQ(shown.find("\xC2\x9B"), std::string::npos);
}

}  // namespace
}  // namespace vt
