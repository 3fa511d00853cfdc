// The line reader fed arbitrary bytes in arbitrary splits, checked against a plain model of the
// framing: the same lines come out, parsed the same way, and a line cut off by the end of the
// stream is dropped.
//
// Input: a split table, then the stream. Byte 0 tells how many split sizes follow (at most 16:
// its value modulo 17) and, from 128 up, that pictures are left in the line;
// each split size is one byte (0 means 1). The stream is written to a pipe chunk by chunk, the
// split sizes used in turn, and receive() is called whenever the model says a line is complete.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "answer.h"
#include "fuzz_support.h"
#include "message_lines.h"

using vt::fuzz::check;
using vt::fuzz::describe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::size_t splitCount = data[0] % 17;
  const bool inPlace = data[0] >= 128;
  if (size < 1 + splitCount) return 0;
  std::vector<std::size_t> splits;
  for (std::size_t i = 0; i < splitCount; ++i) splits.push_back(data[1 + i] == 0 ? 1 : data[1 + i]);
  if (splits.empty()) splits.push_back(65536);
  std::string_view stream(reinterpret_cast<const char*>(data) + 1 + splitCount,
                          size - 1 - splitCount);
  // Everything fits in the pipe's buffer, so writes never block.
  if (stream.size() > 60000) return 0;

  int fds[2];
  if (::pipe(fds) != 0) return 0;
  std::string pending;     // the reader's
  std::string modelBytes;  // bytes written that the model has not yet framed into lines
  std::size_t at = 0, turn = 0;
  while (at < stream.size()) {
    std::size_t n = std::min(splits[turn++ % splits.size()], stream.size() - at);
    check(::write(fds[1], stream.data() + at, n) == static_cast<ssize_t>(n));
    modelBytes.append(stream.data() + at, n);
    at += n;
    std::size_t lf;
    while ((lf = modelBytes.find('\n')) != std::string::npos) {
      std::string line = modelBytes.substr(0, lf);
      modelBytes.erase(0, lf + 1);
      auto answer = vt::fuzz::received(vt::receiveAnswer(fds[0], pending, std::nullopt, inPlace));
      check(describe(std::move(answer), inPlace) == describe(vt::fuzz::wholeLine(line), false));
    }
  }
  ::close(fds[1]);
  // End of stream: no more lines, and the partial line is dropped.
  check(!vt::receive(fds[0], pending));
  check(pending.empty());
  ::close(fds[0]);
  return 0;
}
