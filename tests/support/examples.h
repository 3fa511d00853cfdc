// The examples a page shows, `$ vt ...` lines and the output under them, read from the manual
// (roff) and from Markdown.
#pragma once

#include <string>
#include <vector>

namespace vt::test {

// One `$ vt ...` line of an example and the output its page shows under it.
struct Example {
  std::vector<std::string> args;  // after "vt"
  std::string shown;              // the lines under it, each with its line feed
  bool echoesStatus = false;      // the line ends in `; echo $?`: its last shown line is the status
};

// The examples of the manual's EXAMPLES section, one list per example block (.EX to .EE).
std::vector<std::vector<Example>> manualExamples(const std::string& manual);

// The examples of a Markdown page, one list per indented code block. Such a block begins after
// a blank line with a line indented by four blanks, takes in blank lines, and ends at the first
// line indented less; blank lines at its end are not part of it, as Markdown reads it.
std::vector<std::vector<Example>> markdownExamples(const std::string& page);

}  // namespace vt::test
