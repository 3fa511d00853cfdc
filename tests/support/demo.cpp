#include "support/demo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "connection.h"
#include "json_reader.h"

// Fontconfig, under Cairo's text drawing, keeps its configuration until the process ends;
// LeakSanitizer (asan builds) would report that as a leak of the pictures' tests.
// The name is the sanitizer runtime's own, reserved as it is.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "leak:libfontconfig.so\n";
}

namespace vt::test {

using namespace std::chrono_literals;

std::string demoExecutable() {
  return std::string(VT_BUILD_DIR) + "/Vantorel.app/Contents/MacOS/Vantorel";
}

boost::json::object jsonObject(std::string_view text) {
  auto parsed = parseJson(text);
  EXPECT_TRUE(parsed && parsed->is_object()) << text;
  // EXPECT_TRUE records a failure without leaving the function, so a value is still needed here.
  return parsed && parsed->is_object() ? parsed->get_object() : boost::json::object{};
}

RunResult run(std::vector<std::string> args, std::vector<std::string> env, std::string executable,
              std::string cwd) {
  RunOptions options;
  options.args = std::move(args);
  options.env = std::move(env);
  options.executable = std::move(executable);
  options.cwd = std::move(cwd);
  options.timeout = 60s;
  return runVt(options);
}

std::string textOf(const boost::json::value& value) {
  return value.is_string() ? std::string(value.get_string()) : "(not a text)";
}

bool answers(const std::string& path) {
  auto fd = connectToApp(path);
  // Only the connect matters; the app sees a connection that closes without sending anything.
  if (fd) ::close(*fd);
  return fd.has_value();
}

int modeOf(const std::string& path) {
  struct stat info {};
  // The mask drops the file type and keeps the special bits: a regular file's 0100600 gives 0600.
  return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

}  // namespace vt::test
