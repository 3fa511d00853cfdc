// The floor for `vt look --save FILE` as vt does it: a client that renders only a whole answer
// line must at least read that line whole, then decode the picture and write it. This program
// does that and nothing else, as fast as it can be done:
// - the two lines go into one mapping reserved once, never grown or copied, and advised large
//   pages, which cost one fault per 2 MiB instead of 512;
// - the picture is decoded in place, over the text it comes from, so it touches no new memory;
// - the decoder takes 32 characters a step with AVX2 where the processor has it;
// - the picture replaces the file the way vt replaces it (a new file renamed over the old one),
//   with no check that vt makes for a shared folder.
// No JSON library: the answer is trusted to be the stand-in app's, with the picture in the
// first "data" member.
//
//   floor_whole_line SOCKET FILE
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define HAVE_AVX2_PATH 1
#endif

static const char initializeRequest[] =
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
    "\"2025-06-18\",\"capabilities\":{},\"clientInfo\":{\"name\":\"vt\",\"version\":\"0.1.0\"}}}"
    "\n";
static const char lookRequest[] =
    "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"look\","
    "\"arguments\":{}}}\n";

// Address space for both lines; only the pages that the lines fill are ever backed.
static const size_t reserved = (size_t)1 << 30;
static const size_t largePage = (size_t)2 << 20;

static _Noreturn void fail(const char* what) {
  fprintf(stderr, "floor_whole_line: %s\n", what);
  _exit(1);
}

static void writeAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("write failed");
    bytes += n;
    size -= (size_t)n;
  }
}

static int connectTo(const char* path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  size_t size = strlen(path);
  if (fd < 0 || size >= sizeof address.sun_path) fail("bad socket path");
  memcpy(address.sun_path, path, size);
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) fail("cannot connect");
  return fd;
}

// One mapping for everything read, aligned to a large page so that the kernel can back it with
// them. Measured here, large pages win from the first one on: even for a 64 KiB picture, one
// fault that clears 2 MiB costs less than the small ones it replaces.
static char* reserveLines(void) {
  char* start = mmap(NULL, reserved + largePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (start == MAP_FAILED) fail("cannot reserve memory for the answer");
  char* aligned = (char*)(((uintptr_t)start + largePage - 1) & ~(uintptr_t)(largePage - 1));
#ifdef MADV_HUGEPAGE
  madvise(aligned, reserved, MADV_HUGEPAGE);
#endif
  return aligned;
}

// Reads from `fd` into `lines`, which holds `*have` bytes, until the line that starts at `from`
// is whole; gives the offset of its line feed.
static size_t readLine(int fd, char* lines, size_t* have, size_t from) {
  size_t scanned = from;
  for (;;) {
    const char* feed = memchr(lines + scanned, '\n', *have - scanned);
    if (feed != NULL) return (size_t)(feed - lines);
    scanned = *have;
    if (*have == reserved) fail("answer longer than the reserved memory");
    ssize_t n = read(fd, lines + *have, reserved - *have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("no answer");
    *have += (size_t)n;
  }
}

// Each base64 character's six bits, or 0xFF outside the alphabet.
static uint8_t values[256];

static void fillValues(void) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  memset(values, 0xFF, sizeof values);
  for (unsigned i = 0; i < 64; ++i) values[(unsigned char)alphabet[i]] = (uint8_t)i;
}

#ifdef HAVE_AVX2_PATH
// Decodes 32 characters a step into 24 bytes, in place, up to the first step that holds a
// character outside the alphabet (the closing quote or the padding), which is left to the
// plain loop. Each step's store of 32 bytes ends at most where the step's own characters end, so
// it never overwrites text not yet read. Gives the number of characters decoded.
__attribute__((target("avx2"))) static size_t decodeWide(const char* in, size_t size, char* out) {
  // Validity: a character is in the alphabet when the bits for its low nibble and for its high
  // nibble have nothing in common. Shift: what to add to a character to get its six bits, by
  // high nibble, with "/" (the only one whose shift differs from its neighbours') apart.
  const __m256i lowBits =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                       0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i highBits =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i shifts = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i slash = _mm256_set1_epi8(0x2F);
  const __m256i pairs = _mm256_set1_epi32(0x01400140);
  const __m256i quads = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                         1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  size_t done = 0;
  for (; done + 32 <= size; done += 32, out += 24) {
    __m256i text = _mm256_loadu_si256((const __m256i*)(in + done));
    __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), slash);
    __m256i low = _mm256_and_si256(text, slash);
    __m256i bad =
        _mm256_and_si256(_mm256_shuffle_epi8(lowBits, low), _mm256_shuffle_epi8(highBits, high));
    if (!_mm256_testz_si256(bad, bad)) break;
    __m256i isSlash = _mm256_cmpeq_epi8(text, slash);
    __m256i six =
        _mm256_add_epi8(text, _mm256_shuffle_epi8(shifts, _mm256_add_epi8(isSlash, high)));
    __m256i bits = _mm256_madd_epi16(_mm256_maddubs_epi16(six, pairs), quads);
    bits = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bits, order), lanes);
    _mm256_storeu_si256((__m256i*)out, bits);
  }
  return done;
}
#endif

