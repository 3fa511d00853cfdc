#include "completion.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "json_reader.h"
#include "support/exchange.h"
#include "support/peer.h"

namespace vt {
namespace {

const char* const toolsJson = R"([
  {"name":"tap","description":"Tap a label\nor a point","inputSchema":{"type":"object",
   "properties":{"text":{"type":"string","description":"The label\tto tap"},
                 "x":{"type":"number"}}}},
  {"name":"swipe","inputSchema":{"properties":{
     "direction":{"enum":["up","down",3,true,null]},"fast":{"type":"boolean"}}}},
  {"name":"look","description":"Take a picture"},
  {"name":"two words"},
  {"name":""},
  "not a tool"
])";

std::string shown(const std::vector<Candidate>& candidates) {
  std::string out;
  for (const auto& c : candidates)
    out += c.word + (c.description.empty() ? "" : "|" + c.description) + " ";
  return out;
}

TEST(Completion, OffersNamesKeysAndValuesFromTheAppsSchema) {
  auto tools = parseJson(toolsJson);
  ASSERT_TRUE(tools);
  struct Row {
    std::vector<std::string> words;
    std::string offered;
  };
  const Row rows[] = {
      {{""},
       "tools|list the app's tools help|list the app's tools --help|how to use vt "
       "tap|Tap a label swipe look|Take a picture find type wait press open_app wait_for_app "
       "scroll use_phone guide read_page hold ask_user "},
      {{"t"}, "tools|list the app's tools tap|Tap a label type "},
      {{"--"}, "--help|how to use vt "},
      {{"tap", ""}, "text=|The label to tap x= --save|save pictures to the file that follows "},
      {{"tap", "t"}, "text=|The label to tap "},
      {{"tap", "x=1", ""}, "text=|The label to tap --save|save pictures to the file that follows "},
      // A bare word gave the main argument; text= would only replace it.
      {{"tap", "Settings", ""}, "x= --save|save pictures to the file that follows "},
      {{"swipe", ""},
       "direction= fast= up down 3 true --save|save pictures to the file that follows "},
      {{"swipe", "d"}, "direction= down "},
      {{"swipe", "direction="}, "direction=up direction=down direction=3 direction=true "},
      {{"swipe", "direction=d"}, "direction=down "},
      {{"swipe", "fast="}, "fast=true fast=false "},
      {{"tap", "text="}, ""},
      {{"tap", "--save", ""}, ""},
      {{"tap", "--save", "a.jpg", ""},
       "text=|The label to tap x= --save|save pictures to the file that follows "},
      {{"tap", "--save", "--save", ""},
       "text=|The label to tap x= --save|save pictures to the file that follows "},
      // One tool's name after a listing word asks for its help; vt's own help takes no word.
      {{"tools", ""},
       "tap|Tap a label swipe look|Take a picture find type wait press open_app wait_for_app "
       "scroll use_phone guide read_page hold ask_user "},
      {{"help", "t"}, "tap|Tap a label type "},
      {{"help", "tap", ""}, ""},
      {{"--help", ""}, ""},
      {{"-h", "t"}, ""},
      // A tool the app does not list: what vt itself knows of it.
      {{"press", ""}, "key= --save|save pictures to the file that follows "},
      {{"look", ""}, "--save|save pictures to the file that follows "},
  };
  for (const auto& row : rows) {
    std::string words;
    for (const auto& word : row.words) words += "[" + word + "]";
    SCOPED_TRACE(words);
    EXPECT_EQ(shown(completions(row.words, &tools->get_array())), row.offered);
  }
}

