#include "answer.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cstdint>
#include <span>

#include "base64.h"
#include "json_reader.h"

namespace vt {

namespace {

// Stands for a text left in the line, with the text's number after it: no text the parser gives
// can start with this byte, which is never valid UTF-8.
constexpr char keptMark = '\xFF';

// Builds the message as Boost.JSON's own parser does (the last of duplicate keys in the place of
// the first), but for the "data" of each item of the result's content: when that text lies in
// the line unescaped and pictures are wanted, it stays there, and the message holds a mark. A
// picture of megabytes is then neither copied nor held twice.
struct Builder {
  static constexpr std::size_t max_object_size = boost::json::object::max_size(),
                               max_array_size = boost::json::array::max_size(),
                               max_key_size = boost::json::string::max_size(),
                               max_string_size = boost::json::string::max_size();
  using error_code = boost::system::error_code;
  using Value = boost::json::value;

  std::span<char> line;  // where the texts to keep lie; none are kept when it is empty
  std::vector<std::pair<Value, boost::json::string>> open;  // being filled, and the key in each
  boost::json::string text;           // the text or key read so far, when it came in parts
  std::vector<std::span<char>> kept;  // the texts left in the line, by number
  Value root;

  bool add(Value value) {
    if (open.empty())
      root = std::move(value);
    else if (auto* array = open.back().first.if_array())
      array->push_back(std::move(value));
    else
      open.back().first.get_object().insert_or_assign(open.back().second, std::move(value));
    return true;
  }
  bool begin(Value container) {
    open.emplace_back(std::move(container), boost::json::string());
    return true;
  }
  bool end() {
    Value done = std::move(open.back().first);
    open.pop_back();
    return add(std::move(done));
  }
  bool append(std::string_view part) {
    text.append(part);
    return true;
  }
  boost::json::string taken() { return std::exchange(text, {}); }
  // A text that came whole as a view of the line had no escape in it.
  bool keeps(std::string_view last) const {
    const auto start = reinterpret_cast<std::uintptr_t>(line.data()),
               at = reinterpret_cast<std::uintptr_t>(last.data());
    return text.empty() && !last.empty() && at >= start &&
           at - start + last.size() <= line.size() && open.size() == 4 &&
           open[0].first.is_object() && open[0].second == "result" && open[1].first.is_object() &&
           open[1].second == "content" && open[2].first.is_array() && open[3].first.is_object() &&
           open[3].second == "data";
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return begin(boost::json::object()); }
  bool on_object_end(std::size_t, error_code&) { return end(); }
  bool on_array_begin(error_code&) { return begin(boost::json::array()); }
  bool on_array_end(std::size_t, error_code&) { return end(); }
  bool on_key_part(std::string_view part, std::size_t, error_code&) { return append(part); }
  bool on_key(std::string_view part, std::size_t, error_code&) {
    append(part);
    open.back().second = taken();
    return true;
  }
  bool on_string_part(std::string_view part, std::size_t, error_code&) { return append(part); }
  bool on_string(std::string_view last, std::size_t, error_code&) {
    if (!keeps(last)) return append(last) && add(taken());
    kept.push_back({line.data() + (last.data() - line.data()), last.size()});
    boost::json::string mark(1, keptMark);
    mark.append(std::to_string(kept.size() - 1));
    return add(std::move(mark));
  }
  bool on_number_part(std::string_view, error_code&) { return true; }
  bool on_int64(std::int64_t n, std::string_view, error_code&) { return add(Value(n)); }
  bool on_uint64(std::uint64_t n, std::string_view, error_code&) { return add(Value(n)); }
  bool on_double(double n, std::string_view, error_code&) { return add(Value(n)); }
  bool on_bool(bool b, error_code&) { return add(Value(b)); }
  bool on_null(error_code&) { return add(Value(nullptr)); }
  bool on_comment_part(std::string_view, error_code&) { return true; }
  bool on_comment(std::string_view, error_code&) { return true; }
};

// Once the line is read: a text left in the line for an item that is no picture goes into the
// message as it came; each picture is decoded where it lies.
void decodePictures(Answer& answer, const std::vector<std::span<char>>& kept) {
  auto* result = answer.message.if_contains("result");
  auto* content = result != nullptr && result->is_object()
                      ? result->get_object().if_contains("content")
                      : nullptr;
  if (content == nullptr || !content->is_array()) return;
  for (std::size_t item = 0; item < content->get_array().size(); ++item) {
    auto* object = content->get_array()[item].if_object();
    auto* data = object != nullptr ? object->if_contains("data") : nullptr;
    if (data == nullptr || !data->is_string()) continue;
    boost::json::string& own = data->get_string();
    std::optional<std::size_t> number;
    if (!own.empty() && own[0] == keptMark)
      std::from_chars(own.data() + 1, own.data() + own.size(), number.emplace());
    const std::span<char> text = number ? kept[*number] : std::span<char>(own.data(), own.size());
    if (!isPicture(*object)) {
      if (number) *data = std::string_view(text.data(), text.size());
      continue;
    }
    if (number) *data = "";
    const std::string_view base64(text.data(), text.size());
    if (auto size = base64DecodedSize(base64); size && decodeBase64(base64, text.data()))
      answer.pictures.push_back({item, {text.data(), *size}});
  }
}

}  // namespace

bool isPicture(const boost::json::object& item) {
  auto type = item.find("type");
  return type != item.end() && type->value().is_string() && type->value().get_string() == "image";
}

std::optional<Answer> parseAnswer(Line line, bool decodePictures) {
  const auto text = line.bytes.first(rewriteEscapes(line.bytes.data(), line.bytes.size()));
  boost::json::parse_options options;
  options.max_depth = maxJsonDepth;
  boost::json::basic_parser<Builder> parser(options);
  Builder& builder = parser.handler();
  if (decodePictures) builder.line = text;
  boost::system::error_code error;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), error);
  if (error || used != text.size() || !builder.root.is_object()) return std::nullopt;
  // The line is held on only while a text lies in it: a long one is not held twice.
  Answer answer{
      std::move(builder.root.get_object()), {}, builder.kept.empty() ? Line{} : std::move(line)};
  if (decodePictures) vt::decodePictures(answer, builder.kept);
  return answer;
}

