// Long lines: the fuzz input is placed inside or around a picture's text of up to 4 MiB, at an
// offset it chooses, so that escapes, quotes and line feeds fall anywhere against where a line
// leaves the first read (64 KiB), the reads it arrives in and the large pages it lies on. The
// reader must give what a second parser, which shares no code with ours (nlohmann's), makes of
// each line, whether the pictures are decoded in the line or copied into the message, and drop
// a line cut off by the end of the stream.
//
// The long text may also be a text item of two-byte characters rather than a picture's
// base64, so that reads end inside characters with kilobytes of plain text after them, as they
// do in the texts of a phone's page.
//
// Input: three bytes of padding length; one byte whose low four bits give the write size, whose
// next bit cuts the stream short, inside the long text, whose next bit leaves pictures in the
// line, and whose next bit makes the long text one of characters (the top bit of the third byte
// then shifts them by one); then the payload.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "answer.h"
#include "fuzz_support.h"
#include "message_lines.h"

using vt::fuzz::check;
using vt::fuzz::oracle;
using vt::fuzz::ours;

namespace {

// How many runs fed the reader a line longer than its first block, told at the end of a run so
// that a short fuzzing session shows whether it reached the long-line reading at all.
constexpr std::size_t firstBlock = 65536;
long longLines = 0, runs = 0;
[[maybe_unused]] const int reported =
    std::atexit([] { std::fprintf(stderr, "long lines: %ld of %ld runs\n", longLines, runs); });

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  std::size_t padding = (std::size_t{data[0]} << 14) | (std::size_t{data[1]} << 6) | (data[2] & 63);
  std::size_t writeSize = static_cast<std::size_t>((data[3] & 15) + 1) << 12;
  const bool cut = (data[3] & 16) != 0, inPlace = (data[3] & 32) != 0, wide = (data[3] & 64) != 0;
  std::string_view payload(reinterpret_cast<const char*>(data) + 4, size - 4);

  // Half the time the payload sits inside the long text, half the time after it.
  const std::string start = wide ? R"({"result":{"content":[{"type":"text","text":")"
                                 : R"({"result":{"content":[{"type":"image","data":")";
  std::string stream = start;
  if (wide) {
    // Reads come in multiples of 4 KiB: one byte more or less puts every cut inside a character.
    if (data[2] & 128) stream += 'a';
    for (std::size_t i = 0; i < padding / 2; ++i) stream += "\xC3\xA9";
  } else {
    stream.append(padding, 'A');
  }
  if (data[2] & 64) {
    stream += payload;
    stream += "\"}]}}\n{\"next\":1}\n";
  } else {
    stream += "\"}]}}";
    stream += payload;
    stream += "\n";
  }
  // Cut inside the long text, two thirds of the way: the end of the stream comes mid-line.
  if (cut) stream.resize(start.size() + padding * 2 / 3);
  ++runs;
  if (stream.find('\n') == std::string::npos ? stream.size() > firstBlock
                                             : stream.find('\n') > firstBlock)
    ++longLines;

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  std::thread writer([&] {
    for (std::size_t at = 0; at < stream.size(); at += writeSize) {
      std::size_t n = std::min(writeSize, stream.size() - at);
      check(::write(fds[1], stream.data() + at, n) == static_cast<ssize_t>(n));
    }
    ::close(fds[1]);
  });

  std::string pending;
  std::string_view rest = stream;
  std::size_t lf;
  while ((lf = rest.find('\n')) != std::string_view::npos) {
    auto answer = vt::fuzz::received(vt::receiveAnswer(fds[0], pending, std::nullopt, inPlace));
    const auto expected = oracle(rest.substr(0, lf));
    check(!expected || ours(std::move(answer), inPlace) == *expected);
    rest.remove_prefix(lf + 1);
  }
  check(!vt::receive(fds[0], pending));
  check(pending.empty());
  writer.join();
  ::close(fds[0]);
  return 0;
}
