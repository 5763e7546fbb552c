/*
 * Hashes a byte string into a 32-byte digest and renders a digest as lowercase hex. The input is
 * cut into 1024-byte chunks, and each chunk is compressed block by block, starting from the key
 * words. As each chunk is finished, its chaining value is merged with finished left subtrees kept
 * on a stack. The last node is compressed once more with the root flag. Output holds back a node's
 * final compression, so the caller can choose between a chaining value and the root.
 */
#include "zarn/control/blake3.hpp"

#include <cstring>
#include <vector>

namespace zarn::control {

namespace {

constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                  0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr std::size_t kPermutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

// Domain flags, one bit each, ORed into the last state word; kRoot is added only by Output::root.
constexpr std::uint32_t kChunkStart = 1;
constexpr std::uint32_t kChunkEnd = 2;
constexpr std::uint32_t kParent = 4;
constexpr std::uint32_t kRoot = 8;

// A block is read as 16 little-endian words; a chunk is 16 blocks.
constexpr std::size_t kBlockLen = 64;
constexpr std::size_t kChunkLen = 1024;

using Words8 = std::array<std::uint32_t, 8>;
using Words16 = std::array<std::uint32_t, 16>;

// n is only 7, 8, 12 or 16 here, so neither shift reaches 32.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Mixes four state words with two message words; round calls it with column index sets, then
// diagonal ones.
void g(Words16& s, int a, int b, int c, int d, std::uint32_t mx, std::uint32_t my) {
  s[a] = s[a] + s[b] + mx;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + my;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

// Four column mixes, then four diagonal mixes, taking the message words in order m[0] to m[15].
void round(Words16& s, const Words16& m) {
  g(s, 0, 4, 8, 12, m[0], m[1]);
  g(s, 1, 5, 9, 13, m[2], m[3]);
  g(s, 2, 6, 10, 14, m[4], m[5]);
  g(s, 3, 7, 11, 15, m[6], m[7]);
  g(s, 0, 5, 10, 15, m[8], m[9]);
  g(s, 1, 6, 11, 12, m[10], m[11]);
  g(s, 2, 7, 8, 13, m[12], m[13]);
  g(s, 3, 4, 9, 14, m[14], m[15]);
}

// The first eight words of the compression output are all a 32-byte hash needs.
Words8 compress(const Words8& cv, const Words16& block, std::uint64_t counter, std::uint32_t block_len,
                std::uint32_t flags) {
  // The state is the chaining value, four key words, the counter split into low and high 32-bit
  // halves, the true block length and the flags.
  Words16 s = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
               kIv[0], kIv[1], kIv[2], kIv[3], static_cast<std::uint32_t>(counter),
               static_cast<std::uint32_t>(counter >> 32), block_len, flags};
  Words16 m = block;
  for (int r = 0; r < 7; ++r) {
    round(s, m);
    // Seven rounds with the message permuted between them; the break skips a permutation after the
    // last round, which nothing would use.
    if (r == 6) break;
    Words16 p;
    for (std::size_t i = 0; i < 16; ++i) p[i] = m[kPermutation[i]];
    m = p;
  }
  Words8 out;
  for (std::size_t i = 0; i < 8; ++i) out[i] = s[i] ^ s[i + 8];
  return out;
}

Words16 load_block(const std::uint8_t* bytes, std::size_t len) {
  // A short last block (fewer than 64 bytes, or 0 for empty input) is zero-padded; compress still
  // gets the true length as block_len.
  std::uint8_t padded[kBlockLen] = {};
  std::memcpy(padded, bytes, len);
  Words16 w;
  for (std::size_t i = 0; i < 16; ++i) {
    // Little-endian: byte 4i is the lowest byte of word i.
    w[i] = std::uint32_t(padded[4 * i]) | std::uint32_t(padded[4 * i + 1]) << 8 |
           std::uint32_t(padded[4 * i + 2]) << 16 | std::uint32_t(padded[4 * i + 3]) << 24;
  }
  return w;
}

// A node whose last compression has not run yet: it becomes either a
// chaining value or, with the root flag, the hash itself.
struct Output {
  Words8 cv;
  Words16 block;
  std::uint64_t counter;
  std::uint32_t block_len;
  std::uint32_t flags;

