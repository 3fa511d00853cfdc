#include "rendering.h"

#include <gtest/gtest.h>

#include "answer.h"
#include "message_lines.h"

namespace vt {
namespace {

// The listing has no status to check: bad or absent tools leave just the usage text. An error
// beside a result does not hide the tools.
TEST(Rendering, ToolListing) {
  const std::string usage =
      "Usage: mcpc <tool> [main-argument] [key=value ...] [--save picture.jpg]\n\n";
  struct Row {
    const char* answer;  // "none" when no answer came
    std::string listing;
  };
  // A tool is two spaces, name, two spaces, description and a blank line. A name or description
  // that is missing or not a string becomes empty but keeps its spaces, so name 5 with description
  // "d" gives four spaces and "d". One entry that is not an object drops the whole list, even the
  // valid "tap" before it.
  const Row rows[] = {
      {R"({"result":{"tools":[{"name":"tap","description":"Tap a thing"},{"name":"look"}]}})",
       usage + "  tap  Tap a thing\n\n  look  \n\n"},
      {R"({"result":{"tools":[{"name":5,"description":"d","inputSchema":{}},{}]}})",
       usage + "    d\n\n    \n\n"},
      {R"({"result":{"tools":[{"name":"tap"},"look"]}})", usage},
      {R"({"result":{"tools":[]}})", usage},
      {R"({"result":{"tools":{"name":"tap"}}})", usage},
      {R"({"result":[{"tools":[{"name":"tap"}]}]})", usage},
      {R"({"error":{"message":"no"},"result":{"tools":[{"name":"a","description":"b"}]}})",
       usage + "  a  b\n\n"},
      {R"({"method":"notifications/progress"})", usage},
      {"none", usage},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer);
    // The word "none" stands for an empty optional, the case where the app sent nothing, which is
    // distinct from a message without tools.
    auto answer = std::string_view(row.answer) == "none" ? std::nullopt : parseMessage(row.answer);
    EXPECT_EQ(toolListing("mcpc", answer), row.listing);
  }
}

// What a run shows for the rendering of `answer`: a picture that does not decode shows nothing.
std::string describe(const Answer& answer, const Rendering& rendering) {
  std::string out;
  for (const auto& piece : rendering.output) {
    std::string shown;
    if (const auto* line = std::get_if<std::string>(&piece))
      shown = "print " + *line;
    else if (auto bytes = pictureBytes(answer, std::get<Picture>(piece).item))
      shown = "picture " + std::string(*bytes);
    else
      continue;
    // The separator is added only once a piece is known to show something, so a skipped picture
    // leaves no stray "|". Text keeps its own line feed, hence "print a\n|picture hi".
    if (!out.empty()) out += "|";
    out += shown;
  }
  return out;
}

TEST(Rendering, RendersAnswers) {
  struct Row {
    const char* answer;
    std::string output;
    int status;
  };
  // Picture data must be strict base64: "aGk=" shows as "hi", while "aGk" without its padding and
  // "aG\nk=" with a line feed inside show nothing. Empty data is still a picture, of zero bytes. A
  // text item without a string prints an empty line.
  const Row rows[] = {
      {"{}", "", 0},
      {R"({"result":{"content":[{"type":"text","text":"a"}]}})", "print a\n", 0},
      {R"({"result":{"content":[{"type":"text","text":"a"},{"type":"image","data":"aGk="},)"
       R"({"type":"text"}]}})",
       "print a\n|picture hi|print \n", 0},
      {R"({"result":{"content":[{"type":"text","text":5}]}})", "print \n", 0},
      {R"({"result":{"content":[{"type":"text","text":"a\nb"}]}})", "print a\nb\n", 0},
      // Items that produce nothing.
      {R"({"result":{"content":[{"type":"Text","text":"a"},{"text":"b"},{"type":1,"text":"c"}]}})",
       "", 0},
      {R"({"result":{"content":[{"type":"image"},{"type":"image","data":7}]}})", "", 0},
      {R"({"result":{"content":[{"type":"image","data":"aGk"},{"type":"image","data":"aG\nk="}]}})",
       "", 0},
      {R"({"result":{"content":[{"type":"image","data":"aGk=","text":"t"}]}})", "picture hi", 0},
      {R"({"result":{"content":[{"type":"image","data":""}]}})", "picture ", 0},
      {R"({"result":{"content":[{"type":"image","data":"aGk="},{"type":"image","data":"eW8="}]}})",
       "picture hi|picture yo", 0},
      // One item that is not an object drops them all; the status still follows the answer.
      {R"({"result":{"content":[{"type":"text","text":"a"},5],"isError":true}})", "", 1},
      {R"({"result":{"content":{"type":"text","text":"a"}}})", "", 0},
      {R"({"result":[{"content":[{"type":"text","text":"a"}]}]})", "", 0},
      {R"({"content":[{"type":"text","text":"a"}]})", "", 0},
      // isError counts only as the boolean true.
      {R"({"result":{"content":[{"type":"text","text":"bad"}],"isError":true}})", "print bad\n", 1},
      {R"({"result":{"isError":false}})", "", 0},
      {R"({"result":{"isError":"true"}})", "", 0},
      {R"({"result":{"isError":1}})", "", 0},
      {R"({"result":{"isError":null}})", "", 0},
      {R"({"isError":true})", "", 0},
      // Error answers: the items first, then the message.
      {R"({"error":{"code":-32601,"message":"No such tool"}})", "print No such tool\n", 1},
      {R"({"error":{"code":1}})", "print Error\n", 1},
      {R"({"error":{"message":42}})", "print Error\n", 1},
      {R"({"error":{}, "result":{"isError":true}})", "print Error\n", 1},
      {R"({"error":{"message":"m"},"result":{"content":[{"type":"text","text":"a"}]}})",
       "print a\n|print m\n", 1},
      {R"({"error":"broken"})", "", 0},
      {R"({"error":null,"result":{"content":[{"type":"text","text":"ok"}]}})", "print ok\n", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer);
    auto answer = parseAnswer(row.answer);
    // Stops the whole test, not just this row, because the lines below dereference the answer.
    ASSERT_TRUE(answer);
    Rendering rendering = renderAnswer(answer->message);
    // The answer is passed along with its rendering because a picture piece holds just an item,
    // which pictureBytes resolves against that answer.
    EXPECT_EQ(describe(*answer, rendering), row.output);
    EXPECT_EQ(rendering.status, row.status);
  }
}

// The expected line is compared as text, so member order and number spelling must survive too. An
// error object is wrapped under "error" and displaces the result; with neither present the line is
// "{}".
TEST(Rendering, JsonOutputIsTheResultOrTheErrorAsItCame) {
  struct Row {
    std::string name;
    std::string answer;
    // Set for an answer to a tool listing, where isError no longer makes the status 1; an error
    // object still does.
    bool listing;
    std::string line;
    int status;
  };
  const Row rows[] = {
      {"success keeps structuredContent, _meta and pictures",
       R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"ok"},)"
       R"({"type":"image","data":"QUJD","mimeType":"image/jpeg"}],)"
       R"("structuredContent":{"n":1.5,"ids":[1,2]},"_meta":{"k":"v"}}})",
       false,
       R"({"content":[{"type":"text","text":"ok"},{"type":"image","data":"QUJD",)"
       R"("mimeType":"image/jpeg"}],"structuredContent":{"n":1.5,"ids":[1,2]},"_meta":{"k":"v"}})",
       0},
      {"isError", R"({"id":3,"result":{"content":[],"isError":true}})", false,
       R"({"content":[],"isError":true})", 1},
      {"isError as a text counts as false", R"({"id":3,"result":{"isError":"true"}})", false,
       R"({"isError":"true"})", 0},
      {"error", R"({"id":3,"error":{"code":-32601,"message":"no such tool"},"result":{}})", false,
       R"({"error":{"code":-32601,"message":"no such tool"}})", 1},
      {"error that is not an object is ignored", R"({"id":3,"error":"x","result":{"a":1}})", false,
       R"({"a":1})", 0},
      {"neither result nor error", R"({"id":3})", false, "{}", 0},
      {"listing", R"({"id":2,"result":{"tools":[{"name":"tap","inputSchema":{"type":"object"}}]}})",
       true, R"({"tools":[{"name":"tap","inputSchema":{"type":"object"}}]})", 0},
      {"listing with isError is still a listing", R"({"id":2,"result":{"isError":true}})", true,
       R"({"isError":true})", 0},
      {"listing error", R"({"id":2,"error":{"code":1}})", true, R"({"error":{"code":1}})", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto rendering = renderJsonAnswer(*parseMessage(row.answer), row.listing);
    // Even an answer with pictures must give exactly one piece, and front() below needs it to
    // exist.
    ASSERT_EQ(rendering.output.size(), 1u);
    EXPECT_EQ(std::get<std::string>(rendering.output.front()), row.line + "\n");
    EXPECT_EQ(rendering.status, row.status);
  }
}
}  // namespace
}  // namespace vt
