/*
 * A child process opens a file under another user's id and keeps the descriptor, so that a test
 * can later see what that descriptor still yields. Two pipes join the processes: one carries the
 * go-ahead byte to the child, the other brings back one byte once the file is open, then the
 * contents.
 */
#include "support/other_user.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vt::test {

EarlyReader openAsOtherUser(const std::string& path) {
  int ask[2], answer[2];
  if (::pipe(ask) != 0) return {};
  if (::pipe(answer) != 0) {
    ::close(ask[0]);
    ::close(ask[1]);
    return {};
  }
  // Made before the fork: the child of a process with threads may only make system calls.
  const std::string refused = "the other user cannot open " + path + "\n";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ask[1]);
    ::close(answer[0]);
    int fd = -1;
    // The group is changed first, because setgid would be refused once setuid has given up root.
    if (::setgid(otherUser) != 0 || ::setuid(otherUser) != 0 ||
        (fd = ::open(path.c_str(), O_RDONLY)) < 0) {
      [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, refused.data(), refused.size());
      _exit(1);
    }
    char byte = 'o';
    if (::write(answer[1], &byte, 1) != 1 || ::read(ask[0], &byte, 1) != 1) _exit(1);
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      if (::write(answer[1], buffer, static_cast<std::size_t>(n)) != n) _exit(1);
    _exit(0);
  }
  ::close(ask[0]);
  ::close(answer[1]);
  char opened = 0;
  // A child that failed exits without writing, so this read returns 0 instead of blocking,
  // provided the parent has closed its own write end.
  if (pid < 0 || ::read(answer[0], &opened, 1) != 1) {
    ::close(ask[1]);
    ::close(answer[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return {};
  }
  return {pid, ask[1], answer[0]};
}

std::string readThroughEarlyDescriptor(EarlyReader& reader) {
  std::string read;
  char byte = 'r';
  if (reader.pid > 0 && ::write(reader.ask, &byte, 1) == 1) {
    char buffer[65536];
    for (ssize_t n; (n = ::read(reader.answer, buffer, sizeof buffer)) > 0;)
      read.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(reader.ask);
  ::close(reader.answer);
  if (reader.pid > 0) ::waitpid(reader.pid, nullptr, 0);
  reader = {};
  return read;
}

}  // namespace vt::test
