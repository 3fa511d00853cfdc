// Strict base64 (RFC 4648, standard alphabet, "=" padding), decoded fast enough for pictures of
// tens of megabytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#define VT_AVX2 1
#endif

namespace vt {

/// `bytes` in strict base64, padded with "=".
std::string encodeBase64(std::string_view bytes);

/// How many bytes `text` decodes to, judged by its length and padding alone; none when the
/// length is not a multiple of four or the padding is malformed.
std::optional<std::size_t> base64DecodedSize(std::string_view text);

/// Decodes `text` into `out`, which must have room for base64DecodedSize(text) bytes and may be
/// `text` itself (the picture is then decoded in place). False when
/// `text` is not strict base64 (the contents of `out` are then unspecified). Bits left over in
/// the last character before the padding are ignored, whatever their value.
bool decodeBase64(std::string_view text, char* out);

/// The bytes that strict base64 `text` stands for; none when it is not strict base64.
std::optional<std::string> decodeBase64(std::string_view text);

/// A decoder behind decodeBase64, one per instruction set, which tests, fuzz targets and
/// benchmarks may pin: the same contract and the same result as decodeBase64(text, out).
using Base64Decoder = bool (*)(std::string_view text, char* out);

/// Four table loads a group; runs anywhere.
bool decodeBase64Scalar(std::string_view text, char* out);

#ifdef VT_AVX2
/// 32 characters a step; only for a processor and system with AVX2 (avx2Available()).
bool decodeBase64Avx2(std::string_view text, char* out);

/// Whether this processor has AVX2 and the system saves its registers.
bool avx2Available();
#endif

/// The decoders this machine can run, by name: the scalar one first, the fastest last.
std::vector<std::pair<std::string_view, Base64Decoder>> base64Decoders();

}  // namespace vt
