// The floor for command mode: the same socket exchange as `vt tap Settings` or
// `vt look --save FILE`, with fixed strings and no JSON library, so that its time is what the
// exchange itself costs.
//
//   floor_client SOCKET               initialize, then tools/call tap; print the answer's text
//   floor_client SOCKET --look FILE   initialize, then tools/call look; decode the picture into
//                                     a new file as it streams in, in constant memory, and
//                                     rename it over FILE
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base64.h"

namespace vt {

namespace {

constexpr std::string_view initializeRequest =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"vt","version":"0.1.0"}}})"
    "\n";
constexpr std::string_view tapRequest =
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"tap",)"
    R"("arguments":{"text":"Settings"}}})"
    "\n";
constexpr std::string_view lookRequest =
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"look","arguments":{}}})"
    "\n";

constexpr std::size_t chunk = 65536;
char input[chunk];
std::size_t inputStart = 0, inputEnd = 0;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "floor_client: %s\n", what);
  _exit(1);
}

void writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("write failed");
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Refills the input buffer; false at end of stream.
bool fill(int fd) {
  ssize_t n;
  do {
    n = ::read(fd, input, chunk);
  } while (n < 0 && errno == EINTR);
  inputStart = 0;
  inputEnd = n > 0 ? static_cast<std::size_t>(n) : 0;
  return n > 0;
}

// Reads one whole line (small answers only).
std::string readLine(int fd) {
  std::string line;
  for (;;) {
    if (inputStart == inputEnd && !fill(fd)) fail("no answer");
    const char* start = input + inputStart;
    const void* end = std::memchr(start, '\n', inputEnd - inputStart);
    if (end != nullptr) {
      std::size_t size = static_cast<std::size_t>(static_cast<const char*>(end) - start);
      line.append(start, size);
      inputStart += size + 1;
      return line;
    }
    line.append(start, inputEnd - inputStart);
    inputStart = inputEnd;
  }
}

int connectTo(const char* path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::size_t size = std::strlen(path);
  if (fd < 0 || size >= sizeof address.sun_path) fail("bad socket path");
  std::memcpy(address.sun_path, path, size);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    fail("cannot connect");
  return fd;
}

// Decodes whole groups of four (no padding) from `in` into `out`; false on a bad character.
// The same decoder as vt's, so that the comparison is of the work around it.
bool decodeGroups(const unsigned char* in, std::size_t groups, char* out) {
  return decodeBase64(std::string_view(reinterpret_cast<const char*>(in), groups * 4), out);
}

// Decodes the last group, which may carry "=" padding; the count of bytes written, or -1.
int decodeLast(const unsigned char* in, char* out) {
  std::string_view group(reinterpret_cast<const char*>(in), 4);
  auto size = base64DecodedSize(group);
  if (!size || !decodeBase64(group, out)) return -1;
  return static_cast<int>(*size);
}

void tap(int fd) {
  writeAll(fd, tapRequest.data(), tapRequest.size());
  std::string answer = readLine(fd);
  constexpr std::string_view key = R"("text":")";
  auto start = answer.find(key);
  if (start == std::string::npos) fail("no text in the answer");
  start += key.size();
  auto end = answer.find('"', start);
  std::string text = answer.substr(start, end - start);
  text += '\n';
  writeAll(STDOUT_FILENO, text.data(), text.size());
}

void look(int fd, const char* path) {
  writeAll(fd, lookRequest.data(), lookRequest.size());
  // Find the start of the picture's text; the key cannot straddle more than its own length.
  constexpr std::string_view key = R"("data":")";
  std::string window;
  for (;;) {
    if (inputStart == inputEnd && !fill(fd)) fail("no answer");
    window.append(input + inputStart, inputEnd - inputStart);
    auto found = window.find(key);
    if (found != std::string::npos) {
      std::size_t consumed = window.size() - (inputEnd - inputStart);
      inputStart += found + key.size() - consumed;
      break;
    }
    if (window.find('\n') != std::string::npos) fail("no picture in the answer");
    window.erase(0, window.size() > key.size() ? window.size() - key.size() : 0);
    inputStart = inputEnd;
  }
  // The picture replaces the file as vt replaces it: a new file beside it with the old one's
  // permissions, renamed over it once written whole.
  std::string temporary = std::string(path) + ".XXXXXX";
  struct stat old {};
  const mode_t mode = ::lstat(path, &old) == 0 ? (old.st_mode & 0777) : 0644;
  int file = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (file < 0 || ::fchmod(file, mode) != 0) fail("cannot make the picture file");
  // Decode whole groups as they arrive. One group and any odd characters are held back until
  // more text follows, since only the closing quote tells which group is the padded last one.
  static char out[chunk / 4 * 3 + 6];
  unsigned char tail[4];
  std::size_t held = 0;
  for (;;) {
    if (inputStart == inputEnd && !fill(fd)) fail("answer ended inside the picture");
    const char* start = input + inputStart;
    std::size_t available = inputEnd - inputStart;
    const void* quote = std::memchr(start, '"', available);
    bool last = quote != nullptr;
    std::size_t size =
        last ? static_cast<std::size_t>(static_cast<const char*>(quote) - start) : available;
    const auto* text = reinterpret_cast<const unsigned char*>(start);
    std::size_t produced = 0;
    while (held > 0 && size > 0) {
      if (held == 4) {
        if (!decodeGroups(tail, 1, out)) fail("bad base64");
        produced = 3;
        held = 0;
        break;
      }
      tail[held++] = *text++;
      --size;
    }
    if (size > 0) {
      std::size_t keep = last ? 4 : size % 4 != 0 ? size % 4 : 4;
      if (last && size % 4 != 0) fail("bad base64 length");
      std::size_t groups = (size - keep) / 4;
      if (!decodeGroups(text, groups, out + produced)) fail("bad base64");
      produced += groups * 3;
      std::memcpy(tail, text + groups * 4, keep);
      held = keep;
    }
    if (last) {
      if (held != 0 && held != 4) fail("bad base64 length");
      if (held == 4) {
        int n = decodeLast(tail, out + produced);
        if (n < 0) fail("bad base64");
        produced += static_cast<std::size_t>(n);
      }
      writeAll(file, out, produced);
      inputStart += static_cast<std::size_t>(static_cast<const char*>(quote) - start) + 1;
      break;
    }
    writeAll(file, out, produced);
    inputStart = inputEnd;
  }
  if (::close(file) != 0 || ::rename(temporary.c_str(), path) != 0)
    fail("cannot save the picture file");
  // The rest of the answer line.
  for (;;) {
    if (inputStart == inputEnd && !fill(fd)) break;
    if (std::memchr(input + inputStart, '\n', inputEnd - inputStart) != nullptr) break;
    inputStart = inputEnd;
  }
  std::string line = "Picture saved to ";
  line += path;
  line += "\n\n";
  writeAll(STDOUT_FILENO, line.data(), line.size());
}

}  // namespace

}  // namespace vt

int main(int argc, char** argv) {
  using namespace vt;
  bool lookMode = argc == 4 && std::string_view(argv[2]) == "--look";
  if (argc != 2 && !lookMode) {
    std::fputs("usage: floor_client SOCKET [--look FILE]\n", stderr);
    return 2;
  }
  int fd = connectTo(argv[1]);
  writeAll(fd, initializeRequest.data(), initializeRequest.size());
  readLine(fd);
  if (lookMode)
    look(fd, argv[3]);
  else
    tap(fd);
  return 0;
}
