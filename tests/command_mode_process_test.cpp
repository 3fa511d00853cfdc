// The real vt against a scripted app: the request lines it writes, and its output, files and
// exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/exchange.h"
#include "support/files.h"
#include "support/other_user.h"
#include "support/peer.h"

namespace vt {
namespace {

using namespace std::chrono_literals;
using test::callAnswer;
using test::callLine;
using test::Exchange;
using test::handshakeLines;
using test::imageItem;
using test::initializeAnswer;
using test::RunOptions;
using test::textItem;
using test::toolsAnswer;
using test::toolsListLine;

using test::temporaryFolderFollowsTmpdir;

using test::exists;
using test::readFile;

std::string randomBytes(std::size_t size) { return test::randomBytes(size, 11); }

TEST(CommandModeProcess, ListingPrintsUsageWithTheRunNameAndEveryTool) {
  const std::string listAnswer = toolsAnswer(
      R"([{"name":"tap","description":"Tap on a text","inputSchema":{"type":"object"}},)"
      R"({"name":"look"}])");
  struct Row {
    std::vector<std::string> args;
    std::string argv0;
    std::string me;
    std::string err = "";
  };
  const Row rows[] = {
      {{"tools"}, "/opt/tools/mcpc", "mcpc"},
      {{"help"}, "./bin/vantorel-cli", "vantorel-cli"},
      // Words after a listing word other than one tool's name are never read.
      {{"help", "tap", "x=1"}, "vt", "vt"},
      {{"tools", "look", "--save", "a.jpg"}, "vt", "vt"},
      // One word that names none of the app's tools: the listing, and a line on what it may
      // have meant.
      {{"help", "Tap"},
       "vt",
       "vt",
       "The app has no tool \u201CTap\u201D; did you mean \u201Ctap\u201D?\n"},
      {{"tools", "nosuchtool"}, "vt", "vt", "The app has no tool \u201Cnosuchtool\u201D.\n"},
      // The name of the link that ran it, not of the file it leads to.
      {{"tools"}, "bin/vt-link", "vt-link"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.argv0);
    Exchange exchange;
    RunOptions options;
    options.argv0 = row.argv0;
    auto result = exchange.run(test::replies({initializeAnswer, listAnswer}), row.args, options);
    EXPECT_EQ(result.out, "Usage: " + row.me +
                              " <tool> [main-argument] [key=value ...] [--save picture.jpg]\n\n"
                              "  tap  Tap on a text\n\n"
                              "  look  \n\n");
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(exchange.received, handshakeLines + toolsListLine);
  }
}

// A listing of megabytes spans several of the reader's blocks: every run must print it whole.
// Such answers once made one run in six die of a mapping given back twice.
TEST(CommandModeProcess, ListingsOfMegabytesPrintWholeEveryRun) {
  for (int tools : {5'500, 14'000, 21'500}) {
    SCOPED_TRACE(tools);
    std::string list = "[", listing;
    for (int i = 0; i < tools; ++i) {
      const std::string name = "tool" + std::to_string(i);
      list += std::string(i > 0 ? "," : "") + R"({"name":")" + name +
              R"(","description":"Does the thing number )" + std::to_string(i) +
              R"(","inputSchema":{"type":"object"}})";
      listing += "  " + name + "  Does the thing number " + std::to_string(i) + "\n\n";
    }
    const std::string answer = toolsAnswer(list + "]");
    for (int run = 0; run < 6; ++run) {
      Exchange exchange;
      auto result = exchange.run(test::replies({initializeAnswer, answer}), {"tools"});
      ASSERT_EQ(result.signal, 0) << "run " << run << " of an answer of " << answer.size();
      EXPECT_EQ(result.status, 0);
      EXPECT_TRUE(result.out.ends_with("\n\n" + listing)) << result.out.substr(0, 200);
      EXPECT_EQ(result.err, "");
    }
  }
}

