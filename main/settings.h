// The opt-in environment variables of command mode: what their values mean. The values come from
// the environment table; with none of them set, command mode behaves exactly as without this
// unit.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace vt {

/// What VT_TIMEOUT, VT_OUTPUT and VT_RAW_STRINGS ask of command mode.
struct CommandSettings {
  std::optional<std::chrono::steady_clock::duration> timeout;  // the run's waiting; none: no limit
  bool json = false;        // VT_OUTPUT=json: answers as one JSON line, pictures not saved
  bool rawStrings = false;  // no number typing of words
};

/// The time limit for "seconds": a positive decimal number ("5", "0.25", "2."); none for
/// anything else (a sign, an exponent, hex, inf, nan, zero). Values beyond a century are held
/// at a century.
std::optional<std::chrono::steady_clock::duration> timeoutValue(std::string_view seconds);

/// A time limit as a message gives it: "1 s", "0.5 s".
std::string timeLimitText(std::chrono::steady_clock::duration limit);

/// The settings for the raw values of VT_TIMEOUT, VT_OUTPUT and VT_RAW_STRINGS (null: unset;
/// empty counts as unset); refused with the whole message line for a bad value.
Result<CommandSettings> commandSettings(const char* timeout, const char* output,
                                        const char* rawStrings);

}  // namespace vt
