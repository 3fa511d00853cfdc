// The decoders behind decodeBase64, one per instruction set, named so that tests, fuzz targets
// and benchmarks can pin each one rather than only the one this machine picks.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#define VT_BASE64_AVX2 1
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#define VT_BASE64_NEON 1
#endif

namespace vt {

/// Decodes as decodeBase64(text, out) does: the same contract and the same result.
using Base64Decoder = bool (*)(std::string_view text, char* out);

/// Four table loads a group; runs anywhere.
bool decodeBase64Scalar(std::string_view text, char* out);

#ifdef VT_BASE64_AVX2
/// 32 characters a step; only for a processor and system with AVX2 (avx2Available()).
bool decodeBase64Avx2(std::string_view text, char* out);

/// Whether this processor has AVX2 and the system saves its registers.
bool avx2Available();

/// How many base64 characters `text` starts with, found 32 at a time: a last run of fewer than
/// 32 bytes is not looked at. Only where avx2Available().
std::size_t base64PrefixAvx2(std::string_view text);
#endif

#ifdef VT_BASE64_NEON
/// 64 characters a step; every arm64 processor has NEON.
bool decodeBase64Neon(std::string_view text, char* out);
#endif

/// The decoders this machine can run, by name: the scalar one first, the fastest last.
std::vector<std::pair<std::string_view, Base64Decoder>> base64Decoders();

}  // namespace vt
