// Test support: another local user's process, for the tests of what such a user may see.
#pragma once

#include <sys/types.h>

#include <string>

namespace vt::test {

/// The other user that second-user tests act as ("nobody" on Debian and macOS alike).
inline constexpr uid_t otherUser = 65534;

/// Another user's descriptor on a file, opened before the test changes it: a child process
/// that, as otherUser, opened the file for reading and waits to be asked for what it reads.
struct EarlyReader {
  pid_t pid = -1;
  int ask = -1;     // a byte written here makes the child read to the end
  int answer = -1;  // where it sends what it read, then closes
};

/// Starts an early reader of `path`; none (pid -1) when the child could not open it as the
/// other user (the reason goes to the test's log).
EarlyReader openAsOtherUser(const std::string& path);

/// Everything the reader reads now through its earlier descriptor, from where it was opened
/// (the file's start) to the end; the child is reaped.
std::string readThroughEarlyDescriptor(EarlyReader& reader);

}  // namespace vt::test
