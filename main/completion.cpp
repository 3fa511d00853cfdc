#include "completion.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "answer.h"
#include "connection.h"
#include "help.h"
#include "json_writer.h"
#include "message_lines.h"
#include "output.h"
#include "protocol.h"
#include "terminal_text.h"
#include "words.h"

namespace vt {

namespace {

using namespace std::chrono_literals;

// The exchange with the app must fit in these: a Tab that takes longer feels broken, and an app
// this slow to list its tools is as good as not there. A listener that never accepts can make
// connect() itself wait, once its queue is full.
constexpr auto connectBudget = 250ms;
constexpr auto appBudget = 700ms;

// A description as one line of a shell's menu: its first line, tabs as blanks, and nothing the
// terminal would act on (the shells print it as it is).
std::string oneLine(std::string text) {
  text = text.substr(0, text.find_first_of("\r\n"));
  std::replace(text.begin(), text.end(), '\t', ' ');
  return terminalText(text, true);
}

// The values a schema property allows, as they are typed: its "enum", or true and false for a
// boolean.
std::vector<std::string> allowedValues(const boost::json::object* property) {
  std::vector<std::string> values;
  if (property == nullptr) return values;
  auto found = property->find("enum");
  if (found != property->end() && found->value().is_array()) {
    for (const auto& value : found->value().get_array()) {
      if (value.is_string()) {
        values.emplace_back(value.get_string());
      } else if (value.is_number() || value.is_bool()) {
        std::string text;
        appendJson(text, value);
        values.push_back(std::move(text));
      }
    }
  } else if (textMember(*property, "type") == "boolean") {
    values = {"true", "false"};
  }
  return values;
}

bool hasBlank(std::string_view word) {
  return word.empty() || word.find_first_of(" \t\r\n") != std::string_view::npos;
}

// The candidates gathered so far for the word being typed, `current`.
struct Offers {
  std::string current;
  std::vector<Candidate> out;
  // Words offered already, found at once: an app may list a hundred thousand tools.
  std::unordered_set<std::string> offered;
};

void offer(Offers& offers, const std::string& word, std::string description) {
  if (!word.starts_with(offers.current) || !offers.offered.insert(word).second) return;
  offers.out.push_back({word, oneLine(std::move(description))});
}

void offerToolNames(Offers& offers, const boost::json::array* tools) {
  if (tools != nullptr)
    for (const auto& element : *tools)
      if (const auto* tool = element.if_object()) {
        // A name the shell would split is no name a user can type as one word.
        std::string name(textMember(*tool, "name"));
        if (!hasBlank(name)) offer(offers, name, std::string(textMember(*tool, "description")));
      }
  for (std::string_view name : knownTools) offer(offers, std::string(name), "");
}

// The arguments of `tool` not given yet in `read` (its words before the current one), by the
// tool's schema `properties`, and the allowed values of its main argument.
void offerArguments(Offers& offers, const std::string& tool, const std::vector<ReadWord>& read,
                    const boost::json::object* properties) {
  std::vector<std::string_view> givenKeys;
  bool bareWordGiven = false;
  for (auto word = read.begin(); word != read.end() - 1; ++word) {
    if (word->role == WordRole::argument) givenKeys.push_back(word->key);
    if (word->role == WordRole::bare) bareWordGiven = true;
  }
  auto mainKey = mainArgumentKey(tool);
  auto given = [&](std::string_view key) {
    return std::find(givenKeys.begin(), givenKeys.end(), key) != givenKeys.end() ||
           (bareWordGiven && mainKey && *mainKey == key);
  };
  if (properties != nullptr) {
    for (const auto& [key, property] : *properties) {
      if (given(key)) continue;
      const auto* described = property.if_object();
      offer(offers, std::string(key) + "=",
            described ? std::string(textMember(*described, "description")) : "");
    }
    // The main argument may be given bare: its allowed values are words of their own.
    if (mainKey && !given(*mainKey))
      for (const auto& value : allowedValues(objectMember(properties, *mainKey)))
        offer(offers, value, "");
  } else if (mainKey && !given(*mainKey)) {
    offer(offers, std::string(*mainKey) + "=", "");
  }
}

}  // namespace

std::vector<Candidate> completions(const std::vector<std::string>& words,
                                   const boost::json::array* tools) {
  Offers offers{words.empty() ? std::string() : words.back(), {}, {}};
  if (words.size() <= 1) {
    for (auto word : listingWords) offer(offers, std::string(word), "list the app's tools");
    offer(offers, std::string(helpWords.front()), "how to use vt");
    offerToolNames(offers, tools);
    return offers.out;
  }

  const std::string& tool = words.front();
  // "help TOOL" explains one tool; no other word after a listing word is read.
  if (isListingWord(tool) && words.size() == 2) offerToolNames(offers, tools);
  if (isListingWord(tool) || isHelpWord(tool)) return offers.out;

  // The words are read as a call reads them, even those it would refuse; the last reading
  // holds the word being typed.
  const std::vector<ReadWord> read = readWords(words);
  const ReadWord& typed = read.back();
  if (typed.role == WordRole::savePath) return offers.out;  // the word is the picture's path
  const boost::json::object* properties =
      objectMember(objectMember(toolNamed(tools, tool), "inputSchema"), "properties");
  if (typed.role == WordRole::argument) {
    const std::string key(typed.key);
    for (const auto& value : allowedValues(objectMember(properties, key))) {
      std::string word = key;
      word += '=';
      word += value;
      offer(offers, word, "");
    }
    return offers.out;
  }
  offerArguments(offers, tool, read, properties);
  offer(offers, "--save", "save pictures to the file that follows");
  return offers.out;
}

std::string completionLines(const std::vector<Candidate>& candidates) {
  std::string lines;
  for (const auto& candidate : candidates) {
    // No shell inserts a control character safely, nor is it typed by hand.
    if (candidate.word.empty() || hasControl(candidate.word)) continue;
    lines += candidate.word;
    if (!candidate.description.empty()) {
      lines += '\t';
      lines += candidate.description;
    }
    lines += '\n';
  }
  return lines;
}

void runCompletion(const std::string& path, const std::vector<std::string>& words) {
  std::optional<boost::json::object> answer;
  // The app's tools matter for the first word, for a tool's words, and for the word after a
  // listing word; nothing follows vt's own help.
  const bool wantsTools =
      words.size() <= 1 ||
      (!isHelpWord(words.front()) && (words.size() == 2 || !isListingWord(words.front())));
  // One attempt, never a launch: a Tab must not start the app, nor wait for it.
  if (auto fd = wantsTools ? connectToApp(path, connectBudget) : std::nullopt) {
    Deadline deadline = std::chrono::steady_clock::now() + appBudget;
    std::string pending;
    send(*fd, initializeRequest());
    if (awaitAnswer(*fd, pending, deadline)) {
      send(*fd, initializedNotification());
      send(*fd, toolsListRequest());
      answer = awaitAnswer(*fd, pending, deadline);
    }
  }
  const boost::json::array* tools = nullptr;
  if (const auto* result = answer ? objectMember(&*answer, "result") : nullptr)
    tools = arrayMember(*result, "tools");
  print(completionLines(completions(words, tools)));
  finish(0);
}

}  // namespace vt
