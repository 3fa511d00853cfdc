#include "support/examples.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

namespace vt::test {
namespace {

// A line of the manual as it reads on the page: roff escapes for the characters that
// examples use taken out.
std::string unescapedRoff(std::string_view line) {
  const std::pair<std::string_view, std::string_view> escapes[] = {
      {"\\-", "-"},        {"\\e", "\\"},       {"\\\\", "\\"}, {"\\(aq", "'"}, {"\\(dq", "\""},
      {"\\(lq", "\u201c"}, {"\\(rq", "\u201d"}, {"\\&", ""},    {"\\ ", " "}};
  line = line.substr(0, line.find("\\\""));  // a comment runs to the end of the line
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    auto escape = std::find_if(std::begin(escapes), std::end(escapes),
                               [&](const auto& e) { return line.substr(i).starts_with(e.first); });
    if (escape != std::end(escapes)) {
      out += escape->second;
      i += escape->first.size();
    } else {
      out += line[i++];
    }
  }
  return out;
}

// The words of a shell command line: blanks split them; quotes, backslashes and comments work
// as in sh.
std::vector<std::string> shellWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(std::exchange(word, {}));
      inWord = false;
      continue;
    }
    if (c == '#' && !inWord) break;  // a comment runs to the end of the line
    inWord = true;
    if (c == '\'') {
      for (++i; i < line.size() && line[i] != '\''; ++i) word += line[i];
    } else if (c == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size() &&
            std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos)
          ++i;
        word += line[i];
      }
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// Reads one line of an example block: a `$ vt ...` line starts an example, the lines after it
// are its output, and a `$` line of another command ends it (its output is not vt's).
class ExampleReader {
 public:
  explicit ExampleReader(std::vector<Example>& block) : block_(block) {}

  void line(const std::string& text) {
    if (text.starts_with("$ ")) {
      std::string command = text.substr(2);
      bool echoesStatus = command.ends_with("; echo $?");
      if (echoesStatus) command.resize(command.size() - std::string_view("; echo $?").size());
      auto words = shellWords(command);
      inExample_ = !words.empty() && words.front() == "vt";
      if (inExample_) block_.push_back({{words.begin() + 1, words.end()}, "", echoesStatus});
    } else if (inExample_) {
      block_.back().shown += text + "\n";
    }
  }

 private:
  std::vector<Example>& block_;
  bool inExample_ = false;
};

}  // namespace

// The examples of the manual's EXAMPLES section, one list per example block (.EX to .EE).
std::vector<std::vector<Example>> manualExamples(const std::string& manual) {
  std::vector<std::vector<Example>> blocks;
  std::istringstream lines(manual);
  std::string line;
  bool inSection = false;
  std::optional<ExampleReader> block;
  while (std::getline(lines, line)) {
    if (line.starts_with(".SH")) {
      inSection = line.find("EXAMPLES") != std::string::npos;
      continue;
    }
    if (!inSection) continue;
    if (line.starts_with(".EX")) {
      blocks.emplace_back();
      block.emplace(blocks.back());
    } else if (line.starts_with(".EE")) {
      block.reset();
    } else if (block && !line.starts_with(".")) {
      block->line(unescapedRoff(line));
    }
  }
  return blocks;
}

// The examples of a Markdown page, one list per indented code block. Such a block begins after
// a blank line with a line indented by four blanks, takes in blank lines, and ends at the first
// line indented less; blank lines at its end are not part of it, as Markdown reads it.
std::vector<std::vector<Example>> markdownExamples(const std::string& page) {
  std::vector<std::vector<Example>> blocks;
  std::istringstream lines(page);
  std::vector<std::string> code;
  auto endBlock = [&] {
    while (!code.empty() && code.back().empty()) code.pop_back();
    if (code.empty()) return;
    blocks.emplace_back();
    ExampleReader reader(blocks.back());
    for (const auto& text : code) reader.line(text);
    code.clear();
  };
  bool afterBlank = true, inFence = false;
  for (std::string line; std::getline(lines, line);) {
    bool blank = line.find_first_not_of(' ') == std::string::npos;
    if (line.starts_with("```")) inFence = !inFence;
    if (!inFence && line.starts_with("    ") && (!code.empty() || afterBlank)) {
      code.push_back(line.substr(4));
    } else if (blank && !code.empty()) {
      code.emplace_back();
    } else {
      endBlock();
    }
    afterBlank = blank;
  }
  endBlock();
  return blocks;
}

}  // namespace vt::test
