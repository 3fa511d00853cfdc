#include "output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "descriptors.h"
#include "signals.h"
#include "terminal_text.h"

namespace vt {

namespace {

std::string outputBuffer;
bool outputFailed = false;
constexpr std::size_t outputBufferLimit = 1 << 16;
bool waitingLineShown = false;

void reportOutputFailure(const Failure& failure) {
  if (outputFailed) return;
  outputFailed = true;
  if (failure.error == EPIPE) return;
  writeAll(STDERR_FILENO, "Could not write to standard output: " + failure.reason + ".\n");
}

}  // namespace

void showWaitingLine(std::string_view line) {
  if (::isatty(STDERR_FILENO) != 1) return;
  wipeWaitingLine();
  // No line feed: the cursor stays on the line, so that the wipe takes all of it.
  writeAll(STDERR_FILENO, terminalText(line, true));
  waitingLineShown = true;
}

void wipeWaitingLine() {
  if (!waitingLineShown) return;
  waitingLineShown = false;
  // One write(2) of a constant: this also runs where memory has run out.
  static constexpr char wipe[] = "\r\033[K";
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, wipe, sizeof wipe - 1);
}

void endStopped(int signal) {
  wipeWaitingLine();
  std::exit(stoppedStatus(signal));
}

void endIfStopped() {
  if (const int signal = stopSignal(); signal != 0) endStopped(signal);
}

void writeMessage(std::string_view message) {
  wipeWaitingLine();
  writeAll(STDERR_FILENO, terminalText(message, ::isatty(STDERR_FILENO) == 1));
}

void exitWithMessage(std::string_view message, int status) {
  writeMessage(message);
  std::exit(status);
}

void print(std::string_view text) {
  if (outputFailed) return;
  // Asked once: finish() closes standard output.
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  if (terminal)
    outputBuffer += terminalText(text, true);
  else
    outputBuffer += text;
  if (outputBuffer.size() >= outputBufferLimit) flushOutput();
}

void flushOutput() {
  // A stop signal ends the run between two writes, never within one: each ends at a line end
  // (what print() was given), so standard output holds no half line.
  endIfStopped();
  wipeWaitingLine();
  if (outputFailed || outputBuffer.empty()) return;
  if (auto written = writeAll(STDOUT_FILENO, outputBuffer);
      const auto* failure = failureOf(written))
    reportOutputFailure(*failure);
  outputBuffer.clear();
}

// Closing standard output tells of late failures: a full disk on some file systems reports
// only then.
void finish(int status) {
  flushOutput();
  if (::close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR)
    reportOutputFailure(systemFailure(errno));
  std::exit(outputFailed ? 1 : status);
}

