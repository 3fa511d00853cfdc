// The demo app's budgeted reading of a request.
#include "budgeted_json.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <string>

#include "json_reader.h"

namespace vt {
namespace {

TEST(BudgetedJson, ABudgetedParseTellsOverBudgetFromNotJson) {
  struct Row {
    std::string text;
    std::size_t budget;
    std::string expected;  // the value as JSON, "not JSON" or "over budget"
  };
  std::string numbers = "[0";
  for (int i = 1; i < 1000; ++i) numbers += ",0";
  numbers += "]";
  const Row rows[] = {
      {R"({"a":1,"b":2,"a":3})", 4096, R"({"a":3,"b":2})"},  // the reader's rules
      {std::string(maxJsonDepth + 1, '[') + std::string(maxJsonDepth + 1, ']'), 1 << 20,
       "not JSON"},
      {"not json", 4096, "not JSON"},
      {"[1,2", 4096, "not JSON"},
      // Only what the values take counts: a number, a short text or an empty object takes none.
      {"5", 0, "5"},
      {R"("short")", 0, R"("short")"},
      {"{}", 0, "{}"},
      {R"({"a":1})", 0, "over budget"},
      {numbers, 4096, "over budget"},
      {numbers, 1 << 20, numbers},
      // Over budget before the text turns out not to be JSON: the budget is what is said.
      {numbers + " x", 4096, "over budget"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 40) + " within " + std::to_string(row.budget));
    BudgetedJson read = parseJsonWithin(row.text, row.budget);
    std::string shown = read.overBudget ? "over budget" : "not JSON";
    if (read.value) shown = boost::json::serialize(*read.value);
    EXPECT_EQ(shown, row.expected);
    EXPECT_FALSE(read.value && read.overBudget);
  }
}

}  // namespace
}  // namespace vt
