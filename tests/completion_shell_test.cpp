// The completions in real shells: bash, zsh and fish run on a pseudo-terminal that this test
// opens, complete vt's words with Tab against a scripted app whose words would run commands if
// a shell took them as code, and then run the line with Enter. What the app receives from that
// run is what the command line became; no file may appear in the shell's folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "json_reader.h"
#include "json_writer.h"
#include "support/exchange.h"
#include "support/files.h"
#include "support/peer.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The words the app offers as values of swipe's direction: each would run a command, change the
// line or reach the terminal if a shell inserted it as it is. Each begins with its own letter,
// so that typing the letter leaves one candidate.
struct Value {
  std::string word;
  bool offered;  // false: it holds a control character and vt leaves it out
};
const Value values[] = {
    {"A$(touch pwned-a)", true},
    {"B`touch pwned-b`", true},
    {"C;touch pwned-c", true},
    {"D>pwned-d", true},
    {"E|touch pwned-e", true},
    {"F&touch pwned-f", true},
    {"Glob*", true},  // the folder holds Glob-file
    {"Hello world", true},
    {"It's \"quoted\" \\back!slash", true},
    {"-Jump", true},
    {"~root", true},
    {"M$HOME", true},
    {"N\ntouch pwned-n", false},
    {"O\x1B]0;pwned-title\x07", false},
    {"P\xC2\x9B"
     "2J",
     false},
    // Each ends in the character that a quote holding it must escape or step out for.
    {"Rock!", true},
    {"Say \"hi\"", true},
    {"Tom's'", true},
};

// Descriptions that would set the title, write the clipboard and clear the screen; listed
// when Q is completed.
const char* const badDescription =
    R"(\u001b]0;pwned-title\u0007\u001b]52;c;cHduZWQ=\u0007\u001b[2J\u009b2J)";

std::string toolsAnswer() {
  boost::json::array enumeration;
  for (const auto& value : values) enumeration.emplace_back(value.word);
  boost::json::object direction{{"enum", enumeration}};
  boost::json::object swipe{
      {"name", "swipe"},
      {"inputSchema",
       {{"properties", {{"direction", direction}, {"fast", {{"type", "boolean"}}}}}}}};
  std::string tools;
  appendJson(tools, boost::json::array{swipe});
  tools.pop_back();
  tools += R"(,{"name":"Qa","description":")" + std::string(badDescription) + R"("})";
  tools += R"(,{"name":"Qb","description":")" + std::string(badDescription) + R"("}])";
  return test::toolsAnswer(tools) + "\n";
}

// The scripted app: answers completion's tools/list, and keeps the arguments of every call.
struct App {
  explicit App(const std::string& socket)
      : served(socket, [this](test::Connection& c) {
          if (!c.readRequest()) return;
          c.write(test::initializeAnswer + "\n");
          auto request = c.readRequest();
          if (!request) return;
          auto message = parseJson(*request);
          const auto* object = message ? message->if_object() : nullptr;
          if (object != nullptr && object->contains("params")) {
            {
              std::lock_guard lock(mutex);
              calls.push_back(object->at("params").at("arguments"));
            }
            changed.notify_all();
            c.write(test::callAnswer("[]") + "\n");
          } else {
            {
              std::lock_guard lock(mutex);
              ++listings;
            }
            changed.notify_all();
            c.write(toolsAnswer());
          }
          c.readToEnd(5s);
        }) {}

  // Waits until `count` listings (or calls) have come; false after 15 s.
  bool awaitListings(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 15s, [&] { return listings >= count; });
  }
  std::optional<boost::json::value> awaitCall(std::size_t index) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, 15s, [&] { return calls.size() > index; })) return std::nullopt;
    return calls[index];
  }
  int listingCount() {
    std::lock_guard lock(mutex);
    return listings;
  }

  std::mutex mutex;
  std::condition_variable changed;
  int listings = 0;
  std::vector<boost::json::value> calls;
  test::ScriptedApp served;  // last: its threads use the members above
};

// An interactive shell on a pseudo-terminal; `shown` is everything it wrote there.
struct Shell {
  Shell(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::string& folder) {
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 250;  // no line is wrapped
    std::vector<std::string> args = argv, vars = env;
    std::vector<char*> argp, envp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : vars) envp.push_back(e.data());
    envp.push_back(nullptr);
    int terminal = -1;
    if (!test::openTerminal(master, terminal)) return;
    ::ioctl(terminal, TIOCSWINSZ, &size);
    pid = ::fork();
    if (pid == 0) {
      // The shell's own session, with the terminal as its controlling terminal and its streams.
      if (::setsid() < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(126);
      for (int fd = 0; fd <= 2; ++fd) ::dup2(terminal, fd);
      if (::chdir(folder.c_str()) != 0) _exit(126);
      ::execve(argp[0], argp.data(), envp.data());
      _exit(127);
    }
    ::close(terminal);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~Shell() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (master >= 0) ::close(master);
  }

