/*
 * Checks how setting texts become a time limit, JSON output and raw strings, or a complaint. The
 * first test feeds timeoutValue alone, where an empty optional means refused. The second goes
 * through commandSettings, whose result holds either the settings or a failure with its reason: a
 * table covers acceptance and exact messages, then two direct calls look at the stored values.
 * Values are passed as arguments, so no row has to set an environment variable.
 */
#include "settings.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

using namespace std::chrono_literals;

TEST(Settings, TimeoutTakesPositiveDecimalSecondsOnly) {
  struct Case {
    std::string text;
    // The 1ns row compiles only if the steady clock ticks at least that finely: chrono allows no
    // lossy implicit conversion between integer durations.
    std::optional<std::chrono::steady_clock::duration> limit;
  };
  const Case cases[] = {
      {"5", 5s},
      {"0.25", 250ms},
      {"2.", 2s},
      {".5", 500ms},
      {"007", 7s},
      {"0.000000001", 1ns},
      // Beyond a century: held there, still a limit.
      {"99999999999999999999999", std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(100.0 * 365 * 24 * 3600))},
      {"0", std::nullopt},
      {"0.0", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {".", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1,5", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1s", std::nullopt},
      {std::string("1\0", 2), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(timeoutValue(c.text), c.limit);
  }
}

TEST(Settings, BadValuesAreRefusedWithOneLineNamingTheVariable) {
  struct Case {
    const char *timeout, *output, *raw;
    std::string complaint;  // empty: accepted
  };
  // The byte 0xff is not valid UTF-8, so the message must show U+FFFD (ef bf bd) in its place.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, ""},
      {"", "", "", ""},  // empty counts as unset
      {"1.5", "json", "1", ""},
      {"abc", nullptr, nullptr,
       "VT_TIMEOUT must be a positive number of seconds, such as 5 or 0.5, not \u201C"
       "abc\u201D.\n"},
      {"-2", "json", nullptr,
       "VT_TIMEOUT must be a positive number of seconds, such as 5 or 0.5, not \u201C-2\u201D.\n"},
      {nullptr, "JSON", nullptr,
       "VT_OUTPUT must be json, or unset for text, not \u201CJSON\u201D.\n"},
      {nullptr, "text", nullptr,
       "VT_OUTPUT must be json, or unset for text, not \u201Ctext\u201D.\n"},
      {nullptr, "\xff", nullptr,
       "VT_OUTPUT must be json, or unset for text, not \u201C\xef\xbf\xbd\u201D.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.complaint);
    auto settings = commandSettings(c.timeout, c.output, c.raw);
    if (c.complaint.empty()) {
      EXPECT_TRUE(std::holds_alternative<CommandSettings>(settings));
    } else {
      // ASSERT, not EXPECT, because the next line dereferences the failure.
      ASSERT_TRUE(failureOf(settings));
      EXPECT_EQ(failureOf(settings)->reason, c.complaint);
    }
  }
  // std::get throws if the settings were refused, which fails the test. Here "yes" turns raw
  // strings on, as a value other than "1".
  auto all = std::get<CommandSettings>(commandSettings("1.5", "json", "yes"));
  EXPECT_EQ(all.timeout, std::chrono::steady_clock::duration(1500ms));
  EXPECT_TRUE(all.json);
  EXPECT_TRUE(all.rawStrings);
  auto none = std::get<CommandSettings>(commandSettings(nullptr, "", ""));
  EXPECT_FALSE(none.timeout);
  EXPECT_FALSE(none.json);
  EXPECT_FALSE(none.rawStrings);
}

}  // namespace
}  // namespace vt
