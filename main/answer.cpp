#include "answer.h"

#include <algorithm>
#include <span>

#include "base64.h"
#include "json_reader.h"

namespace vt {

namespace {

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
    const auto number = keptNumber(own);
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
  auto read = parseJsonInPlace(line.bytes, decodePictures);
  if (!read || !read->value.is_object()) return std::nullopt;
  Answer answer{std::move(read->value.get_object()), {}, std::move(line)};
  if (decodePictures) vt::decodePictures(answer, read->kept);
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

std::optional<boost::json::object> receive(int fd, std::string& pending, Deadline deadline,
                                           std::size_t maxLine) {
  auto line = readLine(fd, pending, deadline, maxLine);
  if (failureOf(line)) return std::nullopt;
  auto answer = parseAnswer(std::get<Line>(std::move(line)), false);
  if (!answer) return std::nullopt;
  return std::move(answer->message);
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
