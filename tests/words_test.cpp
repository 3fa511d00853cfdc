#include "words.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <cmath>
#include <cstdio>
#include <map>

#include "json_reader.h"

namespace vt {
namespace {

// A JSON value with its type spelled out, so that 3 (number) and "3" (text), 0 and -0, or true
// and "true" never compare equal.
std::string typed(const boost::json::value& value) {
  // A number must arrive as a double to match a row: one stored as an integer kind falls to the
  // default case and reads "other 3", not "number 3".
  switch (value.kind()) {
    case boost::json::kind::double_: {
      char buffer[64];
      // Seventeen significant digits tell any two different doubles apart, so a value that is off
      // by one rounding step still fails the comparison.
      std::snprintf(buffer, sizeof buffer, "%.17g", value.get_double());
      // The sign is read from its bit because -0.0 < 0 is false: -0 gives "number (negative) -0"
      // and 0 gives "number 0".
      return std::string("number ") + (std::signbit(value.get_double()) ? "(negative) " : "") +
             buffer;
    }
    case boost::json::kind::string:
      return "text \"" + std::string(value.get_string()) + "\"";
    case boost::json::kind::bool_:
      return value.get_bool() ? "boolean true" : "boolean false";
    case boost::json::kind::array:
    case boost::json::kind::object:
      // Structures are compared by their serialized text, so the order of members inside an object
      // counts here, unlike the order of the arguments themselves.
      return "structure " + boost::json::serialize(value);
    default:
      return "other " + boost::json::serialize(value);
  }
}

using Arguments = std::map<std::string, std::string>;

// Labels each argument through the overload above. The map sorts by key, so the order in which the
// words set the arguments makes no difference.
Arguments typed(const boost::json::object& arguments) {
  Arguments out;
  for (const auto& member : arguments) out[member.key()] = typed(member.value());
  return out;
}

std::string number(double value) { return typed(boost::json::value(value)); }
std::string text(const std::string& value) { return typed(boost::json::value(value)); }
std::string boolean(bool value) { return typed(boost::json::value(value)); }
std::string structure(std::string_view json) { return typed(*parseJson(json)); }
TEST(Words, InterpretsWordsIntoToolArguments) {
  struct Row {
    std::vector<std::string> words;
    Arguments arguments;
    std::optional<std::string> savePath = std::nullopt;
    std::optional<std::string> complaint = std::nullopt;  // the word named, when refused
    std::string nearest = "";  // the tool the complaint's first line names, for a slip
  };
  const Row rows[] = {
      {{"tap"}, {}},
      {{"tap", "Settings"}, {{"text", text("Settings")}}},
      {{"hold", "3"}, {{"seconds", number(3)}}},
      {{"read_page", "2"}, {{"screens", number(2)}}},
      {{"tap", "5"}, {{"text", number(5)}}},
      {{"tap", "true"}, {{"text", text("true")}}},
      {{"tap", "text=true"}, {{"text", boolean(true)}}},
      {{"tap", "text=false"}, {{"text", boolean(false)}}},
      {{"tap", "text=True"}, {{"text", text("True")}}},
      {{"press", "key=home"}, {{"key", text("home")}}},
      {{"press", "home", "key=back"}, {{"key", text("back")}}},
      {{"tap", "text=A", "text=B"}, {{"text", text("B")}}},
      {{"tap", "Home", "Away"}, {}, {}, "Away"},
      {{"tap", "text=A", "B"}, {}, {}, "B"},
      {{"Tap", "Settings"}, {}, {}, "Settings", "tap"},
      {{"Tap", "text=Settings"}, {{"text", text("Settings")}}},
      {{"x=1"}, {}},
      {{"x=1", "y"}, {}, {}, "y"},
      {{"tap", "x=1e3"}, {{"x", number(1000)}}},
      {{"tap", "x=0x1A"}, {{"x", number(26)}}},
      {{"tap", "x=.5"}, {{"x", number(0.5)}}},
      {{"tap", "x=5."}, {{"x", number(5)}}},
      {{"tap", "x=-0"}, {{"x", number(-0.0)}}},
      {{"tap", "x=1,5"}, {{"x", text("1,5")}}},
      {{"tap", "x=1e"}, {{"x", text("1e")}}},
      {{"tap", "x= 5"}, {{"x", text(" 5")}}},
      {{"tap", "x=\t5"}, {{"x", text("\t5")}}},
      {{"tap", "x=5 "}, {{"x", text("5 ")}}},
      {{"tap", "x="}, {{"x", text("")}}},
      {{"tap", "a==b"}, {{"a", text("=b")}}},
      {{"tap", "x=1=2"}, {{"x", text("1=2")}}},
      {{"tap", "=foo"}, {{"text", text("=foo")}}},
      {{"tap", "="}, {{"text", text("=")}}},
      {{"swipe", "steps=[1,2]"}, {{"steps", structure("[1,2]")}}},
      {{"swipe", "steps={}"}, {{"steps", structure("{}")}}},
      {{"swipe", "steps=[1,2"}, {{"steps", text("[1,2")}}},
      {{"swipe", "steps=5"}, {{"steps", number(5)}}},
      {{"swipe", "steps=true"}, {{"steps", boolean(true)}}},
      {{"swipe", "steps=\"up\""}, {{"steps", text("\"up\"")}}},
      {{"swipe", "steps="}, {{"steps", text("")}}},
      {{"swipe", "Steps=[1]"}, {{"Steps", text("[1]")}}},
      {{"swipe", "x=[1]"}, {{"x", text("[1]")}}},
      {{"swipe", "up", "steps=[{\"x\":1}]"},
       {{"direction", text("up")}, {"steps", structure(R"([{"x":1}])")}}},
      {{"tap", "Home", "--save", "a.jpg"}, {{"text", text("Home")}}, "a.jpg"},
      {{"tap", "--save", "a.jpg", "--save", "b.jpg"}, {}, "b.jpg"},
      {{"tap", "--save", "x=1"}, {}, "x=1"},
      {{"tap", "--save", "--save"}, {}, "--save"},
      // No file can be made at an empty path: refused like any word with no place.
      {{"tap", "--save", ""}, {}, {}, ""},
      {{"tap", "--save", "a.jpg", "--save", ""}, {}, {}, ""},
      {{"tap", "--save"}, {{"text", text("--save")}}},
      // The form other programs take: the same as "--save a.jpg".
      {{"tap", "--save=a.jpg"}, {}, "a.jpg"},
      {{"tap", "--save=x=1"}, {}, "x=1"},
      {{"tap", "--save="}, {}, {}, "--save="},
      {{"tap", "--save=a.jpg", "--save", "b.jpg"}, {}, "b.jpg"},
      {{"tap", "--save=a.jpg", "Home"}, {{"text", text("Home")}}, "a.jpg"},
      {{"tap", "--SAVE", "a.jpg"}, {}, {}, "a.jpg"},
      {{"tap", "--help"}, {{"text", text("--help")}}},
      {{"--save", "a.jpg"}, {}, {}, "a.jpg"},
      {{"tap", ""}, {{"text", text("")}}},
      {{"Tap", ""}, {}, {}, "", "tap"},
      {{"Tap", "a", "b"}, {}, {}, "a", "tap"},
      // Texts that a number would corrupt stay as typed.
      {{"type", "0123"}, {{"text", text("0123")}}},
      {{"type", "text=0123"}, {{"text", text("0123")}}},
      {{"type", "0612345678"}, {{"text", text("0612345678")}}},
      {{"type", "+33612345678"}, {{"text", text("+33612345678")}}},
      {{"tap", "x=+5"}, {{"x", text("+5")}}},
      {{"tap", "x=-007"}, {{"x", text("-007")}}},
      {{"tap", "x=00"}, {{"x", text("00")}}},
      {{"tap", "x=00.5"}, {{"x", text("00.5")}}},
      {{"tap", "x=1234567890123456789"}, {{"x", text("1234567890123456789")}}},
      {{"tap", "x=9007199254740993"}, {{"x", text("9007199254740993")}}},
      {{"tap", "x=-9007199254740993"}, {{"x", text("-9007199254740993")}}},
      {{"tap", "x=9007199254740992"}, {{"x", number(9007199254740992.0)}}},
      {{"tap", "x=-9007199254740992"}, {{"x", number(-9007199254740992.0)}}},
      {{"tap", "0"}, {{"text", number(0)}}},
      {{"tap", "-0"}, {{"text", number(-0.0)}}},
      {{"tap", "x=0.5"}, {{"x", number(0.5)}}},
      {{"tap", "x=0e5"}, {{"x", number(0)}}},
      {{"tap", "x=1e20"}, {{"x", number(1e20)}}},
      {{"tap", "x=-12"}, {{"x", number(-12)}}},
      // Hexadecimal and the rest of the number syntax.
      {{"tap", "x=-0x10"}, {{"x", number(-16)}}},
      {{"tap", "x=0x"}, {{"x", text("0x")}}},
      {{"tap", "x=1E+2"}, {{"x", number(100)}}},
      {{"tap", "x=."}, {{"x", text(".")}}},
      {{"tap", "x=1.5.2"}, {{"x", text("1.5.2")}}},
      {{"tap", "x=1_000"}, {{"x", text("1_000")}}},
      {{"tap", "x=\xD9\xA1"}, {{"x", text("\xD9\xA1")}}},  // an Arabic-Indic digit
      // Values that are not finite have no JSON form: they stay texts.
      {{"tap", "x=inf"}, {{"x", text("inf")}}},
      {{"tap", "x=-INFINITY"}, {{"x", text("-INFINITY")}}},
      {{"tap", "x=nan"}, {{"x", text("nan")}}},
      {{"tap", "x=1e999"}, {{"x", text("1e999")}}},
      {{"tap", "Infinity"}, {{"text", text("Infinity")}}},
      {{"tap", "x=1e-999"}, {{"x", number(0)}}},
  };
  for (const auto& row : rows) {
    std::string words;
    for (const auto& word : row.words) words += "[" + word + "]";
    SCOPED_TRACE(words);
    auto result = interpretWords(row.words);
    if (row.complaint) {
      ASSERT_TRUE(failureOf(result));
      const std::string slip = row.nearest.empty()
                                   ? ""
                                   : "vt knows no tool \u201C" + row.words.front() +
                                         "\u201D; did you mean \u201C" + row.nearest + "\u201D?\n";
      EXPECT_EQ(failureOf(result)->reason, slip + complaintText(*row.complaint));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ToolCall>(result)) << failureOf(result)->reason;
    const auto& call = std::get<ToolCall>(result);
    EXPECT_EQ(call.tool, row.words.front());
    EXPECT_EQ(typed(call.arguments), row.arguments);
    EXPECT_EQ(call.savePath, row.savePath);
  }
}

// Passing true as the second argument of interpretWords keeps a number as its text: "0x1A" is not
// turned into 26, and "12.30" keeps its last zero.
TEST(Words, RawStringsSendTheNumberRowsAsTyped) {
  // The typing table's rows that give numbers, read again with no number typing; booleans and
  // steps= keep theirs.
  struct Row {
    std::vector<std::string> words;
    Arguments arguments;
  };
  // Only the argument as a whole is kept as typed. Numbers inside a steps= structure are still
  // parsed as JSON, which is why 2.50 is expected back as 2.5.
  const Row rows[] = {
      {{"hold", "3"}, {{"seconds", text("3")}}},
      {{"read_page", "2"}, {{"screens", text("2")}}},
      {{"tap", "5"}, {{"text", text("5")}}},
      {{"type", "12.30"}, {{"text", text("12.30")}}},
      {{"tap", "x=1e3"}, {{"x", text("1e3")}}},
      {{"tap", "x=0x1A"}, {{"x", text("0x1A")}}},
      {{"tap", "x=.5"}, {{"x", text(".5")}}},
      {{"tap", "x=5."}, {{"x", text("5.")}}},
      {{"tap", "x=-0"}, {{"x", text("-0")}}},
      {{"tap", "0"}, {{"text", text("0")}}},
      {{"tap", "-0"}, {{"text", text("-0")}}},
      {{"tap", "x=9007199254740992"}, {{"x", text("9007199254740992")}}},
      {{"tap", "x=1E+2"}, {{"x", text("1E+2")}}},
      {{"tap", "x=1e-999"}, {{"x", text("1e-999")}}},
      {{"swipe", "steps=5"}, {{"steps", text("5")}}},
      {{"tap", "text=true"}, {{"text", boolean(true)}}},
      {{"tap", "text=false"}, {{"text", boolean(false)}}},
      {{"tap", "true"}, {{"text", text("true")}}},
      {{"swipe", "steps=[1,2.50]"}, {{"steps", structure("[1,2.5]")}}},
      {{"swipe", "up", "steps=true"}, {{"direction", text("up")}, {"steps", boolean(true)}}},
  };
  for (const auto& row : rows) {
    std::string words;
    for (const auto& word : row.words) words += "[" + word + "]";
    SCOPED_TRACE(words);
    auto result = interpretWords(row.words, true);
    ASSERT_TRUE(std::holds_alternative<ToolCall>(result)) << failureOf(result)->reason;
    EXPECT_EQ(typed(std::get<ToolCall>(result).arguments), row.arguments);
  }
  // The grammar itself does not change: a second bare word is still refused.
  auto refused = interpretWords({"tap", "1", "2"}, true);
  ASSERT_TRUE(failureOf(refused));
  // "1" has already filled tap's text, so the complaint names "2", the first word left without a
  // place.
  EXPECT_EQ(failureOf(refused)->reason, complaintText("2"));
}

// The literal is split because "\05" would be read as a single octal escape. The length 3 takes in
// the "1", the NUL and the "5"; without it the string would end at the NUL and be a valid 1.
TEST(Words, NumberTestReadsTheWholeText) {
  // Words from the command line hold no NUL, but the test must not stop at one either.
  EXPECT_EQ(numberValue(std::string("1\0"
                                    "5",
                                    3)),
            std::nullopt);
  // An empty text is no number, rather than 0.
  EXPECT_EQ(numberValue(""), std::nullopt);
  // White space on either side makes the word a text. strtod would skip the leading \v by itself,
  // so a number test built on it must look at the first character too.
  EXPECT_EQ(numberValue("\v1"), std::nullopt);
  EXPECT_EQ(numberValue("1\n"), std::nullopt);
  EXPECT_EQ(numberValue("2.5"), 2.5);
}

// The bare word of each tool as the manual page and the README give it: a wrong key in vt's
// table sends the word under another name. The tools vt knows without the app, all of them, are
// pinned in Completion.WithoutTheAppOffersWhatVtKnows.
TEST(Words, EachToolTakesTheBareWordUsersKnow) {
  const std::pair<std::string, std::string> rows[] = {
      {"tap", "text"},          {"find", "text"},         {"type", "text"},
      {"wait", "text"},         {"press", "key"},         {"open_app", "name"},
      {"wait_for_app", "name"}, {"swipe", "direction"},   {"scroll", "direction"},
      {"use_phone", "phone"},   {"guide", "app"},         {"read_page", "screens"},
      {"hold", "seconds"},      {"ask_user", "question"},
  };
  for (const auto& [tool, key] : rows) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(mainArgumentKey(tool), key);
    // Checks that the key found above is the one really used. "Word" reads as neither a number nor
    // a boolean, so it stays a text even under screens and seconds.
    auto result = interpretWords({tool, "Word"});
    ASSERT_TRUE(std::holds_alternative<ToolCall>(result)) << failureOf(result)->reason;
    EXPECT_EQ(typed(std::get<ToolCall>(result).arguments), (Arguments{{key, text("Word")}}));
  }
  // Tools that take no bare word, and names that only look like one that does.
  for (std::string_view tool : {"look", "TAP", "Tap", "tools", "tap "})
    EXPECT_EQ(mainArgumentKey(tool), std::nullopt) << tool;
}

// Listing words and help words are separate sets: "help" belongs to the first and "--help" to the
// second, and each is refused by the other's test. Case, spaces and extra characters count, so
// "help " and "--help=x" match neither.
TEST(Words, ListingAndHelpWordsAreExact) {
  for (std::string_view word : {"tools", "help"}) EXPECT_TRUE(isListingWord(word));
  for (std::string_view word : {"Help", "TOOLS", "--help", "-h", "--tools", "help ", ""})
    EXPECT_FALSE(isListingWord(word)) << word;
  for (std::string_view word : {"--help", "-h"}) EXPECT_TRUE(isHelpWord(word));
  for (std::string_view word : {"help", "-help", "--HELP", "-H", "--h", "-h ", "--help=x", ""})
    EXPECT_FALSE(isHelpWord(word)) << word;
}

// A slip of the keyboard in a tool's name is named back as the tool vt knows; a name that is
// one, or is far from all of them, is not.
TEST(Words, NearestNameCatchesSlipsOfTheKeyboard) {
  const std::vector<std::string_view> known(knownTools.begin(), knownTools.end());
  const std::pair<std::string, std::optional<std::string_view>> rows[] = {
      {"tpa", "tap"},  // two letters swapped count as one edit
      {"Tap", "tap"},
      {"TAP", "tap"},
      {"tp", "tap"},
      {"lok", "look"},
      {"loook", "look"},
      {"wiat", "wait"},
      {"scrol", "scroll"},
      {"swype", "swipe"},
      {"opn_app", "open_app"},
      {"waitforapp", "wait_for_app"},
      {"xtap", "tap"},
      {"wiat_for_app", "wait_for_app"},
      {"wait_fro_app", "wait_for_app"},
      {"waitt_for_appp", "wait_for_app"},
      {"wait_for_apq", "wait_for_app"},
      {"ask_usre", "ask_user"},
      {"wait_for_a", "wait_for_app"},
      {"wait_fo", std::nullopt},
      {"xwait_for_apy", "wait_for_app"},
      {"xwait_for_apyz", std::nullopt},
      {"ReadPage", "read_page"},
      {"tap", std::nullopt},
      {"look", std::nullopt},
      {"wait_for", std::nullopt},
      {"tapp", "tap"},
      {"tapper", std::nullopt},
      {"x", std::nullopt},
      {"", std::nullopt},
      {"frobnicate", std::nullopt},
      {"t\xC3\xA4p", std::nullopt},
      {std::string(100'000, 't'), std::nullopt},
  };
  for (const auto& [word, nearest] : rows) {
    SCOPED_TRACE(word.substr(0, 20));
    EXPECT_EQ(nearestName(word, known), nearest);
  }
  // The first of the nearest wins a tie; nothing comes of no names.
  EXPECT_EQ(nearestName("ab", {"abc", "abd", "ab_"}), "abc");
  EXPECT_EQ(nearestName("abx", {"abcde", "aby"}), "aby");
  EXPECT_EQ(nearestName("ab", {}), std::nullopt);
}

// vt's own options come first; any other first word that begins with "-" is none of them, and a
// tool's name with a help word alone after it asks for that tool's help.
TEST(Words, OptionsAndToolHelp) {
  for (std::string_view word : {"-x", "--json", "-", "--", "---help", "--help=x", "-hV", "-v"})
    EXPECT_TRUE(isUnknownOption(word)) << word;
  for (std::string_view word : {"--help", "-h", "--version", "-V", "tap", "", "x-y", "\u2014help"})
    EXPECT_FALSE(isUnknownOption(word)) << word;

  using Words = std::vector<std::string>;
  const std::pair<Words, Words> rows[] = {
      {{"tap", "--help"}, {"help", "tap"}},
      {{"type", "-h"}, {"help", "type"}},
      {{"nosuchtool", "--help"}, {"help", "nosuchtool"}},
      {{"tap", "--help", "x"}, {"tap", "--help", "x"}},
      {{"tap", "Home", "--help"}, {"tap", "Home", "--help"}},
      {{"tap", "text=--help"}, {"tap", "text=--help"}},
      {{"tap", "-H"}, {"tap", "-H"}},
      {{"help", "--help"}, {"help", "--help"}},
      {{"tools", "-h"}, {"tools", "-h"}},
      {{"tap"}, {"tap"}},
      {{}, {}},
  };
  for (const auto& [cli, read] : rows) {
    std::string words;
    for (const auto& word : cli) words += "[" + word + "]";
    SCOPED_TRACE(words);
    EXPECT_EQ(withToolHelpFirst(cli), read);
  }
}

TEST(Words, ComplaintNamesTheWordInCurlyQuotes) {
  // The literal is broken before "Away" because a hex escape takes every hex digit that follows,
  // and the "A" would become part of \x9C. The closing newline belongs to the complaint.
  EXPECT_EQ(complaintText("Away"),
            "Don't know what to do with \xE2\x80\x9C"
            "Away\xE2\x80\x9D. Use key=value.\n");
  // An empty word keeps the same sentence, with nothing between the quotes.
  EXPECT_EQ(complaintText(""),
            "Don't know what to do with \xE2\x80\x9C\xE2\x80\x9D. Use key=value.\n");
}
}  // namespace
}  // namespace vt
