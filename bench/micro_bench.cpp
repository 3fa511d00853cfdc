// Micro-benchmarks of the hot pieces of vt: line framing, reading a large answer, strict base64
// decoding and the typing of command-line arguments.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "answer.h"
#include "base64.h"
#include "command_mode.h"
#include "descriptors.h"
#include "json_reader.h"
#include "message_lines.h"
#include "picture.h"

namespace vt {

namespace {

// About the answer to a 16 MiB picture: 22 MB of base64 in one line.
constexpr std::size_t pictureSize = 16u << 20;

std::string pictureAnswer(std::size_t size) {
  return R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"image","data":")" +
         encodeBase64(pictureBytes(size)) + R"(","mimeType":"image/jpeg"}]}})";
}

// Many short lines already pending, taken one by one.
void takeLines(benchmark::State& state) {
  const std::string line = R"({"jsonrpc":"2.0","id":3,"result":{"content":[]}})"
                           "\n";
  std::string all;
  for (int i = 0; i < 1000; ++i) all += line;
  for (auto _ : state) {
    std::string pending = all;
    std::size_t taken = 0;
    while (auto next = takeLine(pending)) {
      benchmark::DoNotOptimize(next->data());
      ++taken;
    }
    if (taken != 1000) state.SkipWithError("lost a line");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
}
BENCHMARK(takeLines);

// One line of the given size written by another thread into a socket pair and received.
void receiveOverSocketPair(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string line = pictureAnswer(size) + "\n";
  for (auto _ : state) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
      state.SkipWithError("socketpair");
      break;
    }
    std::thread writer([&] { writeAll(pair[1], line); });
    std::string pending;
    auto message = receive(pair[0], pending);
    writer.join();
    ::close(pair[0]);
    ::close(pair[1]);
    if (!message) state.SkipWithError("no message");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(receiveOverSocketPair)
    ->Arg(96)
    ->Arg(48 << 10)
    ->Arg(pictureSize)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// JSON reading of the 16 MiB picture's answer line.
void parseLargeAnswer(benchmark::State& state) {
  const std::string line = pictureAnswer(pictureSize);
  for (auto _ : state) {
    auto message = parseMessage(line);
    if (!message) state.SkipWithError("not parsed");
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(parseLargeAnswer)->Unit(benchmark::kMillisecond);

// The rewrite of "\/" to "/" over a picture's text with every "/" escaped, as an app that
// escapes slashes sends it, in place, in a copy made afresh for each run. The text is 4 MiB,
// whose backslashes fall at random, as a real picture's do: one piece timed over and over would
// let the branch predictor learn where they are, which it cannot in a real answer. Only the
// rewrite is timed.
void rewriteEscapesOfAPicture(benchmark::State& state) {
  std::string escaped;
  for (char c : encodeBase64(pictureBytes(std::size_t{3} << 20))) {
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  escaped.resize(std::size_t{4} << 20);
  std::string line = escaped;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(line.data(), escaped.data(), escaped.size());
    state.ResumeTiming();
    benchmark::DoNotOptimize(rewriteEscapes(line.data(), line.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(escaped.size()));
}
BENCHMARK(rewriteEscapesOfAPicture);

// Strict base64 decoding into a buffer that is already there, by each decoder this machine can
// run; the argument is the picture's size, the bytes counted are those of its text.
void decodePicture(benchmark::State& state, Base64Decoder decoder) {
  const std::string text = encodeBase64(pictureBytes(static_cast<std::size_t>(state.range(0))));
  std::string out(*base64DecodedSize(text), '\0');
  for (auto _ : state) {
    if (!decoder(text, out.data())) state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

[[maybe_unused]] const bool decodersRegistered = [] {
  for (const auto& [name, decoder] : base64Decoders())
    benchmark::RegisterBenchmark(("decodePicture/" + std::string(name)).c_str(), decodePicture,
                                 decoder)
        ->Arg(64 << 10)
        ->Arg(1 << 20)
        ->Arg(pictureSize)
        ->Unit(benchmark::kMicrosecond);
  return true;
}();

// The typing of key=value words, one of each kind.
void typeArguments(benchmark::State& state) {
  const std::vector<std::pair<std::string, std::string>> words = {
      {"x", "120"},      {"y", "-3.5"},    {"exact", "true"},
      {"text", "Wi-Fi"}, {"index", "007"}, {"steps", R"([{"action":"tap","text":"OK"}])"}};
  for (auto _ : state)
    for (const auto& [key, value] : words) benchmark::DoNotOptimize(typedValue(key, value));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(words.size()));
}
BENCHMARK(typeArguments);

// A whole command line interpreted into tool arguments.
void interpretCommandLine(benchmark::State& state) {
  const std::vector<std::string> cli = {"swipe",     "up",     "x=200",   "y=640",
                                        "fast=true", "--save", "shot.jpg"};
  for (auto _ : state) benchmark::DoNotOptimize(interpretWords(cli));
}
BENCHMARK(interpretCommandLine);

}  // namespace

}  // namespace vt