// The listing words and the 15 tools that vt knows without the app, as users know them: a tool
// added to, dropped from or misspelt in vt's table shows here.
TEST(Completion, WithoutTheAppOffersWhatVtKnows) {
  EXPECT_EQ(shown(completions({""}, nullptr)),
            "tools|list the app's tools help|list the app's tools --help|how to use vt "
            "look tap find type wait press open_app wait_for_app swipe scroll use_phone guide "
            "read_page hold ask_user ");
  EXPECT_EQ(shown(completions({"help", "l"}, nullptr)), "look ");
  EXPECT_EQ(shown(completions({"swipe", ""}, nullptr)),
            "direction= --save|save pictures to the file that follows ");
  EXPECT_EQ(shown(completions({"hold", "3", ""}, nullptr)),
            "--save|save pictures to the file that follows ");
  EXPECT_EQ(shown(completions({}, nullptr)), shown(completions({""}, nullptr)));
}

TEST(Completion, LinesAreWordTabDescription) {
  EXPECT_EQ(completionLines({{"tap", "Tap it"}, {"x=", ""}}), "tap\tTap it\nx=\n");
  EXPECT_EQ(completionLines({}), "");
}

// A shell inserts the words and prints the descriptions as they come: a word it cannot insert
// safely is left out, and a description cannot reach the terminal's controls.
TEST(Completion, WordsWithControlsAreLeftOutAndDescriptionsShownSafely) {
  auto tools = parseJson(R"([
    {"name":"a\u001b]0;title\u0007","description":"named with OSC 0"},
    {"name":"a\u009b2J","description":"named with C1"},
    {"name":"a\u007f"},
    {"name":"ab","description":"\u001b]0;title\u0007\u001b[2J\u009b2J\rdone"},
    {"name":"swipe","inputSchema":{"properties":{
       "direction":{"enum":["ok","next\nline","tab\tbed","bell\u0007",""]},
       "a\u001b[2J":{"description":"a key with CSI"},
       "b":{"description":"\u001b]52;c;cHduZWQ=\u0007clipboard"}}}}
  ])");
  ASSERT_TRUE(tools);
  const auto* array = &tools->get_array();
  struct Row {
    std::vector<std::string> words;
    std::string lines;
  };
  const Row rows[] = {
      // The first line of a description ends at its CR.
      {{"a"}, "ab\t\\e]0;title\\a\\e[2J\\u009b2J\nask_user\n"},
      {{"swipe", "direction="}, "direction=ok\ndirection=\n"},
      {{"swipe", ""},
       "direction=\nb=\t\\e]52;c;cHduZWQ=\\aclipboard\nok\n--save\tsave pictures to the file "
       "that follows\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.words.back());
    EXPECT_EQ(completionLines(completions(row.words, array)), row.lines);
  }
}