  // Reads what the shell writes for `time`, or until it has been quiet for `quiet`.
  void read(std::chrono::milliseconds time, std::chrono::milliseconds quiet = 0ms) {
    auto end = Clock::now() + time;
    auto lastByte = Clock::now();
    while (Clock::now() < end) {
      if (quiet > 0ms && Clock::now() - lastByte >= quiet) return;
      pollfd p{master, POLLIN, 0};
      ::poll(&p, 1, 20);
      char buffer[4096];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        shown.append(buffer, static_cast<std::size_t>(n));
        lastByte = Clock::now();
      }
    }
  }
  // Reads until `text` shows after `from`; false after 15 s.
  bool readUntil(std::string_view text, std::size_t from) {
    auto end = Clock::now() + 15s;
    while (shown.find(text, from) == std::string::npos) {
      if (Clock::now() >= end) return false;
      read(50ms);
    }
    return true;
  }
  void type(std::string_view keys) {
    [[maybe_unused]] auto written = ::write(master, keys.data(), keys.size());
  }
  // Runs a command that prints "ok" and `mark`: the shell is back at its prompt after that.
  bool settle(int mark) {
    std::size_t from = shown.size();
    type("printf 'ok%s\\n' " + std::to_string(mark) + "\r");
    return readUntil("ok" + std::to_string(mark), from);
  }

  // The end of what was shown, for a failure's message.
  std::string tail() const {
    return testing::PrintToString(
        shown.substr(shown.size() - std::min<std::size_t>(shown.size(), 400)));
  }

  pid_t pid = -1;
  int master = -1;
  std::string shown;
};