TEST(CommandModeProcess, ToolCallSendsTheTypedArgumentsAndPrintsTheAnswer) {
  struct Row {
    std::vector<std::string> args;
    std::string request;
    std::string answer;
    std::string out;
    int status;
    std::string err = "";
  };
  const Row rows[] = {
      {{"tap", "Settings"},
       callLine("tap", R"({"text":"Settings"})"),
       callAnswer("[" + textItem("Tapped Settings") + "]"),
       "Tapped Settings\n",
       0},
      {{"swipe", "up", "steps=[1,{\"a\":2}]", "x=-0", "pin=0420", "on=true", "--save", "s.jpg"},
       callLine("swipe",
                R"({"direction":"up","steps":[1,{"a":2}],"x":-0.0,"pin":"0420","on":true})"),
       callAnswer("[" + textItem("one") + "," + textItem("two") + "]"),
       "one\ntwo\n",
       0,
       // A picture was asked for and none came: the earlier s.jpg, if any, is what is there.
       "No picture came back: nothing was saved to s.jpg.\n"},
      {{"look"}, callLine("look", "{}"), R"({"jsonrpc":"2.0","id":3,"result":{}})", "", 0},
      {{"hold", "3"},
       callLine("hold", R"({"seconds":3})"),
       callAnswer("[" + textItem("No phone") + "]", R"(,"isError":true)"),
       "No phone\n",
       1},
      {{"nope"},
       callLine("nope", "{}"),
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Unknown tool: nope"}})",
       "Unknown tool: nope\n",
       1},
      {{"nope"}, callLine("nope", "{}"), R"({"jsonrpc":"2.0","id":3,"error":{}})", "Error\n", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    Exchange exchange;
    auto result = exchange.run(test::replies({initializeAnswer, row.answer}), row.args);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(exchange.received, handshakeLines + row.request);
    EXPECT_FALSE(exists(exchange.dir.file("s.jpg")));
  }
}

// initialize names vt and its version; its answer, after any messages of the app's own, is
// followed by notifications/initialized before the next request. A line that is no answer
// completes no handshake: the request follows it at once.
TEST(CommandModeProcess, TheHandshakeIsCompletedOnlyOnceInitializeIsAnswered) {
  const std::string initialize =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("clientInfo":{"name":"Terminal","version":")" VT_VERSION R"("},"capabilities":{}}})"
      "\n";
  const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                                  "\n";
  const std::string ping = R"({"jsonrpc":"2.0","id":"p","method":"ping"})";
  struct Row {
    std::string name;
    std::vector<std::string> args;
    std::string initializeAnswer;  // the app's line(s) in answer to initialize
    std::string received;
  };
  const Row rows[] = {
      {"answered",
       {"tap", "Settings"},
       initializeAnswer,
       initialize + initialized + callLine("tap", R"({"text":"Settings"})")},
      {"answered after a request of the app's",
       {"tools"},
       ping + "\n" + initializeAnswer,
       initialize + initialized + toolsListLine},
      {"a line that is no message",
       {"tap", "Settings"},
       "progress: 50%",
       initialize + callLine("tap", R"({"text":"Settings"})")},
      {"an array", {"tools"}, "[1]", initialize + toolsListLine},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Exchange exchange;
    const std::string answer = row.args.front() == "tools"
                                   ? toolsAnswer(R"([{"name":"tap"}])")
                                   : callAnswer("[" + textItem("Tapped") + "]");
    auto result = exchange.run(test::replies({row.initializeAnswer, answer}), row.args);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find(row.args.front() == "tools" ? "  tap  \n" : "Tapped\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(exchange.received, row.received);
  }
}

TEST(CommandModeProcess, AWordThatCannotBePlacedEndsTheRunBeforeTheCall) {
  struct Row {
    std::vector<std::string> args;
    std::string word;
    std::string first = "";  // the line before the complaint
  };
  const std::string tapSlip = "; did you mean \u201Ctap\u201D?\n";
  const Row rows[] = {
      {{"tap", "Home", "Away", "more"}, "Away"},
      {{"look", ""}, ""},
      // Not UTF-8: named as U+FFFD, in a complaint that is valid UTF-8 itself.
      {{"look", "\xFF"}, "\xEF\xBF\xBD"},
      {{"Tap", "\xC3\x28"}, "\xEF\xBF\xBD(", "vt knows no tool \u201CTap\u201D" + tapSlip},
      // A slip of the keyboard in the tool's name is named first; the app's tools are not asked.
      {{"tpa", "Settings"}, "Settings", "vt knows no tool \u201Ctpa\u201D" + tapSlip},
      {{"lok", "x"}, "x", "vt knows no tool \u201Clok\u201D; did you mean \u201Clook\u201D?\n"},
      {{"frobnicate", "x"}, "x"},
      // No picture can be saved at an empty path: refused before the tool is called.
      {{"look", "--save", ""}, ""},
      {{"look", "--save", "a.jpg", "--save", ""}, ""},
      {{"look", "--save="}, "--save="},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.front() + " " + row.word);
    Exchange exchange;
    auto result = exchange.run(test::replies({initializeAnswer}), row.args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, row.first + "Don't know what to do with \xE2\x80\x9C" + row.word +
                              "\xE2\x80\x9D. Use key=value.\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(exchange.received, handshakeLines);
  }
}

