/*
 * Runs good and broken byte strings through the JSON writer and through validUtf8, and expects
 * both to put U+FFFD in the same places.
 */
#include "utf8.h"

#include <gtest/gtest.h>

#include <string_view>

#include "json_reader.h"
#include "json_writer.h"

namespace vt {
namespace {

TEST(Utf8, WrittenTextsAreValidUtf8) {
  struct Case {
    std::string_view bytes;
    std::string_view written;
  };
  // ED can't be followed by A0, so each of those three bytes is replaced alone, while E2 82 is a
  // good start cut short and counts once.
  const Case cases[] = {
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xf0\x9f\x93\xb1", "\"\xf0\x9f\x93\xb1\""},
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      {"\xc3", "\"\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate is never valid
      {"\xe2\x82", "\"\xef\xbf\xbd\""},              // one truncated sequence, one U+FFFD
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},  // overlong
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.written));
    std::string out;
    appendJson(out, boost::json::value(boost::json::string_view(c.bytes.data(), c.bytes.size())));
    EXPECT_EQ(out, c.written);
    // The expected texts carry JSON quotes, so the bare result is wrapped to match; this holds
    // while no row needs a JSON escape.
    EXPECT_EQ("\"" + validUtf8(c.bytes) + "\"", c.written);
    EXPECT_TRUE(parseJson(out));
  }
}
}  // namespace
}  // namespace vt
