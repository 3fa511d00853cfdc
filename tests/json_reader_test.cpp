#include "json_reader.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <string>
#include <vector>

namespace vt {
namespace {

struct Read {
  std::optional<boost::json::value> value;
  std::vector<TextInPlace> inPlace;
};

// A rule of the kind a caller gives: the "data" of an object that is an element of an array,
// tagged with the element's index.
std::optional<std::size_t> dataOfElements(std::span<const JsonStep> path) {
  if (path.size() < 2 || !path[path.size() - 2].inArray || path.back().key != "data")
    return std::nullopt;
  return path[path.size() - 2].index;
}

// Reads `line` in pieces of `piece` bytes, with the texts the rule picks left in the line.
Read readInPlace(std::string& line, std::size_t piece) {
  JsonReader reader =
      startJson(line.size(), std::span<char>(line.data(), line.size()), dataOfElements);
  bool ok = true;
  for (std::size_t at = 0; ok && at < line.size(); at += piece)
    ok = readJsonPiece(*reader, std::string_view(line).substr(at, piece));
  Read read;
  if (ok) read.value = endJson(*reader, &read.inPlace);
  return read;
}

// The value with each text left in place put back where it belongs.
std::string restored(boost::json::value value, const std::vector<TextInPlace>& inPlace) {
  for (const auto& left : inPlace) {
    auto& item = value.at("list").at(left.tag).as_object();
    EXPECT_EQ(item.at("data"), "") << "a text left in place is \"\" in the value";
    item["data"] = std::string_view(left.text.data(), left.text.size());
  }
  return boost::json::serialize(value);
}

// Which texts stay in the line: those the rule picks, as the value has them once duplicate keys
// are settled, and only when they lie there unescaped, however the line is cut into pieces.
TEST(JsonReader, TextsStayInTheLineExactlyWhereTheValueWouldHoldThem) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::pair<std::size_t, std::string>> left;  // tag, text
  };
  auto list = [](const std::string& elements) { return R"({"id":3,"list":)" + elements + "}"; };
  const std::vector<Case> cases = {
      {"one text", list(R"([{"data":"QUJD"}])"), {{0, "QUJD"}}},
      {"texts among other elements",
       list(R"([{"text":"hi"},{"data":"QUJD"},{"note":"Tm90ZQ=="},{"data":"RUZH","type":"x"}])"),
       {{1, "QUJD"}, {3, "RUZH"}}},
      {"the last of two keys", list(R"([{"data":"AAAA","data":"QkJC"}])"), {{0, "QkJC"}}},
      {"a last key with an escape", list(R"([{"data":"AAAA","data":"Q\u0042"}])"), {}},
      {"a last key that is not a text", list(R"([{"data":"AAAA","data":5}])"), {}},
      {"an escape in the text", list(R"([{"data":"QU\nJD"}])"), {}},
      {"a later list", list(R"([{"data":"QUJD"}],"list":[{"data":"x"}])"), {{0, "x"}}},
      {"a later list without texts", list(R"([{"data":"QUJD"}],"list":[])"), {}},
      {"an empty text", list(R"([{"data":""}])"), {}},
      {"an element that is not an object", list(R"([["QUJD"]])"), {}},
      {"a key elsewhere", R"({"data":"QUJD","list":{"data":"QUJD"}})", {}},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.line.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      std::string line = c.line;
      Read read = readInPlace(line, piece);
      ASSERT_TRUE(read.value);
      std::vector<std::pair<std::size_t, std::string>> left;
      for (const auto& text : read.inPlace) {
        left.emplace_back(text.tag, std::string(text.text.data(), text.text.size()));
        // Where the line holds it, so that it can be used from there.
        EXPECT_GE(text.text.data(), line.data());
        EXPECT_LE(text.text.data() + text.text.size(), line.data() + line.size());
      }
      EXPECT_EQ(left, c.left);
      EXPECT_EQ(restored(*read.value, read.inPlace), boost::json::serialize(*parseJson(c.line)));
    }
  }
}

// A piece that does not lie in the line given (the reader was handed a copy) is copied into the
// value: only what lies in the line can be left there.
TEST(JsonReader, APieceFromElsewhereIsCopied) {
  std::string line = R"({"list":[{"data":"QUJDRA=="}]})";
  std::string copy = line;
  JsonReader reader =
      startJson(line.size(), std::span<char>(line.data(), line.size()), dataOfElements);
  const std::size_t half = line.find("RA==");
  ASSERT_TRUE(readJsonPiece(*reader, std::string_view(line).substr(0, half)));
  ASSERT_TRUE(readJsonPiece(*reader, std::string_view(copy).substr(half)));
  std::vector<TextInPlace> inPlace;
  auto value = endJson(*reader, &inPlace);
  ASSERT_TRUE(value);
  EXPECT_TRUE(inPlace.empty());
  EXPECT_EQ(value->at("list").at(0).at("data"), "QUJDRA==");
}

}  // namespace
}  // namespace vt
