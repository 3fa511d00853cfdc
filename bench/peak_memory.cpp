// Runs a command and reports its peak resident memory (getrusage's ru_maxrss of the child) on
// standard error as "peak_kib N"; exits with the command's status.
//
//   peak_memory COMMAND [ARGUMENT...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: peak_memory COMMAND [ARGUMENT...]\n", stderr);
    return 2;
  }
  pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::execvp(argv[1], argv + 1);
    std::perror("peak_memory: exec");
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
#ifdef __APPLE__
  const long peakKib = usage.ru_maxrss / 1024;  // macOS counts it in bytes
#else
  const long peakKib = usage.ru_maxrss;  // Linux in KiB
#endif
  std::fprintf(stderr, "peak_kib %ld\n", peakKib);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
