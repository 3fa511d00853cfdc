// The environment variables vt reads: one table, in the order start-up comes to them, read once.
// What a value means is parsed where it is used; which variables there are, and what counts as
// set, is decided here.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt {

/// A variable of environmentVariables, by its place in the table.
enum class Variable {
  xdgDataHome,
  home,
  mcpSock,
  complete,
  timeout,
  output,
  rawStrings,
  noLaunch,
  trace,
  client,
  phone,
  tmpdir
};

/// Every environment variable vt reads, with what it means, in the order start-up comes to them.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 12> environmentVariables{
    {
        {"XDG_DATA_HOME", "Linux: the app's folder is in it when it is an absolute path"},
        {"HOME", "the home folder; when unset or empty, the user's entry in the system's list"},
        {"VT_MCP_SOCK", "the app's socket path, when set and not empty"},
        {"VT_COMPLETE", "set and not empty: print the candidates for the words being typed"},
        {"VT_TIMEOUT",
         "seconds the run waits at most, the app's start included; relay: last quiet"},
        {"VT_OUTPUT", "command mode: json prints each answer as one JSON line"},
        {"VT_RAW_STRINGS", "command mode, set and not empty: no word is typed as a number"},
        {"VT_NO_LAUNCH", "set and not empty: never start the app nor wait for it"},
        {"VT_TRACE", "relay mode, set and not empty: the file every chunk is appended to"},
        {"VT_CLIENT", "relay mode, set even to the empty text: the agent's name, announced"},
        {"VT_PHONE", "relay mode: the phone named in that announcement"},
        {"TMPDIR",
         "the default picture's folder when set and not empty (else /tmp; macOS: its own)"},
    }};

/// The values of environmentVariables, in its order; none for a variable that is unset.
using Environment = std::array<std::optional<std::string>, environmentVariables.size()>;

/// The values `lookUp` gives for the table's names (getenv's shape: null when unset).
Environment readEnvironment(const std::function<const char*(const char*)>& lookUp);

/// The value of `variable` in `environment`; null when it is unset.
const char* valueOf(const Environment& environment, Variable variable);

/// The value of `variable` in this process's environment as it was at the first call, when the
/// whole table is read (at start-up); null when unset. Valid until the process ends.
const char* environmentValue(Variable variable);

/// The value of `variable` in this process's environment now (null when unset), for the
/// system's own variables (HOME, XDG_DATA_HOME, TMPDIR), which vt never changes.
const char* currentValue(Variable variable);

/// This process's environment, as "NAME=value" entries, with `variable` set to `value` when
/// there is one: what a process it starts gets.
std::vector<std::string> environmentWith(Variable variable,
                                         const std::optional<std::string>& value);

/// True when an environment value is set and not empty.
bool isSet(const char* value);

/// The user's home folder: HOME when set and not empty, else the password database's entry for
/// this user, as the system's own lookups find it; empty when neither gives one.
std::string homeFolder();

}  // namespace vt