namespace {

// Writes `bytes` to `fd` and closes it, waiting for a slow reader no later than `deadline`: a
// failure when not all of them reached the file.
Result<> writeAndClose(int fd, std::string_view bytes, Deadline deadline = std::nullopt) {
  Result<> written = writeAll(fd, bytes, deadline);
  if (::close(fd) != 0 && !failureOf(written) && errno != EINTR) written = systemFailure(errno);
  return written;
}

// Opens `path` to be written in place, never waiting in open(2): a FIFO that nobody reads yet is
// opened again every 50 ms until a program opens it for reading, `deadline` passes or a stop
// signal comes. The descriptor is non-blocking, so that its writes keep to the deadline too.
Result<int> openInPlace(const std::string& path, Deadline deadline) {
  using namespace std::chrono_literals;
  for (;;) {
    const int fd = retryInterrupted([&] {
      return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    });
    if (fd >= 0) return fd;
    const int error = errno;
    // ENXIO is also a device that is not there, which no wait brings.
    struct stat file {};
    if (error != ENXIO || ::stat(path.c_str(), &file) != 0 || !S_ISFIFO(file.st_mode))
      return systemFailure(error);
    // Nothing tells when a reader comes: look again shortly.
    const auto again = std::chrono::steady_clock::now() + 50ms;
    if (!waitForInput(-1, deadline && *deadline < again ? deadline : Deadline(again)) &&
        errno == ECANCELED)
      return Failure{"vt was stopped before a program opened it for reading", ECANCELED};
    if (deadline && std::chrono::steady_clock::now() >= *deadline)
      return Failure{"no program opened it for reading before the time limit (VT_TIMEOUT) ran out",
                     ETIMEDOUT};
  }
}

Result<> writeInPlace(const std::string& path, std::string_view bytes, Deadline deadline) {
  auto opened = openInPlace(path, deadline);
  if (const auto* failure = failureOf(opened)) return *failure;
  Result<> written = writeAndClose(std::get<int>(opened), bytes, deadline);
  if (const auto* failure = failureOf(written); failure && failure->error == ETIMEDOUT)
    return Failure{"no program read it whole before the time limit (VT_TIMEOUT) ran out",
                   ETIMEDOUT};
  return written;
}

bool sameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// True when `path` leads to the file standard output writes to (/dev/stdout, or the file it was
// sent to): written through a new descriptor, the picture would start where that one does and
// the texts would then go over it, so it goes through standard output itself.
bool isStandardOutput(const std::string& path) {
  struct stat file {
  }, output{};
  return ::stat(path.c_str(), &file) == 0 && ::fstat(STDOUT_FILENO, &output) == 0 &&
         sameFile(file, output);
}

// Renamed over, standard error would go on into the file taken away (--save /dev/stderr with
// standard error sent to a file); standard output's own file never gets this far.
bool isStandardError(const struct stat& file) {
  struct stat stream {};
  return ::fstat(STDERR_FILENO, &stream) == 0 && sameFile(stream, file);
}

// Where a new file may be renamed to stand for the user's `path`: the path itself when nothing
// is there or a regular file of the user's own with one name; through a link, the file it
// leads to on the same terms. None when the file is to be written in place: a FIFO or a device
// (a rename would put a file in its place), a file with other names (they would go on showing
// the old picture) or of another user (it would become ours), standard error's file,
// a link that leads nowhere yet, a file the user may not write to. `old` gets the file that is
// there.
std::optional<std::string> replaceablePath(const std::string& path,
                                           std::optional<struct stat>& old) {
  struct stat file {};
  if (::lstat(path.c_str(), &file) != 0)
    return errno == ENOENT ? std::optional<std::string>(path) : std::nullopt;
  // The link is the user's own way to the file they mean: that file is replaced and the link
  // kept. It is followed as a write in place would follow it, under the system's rules for
  // links in shared folders.
  const bool link = S_ISLNK(file.st_mode);
  if (link && ::stat(path.c_str(), &file) != 0) return std::nullopt;
  // A file the user may not write to is not replaced either: the write in place says why.
  if (!S_ISREG(file.st_mode) || ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
    return std::nullopt;
  std::string target = path;
  if (link) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    target = resolved;
    std::free(resolved);
    // The name found must lead to the file the link led to.
    struct stat named {};
    if (::lstat(target.c_str(), &named) != 0 || !sameFile(named, file)) return std::nullopt;
  }
  if (file.st_uid != ::getuid() || file.st_nlink != 1 || isStandardError(file)) return std::nullopt;
  old = file;
  return target;
}

// Gives the new file `fd` what the file it replaces had (`old`: its group and permissions), or
// what a new file gets (0666 less the umask); false when the group cannot be kept, since its
// permissions would then be given to another group.
bool takeOver(int fd, const std::optional<struct stat>& old) {
  mode_t mode;
  if (old) {
    struct stat created {};
    if (::fstat(fd, &created) != 0) return false;
    if (created.st_gid != old->st_gid && ::fchown(fd, static_cast<uid_t>(-1), old->st_gid) != 0)
      return false;
    mode = old->st_mode & 0777;
  } else {
    // Command mode has one thread: nothing else creates a file while the umask is 0.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  return ::fchmod(fd, mode) == 0;
}

// The user's own path: a new file renamed over the old one, so that a write that fails (a full
// disk, a size limit) leaves the old picture whole, and whoever has it open keeps reading it.
// Where that cannot be, the file is written in place as it always was.
Result<> writeSavedPicture(const std::string& path, std::string_view bytes, Deadline deadline) {
  std::optional<struct stat> old;
  auto target = replaceablePath(path, old);
  std::optional<PrivateFile> file;
  if (target)
    if (auto created = createPrivateFile(*target, 0); !failureOf(created))
      file = std::get<PrivateFile>(std::move(created));
  if (file && !takeOver(file->fd, old)) {
    ::close(file->fd);
    ::unlink(file->name.c_str());
    file.reset();
  }
  // A folder that takes no new file (no write permission on it) still lets the file be written.
  if (!file) return writeInPlace(path, bytes, deadline);
  if (auto written = writeAndClose(file->fd, bytes); failureOf(written)) {
    ::unlink(file->name.c_str());
    return written;
  }
  return placePrivateFile(file->name, *target);
}

// The default path, in a folder other users may share: a new file renamed into place, so that
// whoever opened the old one reads none of this picture.
Result<> writeSharedPicture(const std::string& path, std::string_view bytes) {
  // A run killed before its rename left its new file behind, private but taking room.
  removeStalePrivateFiles(path, std::chrono::minutes(1));
  auto created = createPrivateFile(path, 0);
  if (const auto* failure = failureOf(created)) return *failure;
  const auto& file = std::get<PrivateFile>(created);
  if (auto written = writeAndClose(file.fd, bytes); failureOf(written)) {
    ::unlink(file.name.c_str());  // no half picture left in a shared folder
    return written;
  }
  return placePrivateFile(file.name, path);
}

}  // namespace

Result<> writePicture(const std::string& path, std::string_view bytes, bool shared,
                      Deadline deadline) {
  // Past a size limit the write then fails (EFBIG) and is reported, its new file removed,
  // rather than the run being killed halfway with that file left behind.
  ::signal(SIGXFSZ, SIG_IGN);
  if (isStandardOutput(path)) {
    flushOutput();  // what was printed before the picture goes out before it
    return writeAll(STDOUT_FILENO, bytes);
  }
  return shared ? writeSharedPicture(path, bytes) : writeSavedPicture(path, bytes, deadline);
}

}  // namespace vt