// The tools of a help test: titles, defaults, enums, nested objects and arrays, alternatives,
// and texts that a terminal would act on.
const std::string helpTools = toolsAnswer(
    R"([{"name":"wait","title":"Wait for text","description":"Wait until text shows.",)"
    R"("inputSchema":{"type":"object","properties":{)"
    R"("text":{"type":"string","description":"The label to wait for"},)"
    R"("timeout":{"type":"number","minimum":0,"default":5,"description":"Seconds at most"}},)"
    R"("required":["text"]}},)"
    R"({"name":"swipe","description":"Swipe the screen.\nSeveral times with steps.",)"
    R"("inputSchema":{"type":"object","properties":{)"
    R"("direction":{"type":"string","enum":["up","down","left right"],"default":"up"},)"
    R"("steps":{"anyOf":[{"type":"array","items":{"anyOf":[{"type":"string"},)"
    R"({"type":"integer","minimum":1,"maximum":20}]},"maxItems":20},)"
    R"({"type":"integer","minimum":1,"maximum":20}],"description":"Several\n  swipes"}}}},)"
    R"({"name":"look","annotations":{"title":"Look"},"inputSchema":{"type":"object"}},)"
    R"({"name":"place","description":"Put it \u001b]0;pwned\u0007here",)"
    R"("inputSchema":{"properties":{)"
    R"("point":{"type":"object","required":["x"],"description":"Where",)"
    R"("properties":{"x":{"type":"number"},"y":{"type":"number"}}},)"
    R"("marks":{"type":"array","items":{"type":"object",)"
    R"("properties":{"label":{"type":["string","null"]}}}},)"
    R"("odd\nkey":{"const":true,"description":"\u001b[2J"}}}},)"
    R"({"name":"type","inputSchema":{"type":"object","required":["text"],)"
    R"("properties":{"text":{"type":"string"}}}},)"
    R"({"name":"tap","inputSchema":{"type":"object","properties":{"x":{"type":"number"}}}},)"
    R"({"name":"hold"},)"
    R"({"name":"deep","inputSchema":{"properties":{")" +
    std::string(40, 'a') + R"(":{"type":"object","properties":{")" + std::string(40, 'b') +
    R"(":{"type":"object","properties":{"c":{"type":"string"}}}}},"\u00e9)" + std::string(40, 'e') +
    R"(":{"type":"string"}}}}])");

