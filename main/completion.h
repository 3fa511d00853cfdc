// vt as its own completer: with VT_COMPLETE set, the words after the program name are a command
// line being typed, and vt prints what may come next, asking the app for its tools when it is up
// but never starting it and never waiting long.
#pragma once

#include <boost/json/array.hpp>
#include <string>
#include <vector>

namespace vt {

/// One thing the shell may offer; a word ending in "=" wants its value typed straight after.
struct Candidate {
  std::string word;
  std::string description;  // one line; empty when there is none
};

/// The candidates for the last of `words` (the words after the program name; the last one is
/// being typed and may be empty), that begin with it. `tools` is the app's tool list (the
/// `tools` array of its `tools/list` result); without it, the names and keys vt itself knows.
std::vector<Candidate> completions(const std::vector<std::string>& words,
                                   const boost::json::array* tools);

/// The candidates as the shells read them: "word", a tab and the description, one per line;
/// words that are empty or hold a control character are left out.
std::string completionLines(const std::vector<Candidate>& candidates);

/// Prints the candidates for `words`, asking the app at `path` for its tools when it answers at
/// once (no launch, no wait, at most about a second in all); ends the process with status 0.
[[noreturn]] void runCompletion(const std::string& path, const std::vector<std::string>& words);

}  // namespace vt
