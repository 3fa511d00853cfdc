// The fast strict base64 decoders, each one this machine can run, apart and in place, checked
// against a plain reference decoder written from the alphabet table, character by character.
#include "base64.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base64.h"

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Strict form: length a multiple of four, "=" only as the last one or two characters.
std::optional<std::string> reference(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    auto at = alphabet.find(text[i]);
    if (at == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  // A padded group needs at least two characters of data.
  if (padding > 0 && (text.size() - padding) % 4 < 2) return std::nullopt;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto expected = reference(text);
  auto actual = vt::decodeBase64(text);
  if (expected != actual) std::abort();
  if (actual && vt::decodeBase64(vt::encodeBase64(*actual)) != actual) std::abort();
  // Each decoder into a buffer of exactly the room the contract asks for (as much for a text that
  // is refused), then over its own copy of the text, so that the sanitizer sees any access past
  // either.
  static const auto decoders = vt::base64Decoders();
  const std::size_t room = vt::base64DecodedSize(text).value_or(0);
  const std::size_t decoded = expected ? expected->size() : 0;
  for (const auto& [name, decode] : decoders) {
    auto out = std::make_unique<char[]>(room);
    if (decode(text, out.get()) != expected.has_value()) std::abort();
    if (expected && std::string_view(out.get(), decoded) != *expected) std::abort();
    auto copy = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), copy.get());
    if (decode({copy.get(), text.size()}, copy.get()) != expected.has_value()) std::abort();
    if (expected && std::string_view(copy.get(), decoded) != *expected) std::abort();
  }
  return 0;
}
