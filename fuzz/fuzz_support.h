// What the fuzz targets share: a way to compare messages, a second parser to hold ours against,
// and a check that stops the run.
#pragma once

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "answer.h"
#include "base64.h"
#include "json_reader.h"

#ifdef VT_FUZZ_ORACLE
#include <nlohmann/json.hpp>
#endif

namespace vt::fuzz {

/// A message as text, "none" for no message, so that two outcomes compare as strings.
inline std::string describe(const std::optional<boost::json::object>& message) {
  return message ? boost::json::serialize(*message) : "none";
}

/// What a picture's text stands for: its decoded bytes, or that it does not decode.
template <class Bytes>
std::string pictureShown(const std::optional<Bytes>& bytes) {
  return bytes ? encodeBase64(*bytes) + " decoded" : "undecodable";
}

/// An answer as text with each picture item's data as pictureShown() of its bytes, so that an
/// answer read with its pictures decoded (`decoded`) compares with one read with every text as
/// it came.
inline std::string describe(std::optional<Answer> answer, bool decoded) {
  if (!answer) return "none";
  auto* result = answer->message.if_contains("result");
  auto* content = result != nullptr && result->is_object()
                      ? result->get_object().if_contains("content")
                      : nullptr;
  for (std::size_t i = 0;
       content != nullptr && content->is_array() && i < content->get_array().size(); ++i) {
    auto* item = content->get_array()[i].if_object();
    auto* data = item != nullptr ? item->if_contains("data") : nullptr;
    if (data == nullptr || !data->is_string() || !isPicture(*item)) continue;
    if (decoded)
      *data = pictureShown(pictureBytes(*answer, i));
    else
      *data = pictureShown(decodeBase64(std::string_view(data->get_string())));
  }
  return describe(answer->message);
}

/// The answer received, none when a failure came in its place.
inline std::optional<Answer> received(Result<Answer> answer) {
  if (failureOf(answer)) return std::nullopt;
  return std::get<Answer>(std::move(answer));
}

/// The message a line holds as our reader reads it whole, every text as it came.
inline std::optional<Answer> wholeLine(std::string_view line) { return parseAnswer(line, false); }

/// Stops the run (libFuzzer keeps the input) when `ok` is false.
inline void check(bool ok) {
  if (!ok) std::abort();
}

#ifdef VT_FUZZ_ORACLE
// One form for a value of either parser: objects with their keys in order (the last of
// duplicates counts in both), numbers as integers or as doubles with every digit, texts as
// Boost.JSON writes them.
inline std::string canonical(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      std::vector<std::pair<std::string, std::string>> members;
      for (const auto& [key, member] : value.items()) members.emplace_back(key, canonical(member));
      std::sort(members.begin(), members.end());
      std::string out = "{";
      for (const auto& [key, member] : members)
        out += boost::json::serialize(boost::json::string(key)) + ":" + member + ",";
      return out + "}";
    }
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      for (const auto& element : value) out += canonical(element) + ",";
      return out + "]";
    }
    case nlohmann::json::value_t::string:
      return boost::json::serialize(boost::json::string(value.get<std::string>()));
    case nlohmann::json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: {
      char text[32];
      std::snprintf(text, sizeof text, "%.17g", value.get<double>());
      return text;
    }
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    default:
      return "null";
  }
}

inline std::string canonical(const boost::json::value& value) {
  if (const auto* object = value.if_object()) {
    std::vector<std::pair<std::string, std::string>> members;
    for (const auto& member : *object)
      members.emplace_back(std::string(member.key()), canonical(member.value()));
    std::sort(members.begin(), members.end());
    std::string out = "{";
    for (const auto& [key, member] : members)
      out += boost::json::serialize(boost::json::string(key)) + ":" + member + ",";
    return out + "}";
  }
  if (const auto* array = value.if_array()) {
    std::string out = "[";
    for (const auto& element : *array) out += canonical(element) + ",";
    return out + "]";
  }
  if (value.is_string()) return boost::json::serialize(value);
  if (value.is_int64()) return std::to_string(value.get_int64());
  if (value.is_uint64()) return std::to_string(value.get_uint64());
  if (value.is_double()) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value.get_double());
    return text;
  }
  if (value.is_bool()) return value.get_bool() ? "true" : "false";
  return "null";
}

inline std::size_t depthOf(const nlohmann::json& value) {
  std::size_t deepest = 0;
  if (value.is_structured())
    for (const auto& element : value) deepest = std::max(deepest, depthOf(element));
  return value.is_structured() ? deepest + 1 : 0;
}

/// What the second parser, which shares no code with ours, makes of `line`: the canonical form
/// of the message it holds, each picture item's data as pictureShown() of its bytes; "none" when
/// the line holds no JSON object; none where the two parsers are known to part (half a surrogate
/// pair, which ours reads as U+FFFD; a number too large for a double; nesting past our limit; a
/// NUL byte, where nlohmann's input ends).
inline std::optional<std::string> oracle(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(line);
  } catch (const nlohmann::json::parse_error& error) {
    if (std::string_view(error.what()).find("surrogate") != std::string_view::npos)
      return std::nullopt;
    return "none";
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (depthOf(value) > maxJsonDepth) return std::nullopt;
  if (!value.is_object()) return "none";
  if (value.contains("result") && value["result"].is_object() &&
      value["result"].contains("content") && value["result"]["content"].is_array())
    for (auto& item : value["result"]["content"])
      if (item.is_object() && item.contains("type") && item["type"] == "image" &&
          item.contains("data") && item["data"].is_string())
        item["data"] = pictureShown(decodeBase64(item["data"].get<std::string>()));
  return canonical(value);
}

/// Our reading of a line in the form oracle() gives.
inline std::string ours(std::optional<Answer> answer, bool decoded) {
  if (!answer) return "none";
  const std::string shown = describe(std::move(answer), decoded);
  auto value = parseJson(shown);
  return value ? canonical(*value) : "unreadable";
}
#endif

}  // namespace vt::fuzz
