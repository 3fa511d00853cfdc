#include "settings.h"

#include <cstdio>

#include "environment.h"
#include "terminal_text.h"
#include "utf8.h"

namespace vt {

std::optional<std::chrono::steady_clock::duration> timeoutValue(std::string_view seconds) {
  // Digits are read by hand: the C library's conversion would take signs, exponents, hex and
  // inf, and follows the locale.
  double whole = 0, fraction = 0, scale = 1;
  bool digits = false, point = false;
  for (char c : seconds) {
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      if (point)
        fraction += (c - '0') * (scale /= 10);
      else
        whole = whole * 10 + (c - '0');
    } else {
      return std::nullopt;
    }
  }
  double value = whole + fraction;
  if (!digits || !(value > 0)) return std::nullopt;
  constexpr double century = 100.0 * 365 * 24 * 3600;
  if (value > century) value = century;
  auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(value));
  // A limit too small for the clock still means "a moment", not "no limit".
  if (limit.count() <= 0) limit = std::chrono::steady_clock::duration(1);
  return limit;
}

std::string timeLimitText(std::chrono::steady_clock::duration limit) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", std::chrono::duration<double>(limit).count());
  return text;
}

Result<CommandSettings> commandSettings(const char* timeout, const char* output,
                                        const char* rawStrings) {
  CommandSettings settings;
  if (isSet(timeout)) {
    settings.timeout = timeoutValue(timeout);
    if (!settings.timeout)
      return Failure{
          "VT_TIMEOUT must be a positive number of seconds, such as 5 or 0.5, not \u201C" +
          echoedWord(validUtf8(timeout)) + "\u201D.\n"};
  }
  if (isSet(output)) {
    if (std::string_view(output) != "json")
      return Failure{"VT_OUTPUT must be json, or unset for text, not \u201C" +
                     echoedWord(validUtf8(output)) + "\u201D.\n"};
    settings.json = true;
  }
  settings.rawStrings = isSet(rawStrings);
  return settings;
}

}  // namespace vt
