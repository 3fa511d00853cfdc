#include "environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace vt {

static_assert(static_cast<std::size_t>(Variable::tmpdir) + 1 == environmentVariables.size(),
              "one Variable for each row of the table");

Environment readEnvironment(const std::function<const char*(const char*)>& lookUp) {
  Environment environment;
  for (std::size_t i = 0; i < environmentVariables.size(); ++i)
    if (const char* value = lookUp(std::string(environmentVariables[i].first).c_str()))
      environment[i] = value;
  return environment;
}

const char* valueOf(const Environment& environment, Variable variable) {
  const auto& value = environment[static_cast<std::size_t>(variable)];
  return value ? value->c_str() : nullptr;
}

const char* environmentValue(Variable variable) {
  // A copy, taken once: what vt goes by does not change during the run.
  static const Environment process =
      readEnvironment([](const char* name) -> const char* { return std::getenv(name); });
  return valueOf(process, variable);
}

const char* currentValue(Variable variable) {
  return std::getenv(environmentVariables[static_cast<std::size_t>(variable)].first.data());
}

std::vector<std::string> environmentWith(Variable variable,
                                         const std::optional<std::string>& value) {
  const std::string name(environmentVariables[static_cast<std::size_t>(variable)].first);
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (!value || !std::string_view(*entry).starts_with(name + "=")) entries.emplace_back(*entry);
  if (value) entries.push_back(name + "=" + *value);
  return entries;
}

bool isSet(const char* value) { return value != nullptr && *value != '\0'; }

std::string homeFolder() {
  if (const char* home = currentValue(Variable::home); isSet(home)) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  return {};
}

}  // namespace vt
