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

// Reads `line` in pieces of `piece` bytes, with the texts of pictures left in the line.
Read readInPlace(std::string& line, std::size_t piece) {
  JsonReader reader = startJson(line.size(), std::span<char>(line.data(), line.size()));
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
    auto& item = value.at("result").at("content").at(left.item).as_object();
    EXPECT_EQ(item.at("data"), "") << "a text left in place is \"\" in the value";
    item["data"] = std::string_view(left.text.data(), left.text.size());
  }
  return boost::json::serialize(value);
}

// Which pictures stay in the line: only the data of an image item of the result's content, as
// the value has it once duplicate keys are settled, and only when it lies there unescaped.
TEST(JsonReader, PicturesStayInTheLineExactlyWhereTheValueWouldHoldThem) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::pair<std::size_t, std::string>> left;  // item, text
  };
  const std::string image = R"({"type":"image","data":"QUJD"})";
  auto answer = [](const std::string& content) {
    return R"({"jsonrpc":"2.0","id":3,"result":{"content":)" + content + "}}";
  };
  const std::vector<Case> cases = {
      {"one picture", answer("[" + image + "]"), {{0, "QUJD"}}},
      {"pictures among other items",
       answer(R"([{"type":"text","text":"hi"},)" + image +
              R"(,{"type":"note","data":"Tm90ZQ=="},{"data":"RUZH","type":"image"}])"),
       {{1, "QUJD"}, {3, "RUZH"}}},
      {"the last of two data keys",
       answer(R"([{"type":"image","data":"AAAA","data":"QkJC"}])"),
       {{0, "QkJC"}}},
      {"a last data key with an escape",
       answer(R"([{"type":"image","data":"AAAA","data":"Q\u0042"}])"),
       {}},
      {"an escape in the text", answer(R"([{"type":"image","data":"QU\nJD"}])"), {}},
      {"a later type that is not image",
       answer(R"([{"type":"image","data":"QUJD","type":"text"}])"),
       {}},
      {"a later content", answer("[" + image + R"(],"content":[{"type":"text","text":"t"}])"), {}},
      {"a later result", R"({"result":{"content":[)" + image + R"(]},"result":{}})", {}},
      {"an empty text", answer(R"([{"type":"image","data":""}])"), {}},
      {"content outside a result", R"({"content":[)" + image + "]}", {}},
      {"content that is not a list", answer(R"({"0":)" + image + "}"), {}},
      {"an item one list deeper", answer("[[" + image + "]]"), {}},
      {"a result that is a list", R"({"result":[{"content":[)" + image + "]}]}", {}},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.line.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      std::string line = c.line;
      Read read = readInPlace(line, piece);
      ASSERT_TRUE(read.value);
      std::vector<std::pair<std::size_t, std::string>> left;
      for (const auto& text : read.inPlace) {
        left.emplace_back(text.item, std::string(text.text.data(), text.text.size()));
        // Where the line holds it, so that it can be decoded and written from there.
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
  std::string line = R"({"result":{"content":[{"type":"image","data":"QUJDRA=="}]}})";
  std::string copy = line;
  JsonReader reader = startJson(line.size(), std::span<char>(line.data(), line.size()));
  const std::size_t half = line.find("RA==");
  ASSERT_TRUE(readJsonPiece(*reader, std::string_view(line).substr(0, half)));
  ASSERT_TRUE(readJsonPiece(*reader, std::string_view(copy).substr(half)));
  std::vector<TextInPlace> inPlace;
  auto value = endJson(*reader, &inPlace);
  ASSERT_TRUE(value);
  EXPECT_TRUE(inPlace.empty());
  EXPECT_EQ(value->at("result").at("content").at(0).at("data"), "QUJDRA==");
}

}  // namespace
}  // namespace vt
