#include "answer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <thread>

#include "base64.h"
#include "json_reader.h"
#include "support/peer.h"

namespace vt {
namespace {

std::string json(const std::optional<boost::json::object>& message) {
  return message ? boost::json::serialize(*message) : "none";
}

// The answer in `stream`, written by another thread into a socket that then closes.
Result<Answer> received(const std::string& stream, bool decodePictures) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::thread writer([&] {
    EXPECT_EQ(test::sendQuietly(fds[1], stream.data(), stream.size()),
              static_cast<ssize_t>(stream.size()));
    ::close(fds[1]);
  });
  std::string pending;
  auto answer = receiveAnswer(fds[0], pending, std::nullopt, decodePictures);
  writer.join();
  ::close(fds[0]);
  return answer;
}

TEST(Answer, LinesThatAreNotOneObjectAreNoMessage) {
  struct Case {
    std::string_view line;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", "none"},
      {"[1,2]", "none"},
      {"42", "none"},
      {"\"text\"", "none"},
      {"null", "none"},
      {"not json", "none"},
      {"{\"a\":1} trailing", "none"},
      {"{\"a\":1}{\"b\":2}", "none"},
      {"{\"a\":", "none"},
      {"{\"a\":1}\r", R"({"a":1})"},
      {" {\"a\":1} ", R"({"a":1})"},
      {"{\"bad\":\"\xff\"}", "none"},
      {"{\"a\":1,\"b\":2,\"a\":3}", R"({"a":3,"b":2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    EXPECT_EQ(json(parseMessage(c.line)), c.expected);
  }
}

TEST(Answer, DeepNestingUpToTheLimitAndDeeperIsNoMessage) {
  auto nested = [](std::size_t depth) {
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_TRUE(parseMessage(nested(maxJsonDepth)));
  EXPECT_FALSE(parseMessage(nested(maxJsonDepth + 1)));
  EXPECT_FALSE(parseMessage(nested(100'000)));
}

// Half a surrogate pair, as JavaScript's JSON.stringify leaves a text cut inside an emoji, is
// U+FFFD, in texts and keys; the rest of the answer is kept, pictures included.
TEST(Answer, HalfASurrogatePairIsTheReplacementCharacter) {
  const std::string line =
      R"({"result":{"content":[{"type":"text","text":"Label: Hello \ud83d"},)"
      R"({"type":"image","data":"QUJD"},{"type":"text","text":"\ude00\ud83d \ud83d\ude00"}],)"
      R"("\udbff":true}})";
  auto answer = parseAnswer(line);
  ASSERT_TRUE(answer);
  const auto& content = answer->message.at("result").at("content").as_array();
  EXPECT_EQ(content.at(0).at("text"), "Label: Hello \xEF\xBF\xBD");
  EXPECT_EQ(content.at(2).at("text"), "\xEF\xBF\xBD\xEF\xBF\xBD \xF0\x9F\x98\x80");
  EXPECT_TRUE(answer->message.at("result").as_object().contains("\xEF\xBF\xBD"));
  ASSERT_EQ(answer->pictures.size(), 1u);
  EXPECT_EQ(answer->pictures[0].bytes, "ABC");
}

// Which items are pictures: only an image item of the result's content, as the message has it
// once duplicate keys are settled; its data decoded, whether it lay unescaped in the line or
// was copied. A text left in the line for an item that is no picture comes back as it was.
TEST(Answer, PicturesAreTheImageItemsOfTheResultsContent) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::pair<std::size_t, std::string>> pictures;  // item, bytes
  };
  const std::string image = R"({"type":"image","data":"QUJD"})";
  auto answer = [](const std::string& content) {
    return R"({"jsonrpc":"2.0","id":3,"result":{"content":)" + content + "}}";
  };
  const std::vector<Case> cases = {
      {"one picture", answer("[" + image + "]"), {{0, "ABC"}}},
      {"pictures among other items",
       answer(R"([{"type":"text","text":"hi"},)" + image +
              R"(,{"type":"note","data":"Tm90ZQ=="},{"data":"RUZH","type":"image"}])"),
       {{1, "ABC"}, {3, "EFG"}}},
      {"the last of two data keys",
       answer(R"([{"type":"image","data":"AAAA","data":"QkJC"}])"),
       {{0, "BBB"}}},
      {"a last data key with an escape",
       answer(R"([{"type":"image","data":"AAAA","data":"QkJ\u0044"}])"),
       {{0, "BBC"}}},
      {"escaped slashes", answer(R"([{"type":"image","data":"\/\/\/\/"}])"), {{0, "\xFF\xFF\xFF"}}},
      {"an escape that is no base64", answer(R"([{"type":"image","data":"QU\nJD"}])"), {}},
      {"a later type that is not image",
       answer(R"([{"type":"image","data":"QUJD","type":"text"}])"),
       {}},
      {"a later content", answer("[" + image + R"(],"content":[{"type":"text","text":"t"}])"), {}},
      {"a later result", R"({"result":{"content":[)" + image + R"(]},"result":{}})", {}},
      {"an empty text", answer(R"([{"type":"image","data":""}])"), {{0, ""}}},
      {"data that is no text", answer(R"([{"type":"image","data":5}])"), {}},
      {"content outside a result", R"({"content":[)" + image + "]}", {}},
      {"content that is not a list", answer(R"({"0":)" + image + "}"), {}},
      {"an item one list deeper", answer("[[" + image + "]]"), {}},
      {"a result that is a list", R"({"result":[{"content":[)" + image + "]}]}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parseAnswer(c.line);
    ASSERT_TRUE(read);
    std::vector<std::pair<std::size_t, std::string>> pictures;
    for (const auto& picture : read->pictures)
      pictures.emplace_back(picture.item, std::string(picture.bytes));
    EXPECT_EQ(pictures, c.pictures);
    // Every item that is not a picture reads as a stock parser reads it.
    auto expected = parseJson(c.line)->as_object();
    const auto* result = expected["result"].if_object();
    const auto* content = result != nullptr && result->contains("content")
                              ? result->at("content").if_array()
                              : nullptr;
    for (std::size_t i = 0; content != nullptr && i < content->size(); ++i) {
      const auto* item = (*content)[i].if_object();
      if (item != nullptr && isPicture(*item)) continue;
      EXPECT_EQ(read->message.at("result").at("content").at(i), (*content)[i]);
    }
  }
}

// Answers either side of 64 KiB (where a line leaves the first read) and of a large page, read
// from a socket with their pictures decoded and with every text as it came: the picture is
// what a stock decoder makes of the text, the message the same but for the picture's text,
// which stays in the line ("" in the message) when pictures are decoded.
TEST(Answer, PicturesOfEverySizeReadLikeCopiedOnes) {
  constexpr std::size_t firstRead = 65536, largePage = std::size_t{2} << 20;
  const std::string prefix = R"({"result":{"content":[{"type":"text","text":"t"},)"
                             R"({"type":"image","data":")",
                    suffix = R"("}]}})";
  for (std::size_t size : {firstRead - 1, firstRead, firstRead + 1, largePage - 1, largePage + 1,
                           std::size_t{3} << 20}) {
    std::string data = test::randomBytes(size - prefix.size() - suffix.size(), 5);
    for (char& c : data)
      c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[c & 63];
    // A text whose length is no multiple of four does not decode, and is no picture.
    for (bool whole : {true, false}) {
      std::string text = whole ? data.substr(0, data.size() / 4 * 4) : data.substr(0, 4 * 1000 + 1);
      const std::string line = prefix + text + suffix;
      for (bool decode : {true, false}) {
        SCOPED_TRACE(std::to_string(line.size()) + (whole ? "" : ", undecodable") +
                     (decode ? ", decoded" : ", copied"));
        auto arrived = received(line + "\n{}\n", decode);
        ASSERT_FALSE(failureOf(arrived));
        auto* read = &std::get<Answer>(arrived);
        auto expected = boost::json::parse(line).as_object();
        auto& item = expected["result"].as_object()["content"].as_array()[1].as_object();
        if (decode) {
          auto bytes = decodeBase64(text);
          auto got = pictureBytes(*read, 1);
          ASSERT_EQ(got.has_value(), bytes.has_value());
          if (got) {
            EXPECT_TRUE(*got == *bytes) << "picture of " << got->size() << " bytes";
          }
          item["data"] = "";
        }
        EXPECT_TRUE(read->message == expected);
      }
    }
  }
}

}  // namespace
}  // namespace vt
