/*
 * Writes doubles as JSON text, compares the exact text, then parses it again and expects the same
 * number with the same sign.
 */
#include "json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>

#include "json_reader.h"

namespace vt {
namespace {

TEST(JsonWriter, NumbersAreWrittenSoTheyReadBackExactly) {
  struct Case {
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {3, "3"},
      {-7, "-7"},
      {0, "0"},
      {-0.0, "-0.0"},
      {0.5, "0.5"},
      {1e3, "1000"},
      {9007199254740992.0, "9007199254740992"},
      {-9007199254740992.0, "-9007199254740992"},
      {9007199254740994.0, "9007199254740994"},
      {1e300, "1e+300"},
      {0.1, "0.1"},
      {5e-324, "5e-324"},
      {-1.5, "-1.5"},
      {123456.789, "123456.789"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    std::string out;
    appendJson(out, boost::json::value(c.value));
    EXPECT_EQ(out, c.text);
    // Infinity and NaN are written as null, which holds no number to compare.
    if (!std::isfinite(c.value)) continue;
    auto back = parseJson(out);
    ASSERT_TRUE(back);
    // A whole number such as "1000" may come back as an integer, which get_double would not
    // convert.
    double read =
        back->is_double() ? back->get_double() : static_cast<double>(back->to_number<double>());
    EXPECT_EQ(read, c.value);
    // -0.0 == 0.0 holds, so the comparison above would miss a lost sign.
    EXPECT_EQ(std::signbit(read), std::signbit(c.value));
  }
}
}  // namespace
}  // namespace vt