std::string onPath(const std::string& name) {
  for (const char* folder : {"/usr/local/bin", "/opt/homebrew/bin", "/usr/bin", "/bin"}) {
    std::string path = std::string(folder) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct ShellSetup {
  std::vector<std::string> argv;
  std::vector<std::string> env;
};

// Each shell starts from a file of our own: a plain prompt, vt's completion and nothing else.
std::optional<ShellSetup> setUp(const std::string& shell, const test::TempDir& dir) {
  const std::string completions = std::string(VT_SOURCE_DIR) + "/completions";
  std::vector<std::string> env = {"HOME=" + dir.file("home"),
                                  "PATH=" + dir.file("bin") + ":/usr/bin:/bin", "TERM=xterm",
                                  "LANG=C.UTF-8", "VT_MCP_SOCK=" + dir.file("app/mcp.sock")};
  if (shell == "bash" || shell == "bash-completion") {
    std::string bash = onPath("bash");
    if (bash.empty()) return std::nullopt;
    std::string library = "/usr/share/bash-completion/bash_completion";
    if (shell == "bash-completion" && !test::exists(library)) return std::nullopt;
    std::ofstream(dir.file("home/rc")) << "PS1='ready> '\n"
                                       << "bind 'set bell-style none'\n"
                                       << (shell == "bash-completion" ? ". " + library + "\n" : "")
                                       << ". " << completions << "/vt.bash\n";
    return ShellSetup{{bash, "--noprofile", "--rcfile", dir.file("home/rc"), "-i"}, env};
  }
  if (shell == "zsh") {
    std::string zsh = onPath("zsh");
    if (zsh.empty()) return std::nullopt;
    std::ofstream(dir.file("home/.zshrc")) << "PS1='ready> '\n"
                                           << "unsetopt beep\n"
                                           << "fpath=(" << completions << " $fpath)\n"
                                           << "autoload -Uz compinit && compinit -u -D\n";
    env.push_back("ZDOTDIR=" + dir.file("home"));
    return ShellSetup{{zsh, "-i"}, env};
  }
  std::string fish = onPath("fish");
  if (fish.empty()) return std::nullopt;
  env.push_back("fish_private_mode=1");
  return ShellSetup{{fish, "--no-config", "-i", "-C",
                     "function fish_prompt; printf 'ready> '; end; function fish_title; end; "
                     "set -g fish_greeting; source " +
                         completions + "/vt.fish"},
                    env};
}

class CompletionShells : public testing::TestWithParam<std::string> {};

TEST_P(CompletionShells, AppWordsAreInsertedQuotedAndNeverRun) {
  if (test::emulated())
    GTEST_SKIP() << "the shells would start vt themselves, without the emulator";
  test::TempDir dir;
  for (const char* folder : {"bin", "app", "home", "work"}) fs::create_directory(dir.file(folder));
  fs::permissions(dir.file("app"), fs::perms::owner_all, fs::perm_options::replace);
  fs::create_symlink(test::vtExecutable(), dir.file("bin/vt"));
  std::ofstream(dir.file("work/Glob-file")) << "";
  auto setup = setUp(GetParam(), dir);
  if (!setup) GTEST_SKIP() << GetParam() << " is not installed";
  const std::vector<std::string> before = filesIn(dir.file("work"));

  App app(dir.file("app/mcp.sock"));
  Shell shell(setup->argv, setup->env, dir.file("work"));
  ASSERT_GT(shell.pid, 0);
  ASSERT_TRUE(shell.readUntil("ready> ", 0)) << shell.tail();
  int mark = 0;
  std::size_t calls = 0;

  // Types LINE, completes it with Tab, runs it with Enter; the arguments the app then got.
  auto complete = [&](const std::string& line) -> std::optional<boost::json::value> {
    int listings = app.listingCount();
    shell.type(line + "\t");
    // The completion has asked the app; then the shell inserts what it got.
    if (!app.awaitListings(listings + 1)) return std::nullopt;
    shell.read(3s, 200ms);
    shell.type("\r");
    auto call = app.awaitCall(calls);
    if (call) {
      ++calls;
    } else {
      // A line left open waits for more: given up, so that the next lines start afresh.
      shell.type("\x03");
      shell.read(2s, 300ms);
    }
    EXPECT_TRUE(shell.settle(++mark)) << shell.tail();
    return call;
  };

  struct Line {
    std::string typed, value;  // what is typed before Tab; what the app must get on Enter
  };
  std::vector<Line> lines;
  for (const auto& value : values) {
    // "-" alone would also be the start of --save.
    const std::string start = value.word.substr(0, value.word[0] == '-' ? 2 : 1);
    const std::string expected = value.offered ? value.word : start;
    // As key=value (bash completes after the "="), and bare for swipe's main argument.
    lines.push_back({"vt swipe direction=" + start, expected});
    // A "~" at the start of a word is the shells' own: zsh and fish complete user names.
    if (start != "~") lines.push_back({"vt swipe " + start, expected});
  }
  // Words the user began with quotes or a backslash: completed inside them.
  const std::string quotes = values[8].word;
  for (std::string_view start : {"\"Hel", "'Hel", "Hello\\ w", "direction=\"Hel"})
    lines.push_back({"vt swipe " + std::string(start), "Hello world"});
  for (std::string_view start : {"\"It", "'It", "direction='It", "direction=\"It"})
    lines.push_back({"vt swipe " + std::string(start), quotes});
  lines.push_back({"vt swipe \"A", values[0].word});
  lines.push_back({"vt swipe direction='B", values[1].word});
  // Completed inside a quote that its last character would leave open: the line must still
  // be one closed word.
  for (const auto& value : values) {
    if (value.word.back() != '!' && value.word.back() != '"' && value.word.back() != '\'') continue;
    for (std::string_view start :
         {"\"", "'", "direction=\"", "direction='", "\"direction=", "'direction="})
      lines.push_back({"vt swipe " + std::string(start) + value.word.front(), value.word});
  }

  for (const auto& line : lines) {
    SCOPED_TRACE(line.typed + " <Tab>");
    auto call = complete(line.typed);
    if (!call) {
      ADD_FAILURE() << "no call: " << shell.tail();
      continue;
    }
    EXPECT_EQ(*call, boost::json::value(boost::json::object{{"direction", line.value}}));
    EXPECT_EQ(filesIn(dir.file("work")), before);
  }

  // The menu of tools with their descriptions: none of their controls reaches the terminal.
  std::size_t from = shell.shown.size();
  shell.type("vt Q\t");
  shell.read(1500ms, 500ms);
  shell.type("\t");  // bash lists on the second Tab
  shell.read(1500ms, 500ms);
  const std::string menu = shell.shown.substr(from);
  EXPECT_NE(menu.find("Qb"), std::string::npos) << menu;
  for (std::string_view control : {"\x1B]0;pwned", "\x1B]52;", "\x1B[2J", "\xC2\x9B"})
    EXPECT_EQ(menu.find(control), std::string::npos) << testing::PrintToString(menu);
  if (GetParam() != "bash" && GetParam() != "bash-completion") {
    EXPECT_NE(menu.find("pwned-title"), std::string::npos) << "no description shown";
  }
  shell.type("\x15");  // the line is given up
  EXPECT_TRUE(shell.settle(++mark)) << shell.tail();

  shell.type("exit\r");
  shell.read(2s);
}

INSTANTIATE_TEST_SUITE_P(, CompletionShells,
                         testing::Values("bash", "bash-completion", "zsh", "fish"),
                         [](const testing::TestParamInfo<std::string>& shell) {
                           std::string name = shell.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace vt
