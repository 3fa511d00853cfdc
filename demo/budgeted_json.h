// The demo app's reading of a request: within a memory budget, so that one client's line of
// megabytes of JSON cannot take the memory every client shares.
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vt {

/// A JSON text read within a budget: its value, or none and whether the budget was the reason.
struct BudgetedJson {
  std::optional<boost::json::value> value;
  bool overBudget = false;  // the values would take more than the budget (the text may be JSON)
};

/// Parses one JSON text as parseJson does, with at most `budget` bytes of memory for the values
/// while it reads (the value given is then copied into the reader's usual memory); past the
/// budget, no value and overBudget.
BudgetedJson parseJsonWithin(std::string_view text, std::size_t budget);

}  // namespace vt
