#include "environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>

#include "connection.h"
#include "support/peer.h"

namespace vt {
namespace {

// Every variable under its own name: a row of the table out of step with the Variable that
// names it, or a misspelt name, reads another variable's value or none.
TEST(Environment, EachVariableIsReadUnderItsOwnName) {
  const std::pair<Variable, std::string> names[] = {
      {Variable::xdgDataHome, "XDG_DATA_HOME"},
      {Variable::home, "HOME"},
      {Variable::mcpSock, "VT_MCP_SOCK"},
      {Variable::complete, "VT_COMPLETE"},
      {Variable::timeout, "VT_TIMEOUT"},
      {Variable::output, "VT_OUTPUT"},
      {Variable::rawStrings, "VT_RAW_STRINGS"},
      {Variable::noLaunch, "VT_NO_LAUNCH"},
      {Variable::trace, "VT_TRACE"},
      {Variable::client, "VT_CLIENT"},
      {Variable::phone, "VT_PHONE"},
      {Variable::tmpdir, "TMPDIR"},
  };
  std::map<std::string, std::string> values;
  for (const auto& [variable, name] : names) values[name] = "value of " + name;
  values["VT_OTHER"] = "value of VT_OTHER";
  std::vector<std::string> asked;
  Environment environment = readEnvironment([&](const char* name) -> const char* {
    asked.emplace_back(name);
    auto found = values.find(name);
    return found == values.end() ? nullptr : found->second.c_str();
  });
  for (const auto& [variable, name] : names) {
    SCOPED_TRACE(name);
    ASSERT_NE(valueOf(environment, variable), nullptr);
    EXPECT_EQ(std::string(valueOf(environment, variable)), "value of " + name);
  }
  // Each name looked up once, none beyond the table.
  EXPECT_EQ(asked.size(), std::size(names));
}

TEST(Environment, EmptyIsKeptApartFromUnsetButIsNotSet) {
  Environment environment = readEnvironment([](const char* name) -> const char* {
    if (std::string_view(name) == "VT_CLIENT") return "";
    if (std::string_view(name) == "VT_PHONE") return "0";
    return nullptr;
  });
  ASSERT_NE(valueOf(environment, Variable::client), nullptr);
  EXPECT_STREQ(valueOf(environment, Variable::client), "");
  EXPECT_FALSE(isSet(valueOf(environment, Variable::client)));
  EXPECT_TRUE(isSet(valueOf(environment, Variable::phone)));
  EXPECT_EQ(valueOf(environment, Variable::trace), nullptr);
  EXPECT_FALSE(isSet(valueOf(environment, Variable::trace)));
  EXPECT_TRUE(isSet(" "));
}

// The launch puts VT_MCP_SOCK in our own environment for the app: vt goes on by what it read.
TEST(Environment, TheProcessIsReadOnceAndKept) {
  const char* first = environmentValue(Variable::mcpSock);
  const std::string before = first != nullptr ? first : "(unset)";
  const char* old = std::getenv("VT_MCP_SOCK");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("VT_MCP_SOCK", (before + "/changed").c_str(), 1);
  const char* later = environmentValue(Variable::mcpSock);
  EXPECT_EQ(later != nullptr ? std::string(later) : "(unset)", before);
  if (saved)
    ::setenv("VT_MCP_SOCK", saved->c_str(), 1);
  else
    ::unsetenv("VT_MCP_SOCK");
}

// An empty value is no value, except for VT_CLIENT, which announces the agent even with no
// name: the default socket, no completion, no trace, the usual grace, and the announcement.
TEST(EnvironmentProcess, EmptyValuesCountAsUnsetButVtClientAnnounces) {
  test::TempDir dir;
#ifdef __APPLE__
  const std::string folder = dir.path + "/Library/Application Support/Vantorel";
#else
  const std::string folder = dir.path + "/.local/share/Vantorel";
#endif
  const std::string socket = folder + "/mcp.sock";
  if (socket.size() > maxPathBytes) GTEST_SKIP() << "no socket fits in this temporary folder";
  std::filesystem::create_directories(folder);
  test::ScriptedApp app(socket, [](test::Connection& con) { con.readToEnd(); });
  test::RunOptions options;
  options.env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path, "VT_MCP_SOCK=", "VT_COMPLETE=",
                 "VT_TRACE=",          "VT_TIMEOUT=",      "VT_CLIENT=",   "VT_PHONE="};
  options.cwd = dir.path;
  options.stdinData = "ping\n";
  auto run = test::runVt(options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(app.transcripts(),
            std::vector<std::string>{
                R"({"jsonrpc":"2.0","method":"vantorel/client","params":{"name":"","phone":""}})"
                "\nping\n"});
  // Nothing was made in the working folder but the app's: an empty VT_TRACE names no file.
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path))
    made.push_back(entry.path().filename().string());
#ifdef __APPLE__
  EXPECT_EQ(made, std::vector<std::string>{"Library"});
#else
  EXPECT_EQ(made, std::vector<std::string>{".local"});
#endif
}

}  // namespace
}  // namespace vt