// A Tab must not outlast its budget whatever the app sends: a list of a hundred thousand tools,
// half of them repeated, or as many values of one key. Offering each word once once took 26 s.
TEST(CompletionProcess, HugeListsFromTheAppStayWithinTheBudget) {
  constexpr int count = 100'000;
  std::string tools = R"({"name":"pick","inputSchema":{"properties":{"v":{"enum":[)";
  for (int i = 0; i < count; ++i)
    tools += (i > 0 ? ",\"" : "\"") + std::to_string(i % 50'000) + "\"";
  tools += "]}}}}";
  for (int i = 0; i < count; ++i) tools += R"(,{"name":"t)" + std::to_string(i % 50'000) + "\"}";
  const std::string answers[] = {
      test::initializeAnswer,
      test::toolsAnswer("[" + tools + "]"),
  };
  struct Case {
    std::vector<std::string> words;
    std::string someLine;
  };
  const Case cases[] = {{{""}, "t49999"}, {{"pick", "v="}, "v=49999"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    test::TempDir dir;
    test::ScriptedApp app(dir.file("app.sock"), test::replies({answers[0], answers[1]}));
    test::RunOptions options;
    options.args = c.words;
    options.env = {"VT_COMPLETE=bash", "VT_MCP_SOCK=" + dir.file("app.sock")};
    // The completion's budget is about a second: ten times that catches a Tab that hangs on a
    // long list, as one did for 26 s, and no slow spell of a loaded machine.
    options.timeout = std::chrono::seconds(10);
    auto run = test::runVt(options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;
    // Each word at most once; the app's words are there when its answer came in time.
    std::istringstream lines(run.out);
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(seen.insert(line).second) << line;
    if (run.out.find("t0\n") != std::string::npos || run.out.find("v=0\n") != std::string::npos) {
      EXPECT_TRUE(seen.count(c.someLine)) << c.someLine;
    }
  }
}

// A Tab asks for the tools as a command does: initialize, then once it is answered the
// notification that completes the handshake, then tools/list.
TEST(CompletionProcess, CompletesTheHandshakeBeforeAskingForTheTools) {
  test::TempDir dir;
  test::ScriptedApp app(
      dir.file("app.sock"),
      test::replies(
          {test::initializeAnswer, test::toolsAnswer(R"([{"name":"pick","description":"d"}])")}));
  test::RunOptions options;
  options.args = {"pi"};
  options.env = {"VT_COMPLETE=bash", "VT_MCP_SOCK=" + dir.file("app.sock")};
  options.timeout = std::chrono::seconds(10);
  auto run = test::runVt(options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "pick\td\n");
  app.stop();
  EXPECT_EQ(app.transcripts(),
            std::vector<std::string>{test::handshakeLines + test::toolsListLine});
}

// The words before the one being typed are read as a call reads them, even those a call would
// refuse: "--save" takes the next word as its path, whatever it looks like, and a bare word gives
// the main argument, however many there are.
TEST(Completion, ReadsTheEarlierWordsAsACallDoes) {
  auto tools = parseJson(toolsJson);
  ASSERT_TRUE(tools);
  const std::string save = "--save|save pictures to the file that follows ";
  struct Row {
    std::vector<std::string> words;
    bool withApp;
    std::string offered;
  };
  const Row rows[] = {
      // Words a call refuses: a second bare word, a bare word after the key it would set.
      {{"tap", "Home", "Away", ""}, true, "x= " + save},
      {{"tap", "text=a", "Home", ""}, true, "x= " + save},
      {{"swipe", "fast=true", "up", ""}, true, save},
      {{"look", "Settings", ""}, true, save},
      {{"press", "Enter", "Escape", ""}, false, save},
      // A word with nothing before its "=" is a bare word.
      {{"tap", "=x", ""}, true, "x= " + save},
      {{"tap", "x=1", "x=2", ""}, true, "text=|The label to tap " + save},
      {{"hold", "seconds=2", ""}, false, save},
      {{"hold", "x=1", ""}, false, "seconds= " + save},
      // The main argument given bare: neither its key nor its values are offered again.
      {{"swipe", "up", "d"}, true, ""},
      // A value being typed is offered whatever was given before.
      {{"swipe", "up", "direction="},
       true,
       "direction=up direction=down direction=3 direction=true "},
      // "--save" being typed is no path yet; the word after a "--save" is, whatever it holds.
      {{"tap", "--s"}, true, save},
      {{"tap", "--save"}, true, save},
      {{"tap", "--save", "text="}, true, ""},
      {{"tap", "--save", "a", "--save", ""}, true, ""},
      {{"tap", "--save", "a.jpg", "Home", ""}, true, "x= " + save},
      {{"tap", "--save=a.jpg", "Home", ""}, true, "x= " + save},
      {{"tap", "--save=sc"}, true, ""},
      {{"tap", "--save", "--save", "x=1", ""}, true, "text=|The label to tap " + save},
      {{"swipe", "--save", "up", ""}, true, "direction= fast= up down 3 true " + save},
      {{"tools", "x", ""}, true, ""},
  };
  for (const auto& row : rows) {
    std::string words;
    for (const auto& word : row.words) words += "[" + word + "]";
    SCOPED_TRACE(words);
    EXPECT_EQ(shown(completions(row.words, row.withApp ? &tools->get_array() : nullptr)),
              row.offered);
  }
}

}  // namespace
}  // namespace vt