std::optional<Answer> parseAnswer(std::string_view line, bool decodePictures) {
  auto copy = std::make_shared<std::string>(line);
  return parseAnswer(Line{{copy->data(), copy->size()}, copy}, decodePictures);
}

Result<Answer> receiveAnswer(int fd, std::string& pending, Deadline deadline, bool decodePictures) {
  auto line = readLine(fd, pending, deadline);
  if (const auto* failure = failureOf(line)) return *failure;
  auto answer = parseAnswer(std::get<Line>(std::move(line)), decodePictures);
  if (!answer) return Failure{"the line holds no JSON object"};
  return std::move(*answer);
}

std::optional<boost::json::object> receive(int fd, std::string& pending, Deadline deadline) {
  auto answer = receiveAnswer(fd, pending, deadline, false);
  if (failureOf(answer)) return std::nullopt;
  return std::move(std::get<Answer>(answer).message);
}

std::optional<boost::json::object> parseMessage(std::string_view line) {
  auto answer = parseAnswer(line, false);
  if (!answer) return std::nullopt;
  return std::move(answer->message);
}

std::optional<std::string_view> pictureBytes(const Answer& answer, std::size_t item) {
  // In item order, once each: an answer of many items is not searched once for each of them.
  auto found = std::lower_bound(
      answer.pictures.begin(), answer.pictures.end(), item,
      [](const PictureBytes& picture, std::size_t wanted) { return picture.item < wanted; });
  if (found == answer.pictures.end() || found->item != item) return std::nullopt;
  return found->bytes;
}

}  // namespace vt
