// The argument interpretation fed arbitrary word lists: it never crashes, every complaint is one
// line, and every accepted call serialises to one valid compact JSON line.
//
// Input: the words, separated by NUL bytes; the first word is the tool name.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "answer.h"
#include "command_mode.h"
#include "message_lines.h"
#include "terminal_text.h"
#include "utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> cli(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      cli.emplace_back();
    } else {
      cli.back() += static_cast<char>(data[i]);
    }
  }
  // Words reach the interpreter as valid UTF-8, as main() makes them.
  for (auto& word : cli) word = vt::validUtf8(word);

  auto result = vt::interpretWords(cli);
  if (const auto* complaint = vt::failureOf(result)) {
    // The complaint names one of the words as the user typed it, on one line whatever it holds,
    // after the hint for a slip in the tool's name, also one line.
    std::string text = complaint->reason;
    const std::string hint = vt::unknownToolHint(cli.front());
    if (!hint.empty() && text.starts_with(hint)) text.erase(0, hint.size());
    if (text.find('\n') != text.size() - 1) std::abort();
    if (std::none_of(cli.begin() + 1, cli.end(),
                     [&](const std::string& word) { return text == vt::complaintText(word); }))
      std::abort();
    return 0;
  }
  const auto& call = std::get<vt::ToolCall>(result);
  std::string line = vt::messageLine(vt::toolsCallRequest(call));
  if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
  auto back = vt::parseMessage(std::string_view(line).substr(0, line.size() - 1));
  if (!back) std::abort();
  // What the app reads back holds the same arguments.
  if (back->at("params").at("arguments").as_object().size() != call.arguments.size()) std::abort();
  if (vt::validUtf8(line) != line) std::abort();
  return 0;
}