// Decodes the picture's text that starts at `in` and ends with a quote before `end`, in place;
// gives the picture's size.
static size_t decodePicture(char* in, const char* end) {
  char* out = in;
  const char* at = in;
  size_t size = (size_t)(end - in);
#ifdef HAVE_AVX2_PATH
  if (__builtin_cpu_supports("avx2")) {
    size_t done = decodeWide(at, size, out);
    at += done;
    out += done / 4 * 3;
  }
#endif
  // Groups of four; the stores trail the reads, as above.
  for (; end - at >= 4; at += 4, out += 3) {
    uint32_t a = values[(unsigned char)at[0]], b = values[(unsigned char)at[1]],
             c = values[(unsigned char)at[2]], d = values[(unsigned char)at[3]];
    if ((a | b | c | d) > 63) break;
    uint32_t bits = a << 18 | b << 12 | c << 6 | d;
    out[0] = (char)(bits >> 16);
    out[1] = (char)(bits >> 8);
    out[2] = (char)bits;
  }
  // The end: a quote, or a last group with one or two "=" and then the quote.
  if (at == end) fail("picture's text cut short");
  if (*at != '"') {
    if (end - at < 5) fail("bad base64");
    uint32_t a = values[(unsigned char)at[0]], b = values[(unsigned char)at[1]];
    if ((a | b) > 63) fail("bad base64");
    uint32_t bits = a << 18 | b << 12;
    *out++ = (char)(bits >> 16);
    if (at[2] == '=' && at[3] == '=') {
      at += 4;
    } else {
      uint32_t c = values[(unsigned char)at[2]];
      if (c > 63 || at[3] != '=') fail("bad base64");
      bits |= c << 6;
      *out++ = (char)(bits >> 8);
      at += 4;
    }
    if (*at != '"') fail("bad base64");
  }
  return (size_t)(out - in);
}

// Replaces the file at `path` with `size` bytes as vt replaces it: a new file beside it, given
// the old one's permissions, written whole, then renamed over it, so that a failed write leaves
// the old picture whole.
static void savePicture(const char* path, const char* bytes, size_t size) {
  char temporary[4096];
  if (snprintf(temporary, sizeof temporary, "%s.XXXXXX", path) >= (int)sizeof temporary)
    fail("picture path too long");
  struct stat old;
  mode_t mode = lstat(path, &old) == 0 ? (old.st_mode & 0777) : 0644;
  int file = mkostemp(temporary, O_CLOEXEC);
  if (file < 0 || fchmod(file, mode) != 0) fail("cannot make the picture file");
  writeAll(file, bytes, size);
  if (close(file) != 0 || rename(temporary, path) != 0) fail("cannot save the picture file");
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: floor_whole_line SOCKET FILE\n", stderr);
    return 2;
  }
  fillValues();
  char* lines = reserveLines();
  int fd = connectTo(argv[1]);
  writeAll(fd, initializeRequest, sizeof initializeRequest - 1);
  size_t have = 0;
  size_t start = readLine(fd, lines, &have, 0) + 1;
  writeAll(fd, lookRequest, sizeof lookRequest - 1);
  size_t feed = readLine(fd, lines, &have, start);

  static const char key[] = "\"data\":\"";
  char* found = memmem(lines + start, feed - start, key, sizeof key - 1);
  if (found == NULL) fail("no picture in the answer");
  char* text = found + sizeof key - 1;
  size_t size = decodePicture(text, lines + feed);

  savePicture(argv[2], text, size);
  static const char saved[] = "Picture saved to ";
  writeAll(STDOUT_FILENO, saved, sizeof saved - 1);
  writeAll(STDOUT_FILENO, argv[2], strlen(argv[2]));
  writeAll(STDOUT_FILENO, "\n\n", 2);
  return 0;
}
