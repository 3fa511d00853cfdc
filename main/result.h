// How a call says that it failed, and why: one shape across vt's units. "May be absent" stays
// std::optional; a failure someone must be told about is a Result.
#pragma once

#include <string>
#include <variant>

namespace vt {

/// Why something could not be done. Most functions give a reason that a message goes on to
/// quote, in lower case without a full stop ("no such file or directory"); the few whose caller
/// prints it whole say so and give the message line.
struct Failure {
  std::string reason;
  int error = 0;  // the system's error number (errno) when the system refused; else 0
};

/// A `T`, or the Failure in its place; Result<> for a call that gives nothing but its outcome.
template <class T = std::monostate>
using Result = std::variant<T, Failure>;

/// The failure `result` holds; null when it holds a value.
template <class T>
const Failure* failureOf(const Result<T>& result) {
  return std::get_if<Failure>(&result);
}

}  // namespace vt