  Words8 chaining_value() const { return compress(cv, block, counter, block_len, flags); }
  // The root compression always uses counter 0, whatever chunk index the node carried.
  Words8 root() const { return compress(cv, block, 0, block_len, flags | kRoot); }
};

Output parent_output(const Words8& left, const Words8& right) {
  Words16 block;
  for (std::size_t i = 0; i < 8; ++i) {
    block[i] = left[i];
    block[i + 8] = right[i];
  }
  Words8 key;
  std::memcpy(key.data(), kIv, sizeof kIv);
  // Parent nodes start from the key words, with counter 0 and a full 64-byte block of two chaining
  // values.
  return Output{key, block, 0, kBlockLen, kParent};
}

// One chunk of up to 1024 bytes, `data` non-empty unless it is the only chunk.
Output chunk_output(const std::uint8_t* data, std::size_t len, std::uint64_t chunk_index) {
  Words8 cv;
  std::memcpy(cv.data(), kIv, sizeof kIv);
  std::uint32_t start = kChunkStart;
  // Strictly greater, so the last block is always held back for the Output and gets the chunk-end
  // flag, even when it is a full 64 bytes. Example: 130 bytes means two compressed blocks and a
  // final block of 2 bytes.
  while (len > kBlockLen) {
    cv = compress(cv, load_block(data, kBlockLen), chunk_index, kBlockLen, start);
    // Only a chunk's first block carries chunk-start; a one-block chunk keeps it in the Output
    // along with chunk-end.
    start = 0;
    data += kBlockLen;
    len -= kBlockLen;
  }
  return Output{cv, load_block(data, len), chunk_index, static_cast<std::uint32_t>(len), start | kChunkEnd};
}

}  // namespace

Blake3Digest blake3(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t len = bytes.size();
  std::vector<Words8> stack;  // chaining values of complete left subtrees
  std::uint64_t chunk = 0;
  // Every chunk but the last is merged into the tree as soon as it is done:
  // after chunk n, as many parents as trailing zero bits of n + 1.
  while (len > kChunkLen) {
    Words8 cv = chunk_output(data, kChunkLen, chunk).chaining_value();
    ++chunk;
    // Example: after chunk index 3, chunk is 4 (binary 100), so there are two merges. The first
    // merges chunk 2 with chunk 3, and the second merges that with the 0–1 subtree. One entry is
    // left on the stack for the four-chunk subtree.
    for (std::uint64_t total = chunk; (total & 1) == 0; total >>= 1) {
      cv = parent_output(stack.back(), cv).chaining_value();
      stack.pop_back();
    }
    stack.push_back(cv);
    data += kChunkLen;
    len -= kChunkLen;
  }
  // The loop above also uses strictly greater, so exactly 1024 bytes stay as the last chunk and
  // empty input gives one empty chunk; the root always comes from an Output.
  Output out = chunk_output(data, len, chunk);
  // The remaining left subtrees are folded from the right; the last parent stays an Output so that
  // root() can add the root flag.
  while (!stack.empty()) {
    out = parent_output(stack.back(), out.chaining_value());
    stack.pop_back();
  }
  Words8 words = out.root();
  Blake3Digest digest;
  for (std::size_t i = 0; i < 8; ++i) {
    // Each word is written little-endian into four digest bytes.
    for (std::size_t b = 0; b < 4; ++b) digest[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
  }
  return digest;
}

std::string to_hex(const Blake3Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : digest) {
    // The high nibble comes first, so 0x0a gives "0a".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace zarn::control