// One word after help or tools that names one of the app's tools explains that tool: its
// title and description, its usage, and a line for each argument of its schema.
TEST(CommandModeProcess, HelpForOneToolShowsItsArguments) {
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  const Row rows[] = {
      {{"help", "wait"},
       "wait: Wait for text\n"
       "Wait until text shows.\n"
       "\n"
       "Usage: vt wait <text> [key=value ...] [--save picture.jpg]\n"
       "\n"
       "Arguments (key=value):\n"
       "  text     string; required; the bare word          The label to wait for\n"
       "  timeout  number at least 0; optional; default: 5  Seconds at most\n"},
      {{"tools", "swipe"},
       "swipe\n"
       "Swipe the screen.\nSeveral times with steps.\n"
       "\n"
       "Usage: vt swipe [direction] [key=value ...] [--save picture.jpg]\n"
       "\n"
       "Arguments (key=value):\n"
       "  direction  string; optional; the bare word; one of: up, down, \"left right\"; "
       "default: up\n"
       "  steps      array of (string or integer from 1 to 20) at most 20 items or integer from "
       "1 to 20; optional  Several swipes\n"},
      {{"help", "look"}, "look: Look\n\nUsage: vt look [--save picture.jpg]\n\nNo arguments.\n"},
      // The main argument alone: nothing else to give by key.
      {{"help", "type"},
       "type\n\nUsage: vt type <text> [--save picture.jpg]\n\nArguments (key=value):\n"
       "  text  string; required; the bare word\n"},
      // A schema that lacks the main argument's key takes no bare word; a tool with no schema
      // at all may take anything.
      {{"help", "tap"},
       "tap\n\nUsage: vt tap [key=value ...] [--save picture.jpg]\n\nArguments (key=value):\n"
       "  x  number; optional\n"},
      {{"help", "hold"},
       "hold\n\nUsage: vt hold [seconds] [key=value ...] [--save picture.jpg]\n\n"
       "No arguments.\n"},
      // Long keys, and the keys they sit in, are shortened with a mark.
      {{"help", "deep"},
       "deep\n\nUsage: vt deep [key=value ...] [--save picture.jpg]\n\nArguments (key=value):\n"
       "  " +
           std::string(31, 'a') +
           "\u2026  object; optional\n"
           "  " +
           std::string(31, 'a') + "\u2026." + std::string(31, 'b') +
           "\u2026  object; optional\n"
           "  \u2026" +
           std::string(13, 'a') + "\u2026." + std::string(31, 'b') +
           "\u2026.c  string; optional\n"
           "  \u00e9" +
           std::string(30, 'e') + "\u2026  string; optional\n"},
      {{"help", "place"},
       "place\n"
       "Put it \x1B]0;pwned\x07here\n"
       "\n"
       "Usage: vt place [key=value ...] [--save picture.jpg]\n"
       "\n"
       "Arguments (key=value):\n"
       "  point          object; optional           Where\n"
       "  point.x        number; required\n"
       "  point.y        number; optional\n"
       "  marks          array of object; optional\n"
       "  marks[].label  string or null; optional\n"
       "  odd\\nkey       always true; optional      \x1B[2J\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.back());
    Exchange exchange;
    auto result = exchange.run(test::replies({initializeAnswer, helpTools}), row.args);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(exchange.received, handshakeLines + toolsListLine);
  }
}

// A schema from the app may be built to make the help huge: a key of hundreds of kilobytes over
// thousands of nested ones, hundreds of thousands of alternatives, nesting as deep as the reader
// takes. The help shows each property in one line of bounded width (its description and its
// alternatives aside), so that its output grows with the schema, never with its square; such
// schemas once printed gigabytes.
TEST(CommandModeProcess, HelpForOneToolStaysInProportionToItsSchema) {
  struct Row {
    std::string name;
    std::string properties;  // the schema's "properties" member, a JSON object
    std::size_t argumentLines;
    std::string someLine;          // one of them, whole
    std::size_t widest;            // the longest line, in bytes
    std::size_t alternatives = 1;  // the kinds of value the output names, "or" between them
  };
  auto nested = [](std::size_t keyBytes, int children) {
    std::string json =
        R"({")" + std::string(keyBytes, 'k') + R"(":{"type":"object","properties":{)";
    std::string required;
    for (int i = 0; i < children; ++i) {
      json +=
          (i > 0 ? "," : "") + std::string(R"("p)") + std::to_string(i) + R"(":{"type":"string"})";
      required += (i > 0 ? "," : "") + std::string(R"("p)") + std::to_string(i) + "\"";
    }
    return json + "},\"required\":[" + required + "]}}";
  };
  const std::string kept = std::string(31, 'k') + "\u2026";
  std::string alternatives = R"({"pick":{"anyOf":[)";
  for (int i = 0; i < 300'000; ++i)
    alternatives +=
        (i > 0 ? "," : "") + std::string(R"({"const":)") + std::to_string(i % 150'000) + "}";
  alternatives += "]}}";
  std::string deep, deepEnd;
  for (int level = 0; level < 400; ++level) {
    deep += R"({"level":{"type":"object","properties":)";
    deepEnd += "}}";
  }
  deep += "{}" + deepEnd;
  const Row rows[] = {
      {"a 200,000-byte key over 20,000 properties", nested(200'000, 20'000), 20'001,
       "  " + kept + ".p19999  string; required\n", 80},
      {"a 1,000,000-byte key over 3,000 properties", nested(1'000'000, 3'000), 3'001,
       "  " + kept + "  object; optional\n", 80},
      // Each kind once, in order: the second 150,000 repeat the first.
      {"300,000 alternatives", alternatives, 1, "", 150'000 * 17, 150'000},
      {"400 levels of objects", deep, 9,
       "  level.level.level.level.level.level.level.level.level  object; optional\n", 80},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string tools =
        toolsAnswer(R"([{"name":"big","inputSchema":{"properties":)" + row.properties + "}}]");
    Exchange exchange;
    auto result = exchange.run(test::replies({initializeAnswer, tools}), {"help", "big"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const std::string head =
        "big\n\nUsage: vt big [key=value ...] [--save picture.jpg]\n\nArguments (key=value):\n";
    ASSERT_TRUE(result.out.starts_with(head)) << result.out.substr(0, 300);
    EXPECT_LT(result.out.size(), tools.size() * 2);
    std::size_t lines = 0, widest = 0;
    for (std::size_t at = head.size(); at < result.out.size(); ++lines) {
      const std::size_t end = result.out.find('\n', at);
      ASSERT_NE(end, std::string::npos);
      widest = std::max(widest, end - at);
      at = end + 1;
    }
    EXPECT_EQ(lines, row.argumentLines);
    std::size_t ors = 0;
    for (auto at = result.out.find(" or "); at != std::string::npos;
         at = result.out.find(" or ", at + 1))
      ++ors;
    EXPECT_EQ(ors + 1, row.alternatives);
    EXPECT_LE(widest, row.widest);
    if (!row.someLine.empty()) {
      EXPECT_NE(result.out.find(row.someLine), std::string::npos) << row.someLine;
    }
  }
}

// On a terminal the app's texts in a tool's help are shown as escapes, as everywhere else; as
// JSON, the help is the tool's own object.
TEST(CommandModeProcess, HelpForOneToolIsSafeOnATerminalAndWholeAsJson) {
  Exchange exchange;
  RunOptions options;
  options.stdoutTerminal = true;
  auto shown =
      exchange.run(test::replies({initializeAnswer, helpTools}), {"help", "place"}, options);
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.out.find("Put it \\e]0;pwned\\ahere\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("  odd\\nkey       always true; optional      \\e[2J\n"),
            std::string::npos)
      << shown.out;
  EXPECT_EQ(shown.out.find('\x1B'), std::string::npos);

  Exchange json;
  auto line =
      json.run(test::replies({initializeAnswer, helpTools}), {"tools", "look"}, {"VT_OUTPUT=json"});
  EXPECT_EQ(line.out, R"({"name":"look","annotations":{"title":"Look"},)"
                      R"("inputSchema":{"type":"object"}})"
                      "\n");
  EXPECT_EQ(line.status, 0);
}

// What people type out of habit from other programs: an option after the tool's name, "--save="
// for "--save", an option vt does not have, a path for a picture that does not come. Each gets
// what they meant, or says at once why not.
TEST(CommandModeProcess, HabitsFromOtherProgramsGetWhatTheyMean) {
  const std::string unknownOption =
      "\u201D. The options are --help (-h) and --version (-V), before a tool's name; settings are "
      "environment variables, such as VT_OUTPUT=json (see vt --help).\n";
  const std::string picture = "\xFF\xD8 a picture";
  const std::string tapHelp =
      "tap\n\nUsage: vt tap [key=value ...] [--save picture.jpg]\n\nArguments (key=value):\n"
      "  x  number; optional\n";
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> answers;  // after initialize's
    std::string out, err;
    int status;
    std::string received;  // "0 connections" when vt never connected
  };
  const Row rows[] = {
      // A tool's help after its name, as "help tap"; nothing is called.
      {{"tap", "--help"}, {helpTools}, tapHelp, "", 0, handshakeLines + toolsListLine},
      {{"tap", "-h"}, {helpTools}, tapHelp, "", 0, handshakeLines + toolsListLine},
      {{"nosuchtool", "-h"},
       {toolsAnswer("[]")},
       "Usage: vt <tool> [main-argument] [key=value ...] [--save picture.jpg]\n\n",
       "The app has no tool \u201Cnosuchtool\u201D.\n",
       0,
       handshakeLines + toolsListLine},
      // A label that reads "--help" is tapped by its key.
      {{"tap", "text=--help"},
       {callAnswer("[" + textItem("Tapped --help") + "]")},
       "Tapped --help\n",
       "",
       0,
       handshakeLines + callLine("tap", R"({"text":"--help"})")},
      {{"look", "--save=x.jpg"},
       {callAnswer("[" + imageItem(picture) + "]")},
       "Picture saved to x.jpg\n\n",
       "",
       0,
       handshakeLines + callLine("look", "{}")},
      // Asked for a picture that does not come: said after the texts, the status the answer's.
      {{"read_page", "--save", "r.jpg"},
       {callAnswer("[" + textItem("Home") + "]")},
       "Home\n",
       "No picture came back: nothing was saved to r.jpg.\n",
       0,
       handshakeLines + callLine("read_page", "{}")},
      {{"tap", "Nowhere", "--save=r.jpg"},
       {callAnswer("[" + textItem("No Nowhere") + "]", R"(,"isError":true)")},
       "No Nowhere\n",
       "No picture came back: nothing was saved to r.jpg.\n",
       1,
       handshakeLines + callLine("tap", R"({"text":"Nowhere"})")},
      // No tool's name begins with "-": refused before the app is reached.
      {{"-x"}, {}, "", "Unknown option \u201C-x" + unknownOption, 2, "0 connections"},
      {{"--json", "tools"},
       {},
       "",
       "Unknown option \u201C--json" + unknownOption,
       2,
       "0 connections"},
      {{"--save", "a.jpg", "look"},
       {},
       "",
       "Unknown option \u201C--save" + unknownOption,
       2,
       "0 connections"},
  };
  for (const auto& row : rows) {
    std::string words;
    for (const auto& word : row.args) words += "[" + word + "]";
    SCOPED_TRACE(words);
    std::vector<std::string> answers{initializeAnswer};
    answers.insert(answers.end(), row.answers.begin(), row.answers.end());
    Exchange exchange;
    auto result = exchange.run(test::replies(answers), row.args);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(exchange.received, row.received);
    EXPECT_EQ(readFile(exchange.dir.file("x.jpg")),
              words.find("x.jpg") != std::string::npos ? picture : "");
    EXPECT_FALSE(exists(exchange.dir.file("r.jpg")));
  }
}

TEST(CommandModeProcess, PictureGoesToTheSavePathFollowingLinksAndReplacingTheFile) {
  // Big enough that the answer line spans many reads.
  const std::string picture = randomBytes(3'000'000);
  const std::string answer =
      callAnswer("[" + textItem("Here") + "," + imageItem(picture) + "," + textItem("after") + "]");
  struct Row {
    std::string savePath;
    std::string file;  // where the bytes must land, inside the run's folder
  };
  const Row rows[] = {
      {"shot.jpg", "shot.jpg"},
      {"link.jpg", "real.jpg"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.savePath);
    Exchange exchange;
    ASSERT_EQ(::symlink("real.jpg", exchange.dir.file("link.jpg").c_str()), 0);
    std::ofstream(exchange.dir.file(row.file)) << std::string(4'000'000, 'x');
    auto result =
        exchange.run(test::replies({initializeAnswer, answer}), {"look", "--save", row.savePath});
    EXPECT_EQ(result.out, "Here\nPicture saved to " + row.savePath + "\n\nafter\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(readFile(exchange.dir.file(row.file)) == picture);
    EXPECT_FALSE(exists(exchange.defaultPicture));
  }
}

TEST(CommandModeProcess, PictureGoesToTheTemporaryFolderPrivately) {
  if (!temporaryFolderFollowsTmpdir) GTEST_SKIP() << "TMPDIR does not steer the default folder";
  const std::string first = randomBytes(1000), second = "second picture";
  for (std::string suffix : {"", "/", "//"}) {
    SCOPED_TRACE("TMPDIR ending in \"" + suffix + "\"");
    Exchange exchange;
    exchange.temporaryVariable += suffix;
    auto result = exchange.run(
        test::replies(
            {initializeAnswer, callAnswer("[" + imageItem(first) + "," + imageItem(second) + "]")}),
        {"look"});
    const std::string line = "Picture saved to " + exchange.defaultPicture + "\n\n";
    EXPECT_EQ(result.out, line + line);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(exchange.defaultPicture), second);
    struct stat info {};
    ASSERT_EQ(::stat(exchange.defaultPicture.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

// The default picture sits in a folder other users share: whatever one of them put at its path
// is left untouched, and only a file of the user's own, with no other name, is replaced.
struct PlantedRow {
  std::string name;
  // Puts something at `path`; gives the file whose content must stay "theirs" (empty: the
  // picture must land at `path`).
  std::function<std::string(const Exchange&, const std::string& path)> plant;
  std::string reason;  // empty: written
};

void expectDefaultPicture(const PlantedRow& row) {
  SCOPED_TRACE(row.name);
  const std::string picture = randomBytes(5000);
  Exchange exchange;
  const std::string path = exchange.defaultPicture;
  std::string theirs = row.plant(exchange, path);
  int reader = -1;  // the other user's reader of a FIFO
  if (row.name.find("FIFO") != std::string::npos)
    reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  auto result = exchange.run(
      test::replies({initializeAnswer, callAnswer("[" + imageItem(picture) + "]")}), {"look"});
  if (row.reason.empty()) {
    EXPECT_EQ(result.out, "Picture saved to " + path + "\n\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(readFile(path) == picture);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  } else {
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Could not save picture to " + path + ": " + row.reason + ".\n");
    EXPECT_EQ(result.status, 1);
    if (!theirs.empty()) {
      EXPECT_EQ(readFile(theirs), "theirs");
    }
  }
  if (reader >= 0) {
    char byte;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "the FIFO's reader got the picture";
    ::close(reader);
  }
  // Nothing but what the row planted is left in the folder: no half-made picture.
  for (const auto& entry : std::filesystem::directory_iterator(exchange.temporary))
    EXPECT_EQ(entry.path().filename(), "vantorel-look.jpg");
}

TEST(CommandModeProcess, TheDefaultPictureIsWrittenOnlyIntoTheUsersOwnFile) {
  if (!temporaryFolderFollowsTmpdir) GTEST_SKIP() << "TMPDIR does not steer the default folder";
  const PlantedRow rows[] = {
      {"a hard link to another file",
       [](const Exchange& exchange, const std::string& path) {
         std::string victim = exchange.dir.file("victim");
         std::ofstream(victim) << "theirs";
         if (::link(victim.c_str(), path.c_str()) != 0) ADD_FAILURE() << std::strerror(errno);
         return victim;
       },
       "the file has other links"},
      {"a FIFO with a reader",
       [](const Exchange&, const std::string& path) {
         if (::mkfifo(path.c_str(), 0666) != 0) ADD_FAILURE() << std::strerror(errno);
         return std::string();
       },
       "not a regular file"},
      {"the user's own file, readable by others",
       [](const Exchange&, const std::string& path) {
         std::ofstream(path) << std::string(100'000, 'o');
         ::chmod(path.c_str(), 0644);
         return std::string();
       },
       ""},
  };
  for (const auto& row : rows) expectDefaultPicture(row);
}

// Root may rename over any file, even in a sticky folder: vt must not take another user's.
TEST(CommandModeProcess, AnotherUsersDefaultPictureIsLeftAlone) {
  if (!temporaryFolderFollowsTmpdir) GTEST_SKIP() << "TMPDIR does not steer the default folder";
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  expectDefaultPicture({"another user's file open to all",
                        [](const Exchange&, const std::string& path) {
                          std::ofstream(path) << "theirs";
                          ::chmod(path.c_str(), 0666);
                          if (::chown(path.c_str(), test::otherUser, test::otherUser) != 0)
                            ADD_FAILURE() << std::strerror(errno);
                          return path;
                        },
                        "the file belongs to another user"});
}

// Another user opened the user's earlier picture while it could be read; the new picture is
// a new file, so that descriptor still reads the old picture and nothing of the new one.
TEST(CommandModeProcess, AnEarlyReaderOfTheDefaultPictureSeesNoneOfTheNewOne) {
  if (!temporaryFolderFollowsTmpdir) GTEST_SKIP() << "TMPDIR does not steer the default folder";
  if (::geteuid() != 0) GTEST_SKIP() << "a reader of another user needs root to start";
  Exchange exchange(test::Reach::everyone);
  ::chmod(exchange.dir.path.c_str(), 0755);
  ::chmod(exchange.temporary.c_str(), 01777);  // shared, as /tmp is
  const std::string old = "the earlier picture", picture = randomBytes(300'000);
  std::ofstream(exchange.defaultPicture) << old;
  ::chmod(exchange.defaultPicture.c_str(), 0644);
  test::EarlyReader reader = test::openAsOtherUser(exchange.defaultPicture);
  ASSERT_GT(reader.pid, 0);
  auto result = exchange.run(
      test::replies({initializeAnswer, callAnswer("[" + imageItem(picture) + "]")}), {"look"});
  EXPECT_EQ(result.out, "Picture saved to " + exchange.defaultPicture + "\n\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(readFile(exchange.defaultPicture) == picture);
  const std::string seen = test::readThroughEarlyDescriptor(reader);
  EXPECT_TRUE(seen == old) << seen.size() << " bytes seen";
}

// A picture that cannot be written whole leaves the earlier one in place and no part of its
// own behind.
TEST(CommandModeProcess, AFailedWriteKeepsTheEarlierDefaultPicture) {
  if (!temporaryFolderFollowsTmpdir) GTEST_SKIP() << "TMPDIR does not steer the default folder";
  Exchange exchange;
  const std::string old = "the earlier picture";
  std::ofstream(exchange.defaultPicture) << old;
  RunOptions options;
  options.fileSizeLimit = 100'000;
  auto result = exchange.run(
      test::replies({initializeAnswer, callAnswer("[" + imageItem(randomBytes(200'000)) + "]")}),
      {"look"}, options);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Could not save picture to " + exchange.defaultPicture + ": file too large.\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(readFile(exchange.defaultPicture) == old);
  for (const auto& entry : std::filesystem::directory_iterator(exchange.temporary))
    EXPECT_EQ(entry.path().filename(), "vantorel-look.jpg");
}

TEST(CommandModeProcess, APictureThatCannotBeWrittenIsReportedAndFailsTheRun) {
  struct Row {
    std::vector<std::string> args;
    std::string path;  // as printed
    std::string reason;
  };
  // The system's reasons and vt's own read alike: lower case, and the message ends in a full stop.
  const Row rows[] = {
      {{"look", "--save", "missing/shot.jpg"}, "missing/shot.jpg", "no such file or directory"},
      {{"look", "--save", "."}, ".", "is a directory"},
      // A link planted at the default path is not followed, and the message says it is one.
      {{"look"}, "", "the file is a symbolic link"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    if (row.path.empty() && !temporaryFolderFollowsTmpdir) continue;
    Exchange exchange;
    const std::string path = row.path.empty() ? exchange.defaultPicture : row.path;
    ASSERT_EQ(::symlink(exchange.dir.file("target").c_str(), exchange.defaultPicture.c_str()), 0);
    auto result = exchange.run(
        test::replies({initializeAnswer,
                       callAnswer("[" + imageItem("jpeg") + "," + textItem("still here") + "]")}),
        row.args);
    EXPECT_EQ(result.out, "still here\n");
    EXPECT_EQ(result.err, "Could not save picture to " + path + ": " + row.reason + ".\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(exists(exchange.dir.file("target")));
  }
}

// A 16 MiB picture comes as a line of 22 MB: vt holds it about once, decoding it in place.
TEST(CommandModeProcess, ALargePictureIsHeldAboutOnce) {
#ifdef VT_SANITIZED
  GTEST_SKIP() << "a sanitizer's allocator changes the memory figures";
#endif
  if (test::emulated()) GTEST_SKIP() << "under an emulator the figure would be the emulator's";
  const std::string picture = randomBytes(16 << 20);
  const std::string answer = callAnswer("[" + imageItem(picture) + "]");
  Exchange exchange;
  RunOptions options;
  options.executable = PEAK_MEMORY;
  auto result = exchange.run(test::replies({initializeAnswer, answer}),
                             {test::vtExecutable(), "look", "--save", "p"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(readFile(exchange.dir.file("p")) == picture);
  long peak = -1;
  ASSERT_EQ(std::sscanf(result.err.c_str(), "peak_kib %ld", &peak), 1) << result.err;
  peak *= 1024;
  EXPECT_LE(static_cast<double>(peak), 1.3 * static_cast<double>(answer.size()))
      << peak << " bytes at the peak for a line of " << answer.size();
}

// A caller may hand vt a non-blocking standard output (the flag is shared with the caller's
// end) and read it late: every byte still arrives, and the run succeeds.
TEST(CommandModeProcess, ANonBlockingStandardOutputReadLateGetsEveryByte) {
  std::string text(1 << 20, 'a');
  for (std::size_t i = 0; i < text.size(); i += 97) text[i] = 'b';
  Exchange exchange;
  RunOptions options;
  options.nonBlockingStdio = true;
  options.stdoutReadDelay = 1s;
  auto result =
      exchange.run(test::replies({initializeAnswer, callAnswer("[" + textItem(text) + "]")}),
                   {"read_page"}, options);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.out == text + "\n") << result.out.size() << " bytes of " << text.size() + 1;
}

}  // namespace
}  // namespace vt
