/*
 * Turns the application icon's RGBA drawing into PNG, Windows ICO and macOS ICNS bytes without an
 * image library. A small zlib writer (greedy LZ77 over hash chains, one fixed-Huffman DEFLATE
 * block, an Adler-32 trailer) compresses the PNG pixel data, and each PNG chunk ends with a CRC-32
 * over its type and data. encode_png is the building block: encode_ico uses it for the largest
 * size and writes DIBs by hand for the rest, encode_icns wraps PNGs in typed entries, and
 * icon_files names the results. Nothing in the encoding depends on time or randomness, so equal
 * pixels give equal bytes.
 */
#include "icon_files.hpp"

#include <array>

#include "desktop/facilities/app_icon.hpp"

namespace zarn::icons {

namespace {

// Table-driven, bit-reversed CRC-32 as PNG chunks use it. The table is built once, on the first
// call. The value is inverted on entry and on exit, so passing an earlier result as crc continues
// the same checksum over more bytes.
std::uint32_t crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc = 0) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // Each entry is the byte's remainder after eight shift-and-xor steps, taken lowest bit first
      // because the CRC is bit-reversed.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Adler-32 of the uncompressed data, for the zlib trailer. a is 1 plus the byte sum, and b is the
// sum of every running a, both taken mod 65521. Example: bytes {1, 2} give a = 2 then 4 and b = 2
// then 6, so the result is 0x00060004.
std::uint32_t adler32(const std::vector<std::uint8_t>& data) {
  std::uint32_t a = 1, b = 0;
  for (auto byte : data) {
    // Reducing at each step keeps a and b below 65521, so neither sum can overflow 32 bits.
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// Big-endian, as PNG lengths and CRCs and ICNS lengths require.
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
// Only the low 16 bits of v are written. put_le32 builds on this for the little-endian ICO and DIB
// fields.
void put_le16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_le16(out, v & 0xFFFF);
  put_le16(out, v >> 16);
}

// Packs bits into bytes the way DEFLATE reads them, filling each byte from its lowest bit up.
// bits() is for plain fields such as the block header and extra bits. code() is for Huffman codes,
// whose first bit must be their most significant.
class BitWriter {
 public:
  void bits(std::uint32_t value, int count) {  // least significant bit first
    for (int i = 0; i < count; ++i) bit((value >> i) & 1);
  }
  void code(std::uint32_t code, int length) {  // Huffman codes: most significant bit first
    for (int i = length - 1; i >= 0; --i) bit((code >> i) & 1);
  }
  // Pads the last partial byte with zero bits. out_ is moved out, so call this once, at the end.
  std::vector<std::uint8_t> finish() {
    if (used_) out_.push_back(current_);
    return std::move(out_);
  }

 private:
  // used_ counts how many bits of current_ are already filled (0 to 7). Each new bit goes just
  // above them.
  void bit(std::uint32_t b) {
    current_ = static_cast<std::uint8_t>(current_ | (b << used_));
    if (++used_ == 8) {
      out_.push_back(current_);
      current_ = 0;
      used_ = 0;
    }
  }
  std::vector<std::uint8_t> out_;
  std::uint8_t current_ = 0;
  int used_ = 0;
};

// Example: 'A' (65) is below 144, so it is written as the 8-bit code 0x30 + 65 = 0x71.
void literal(BitWriter& w, std::uint32_t v) {  // the fixed Huffman code of a literal/length symbol
  if (v < 144) w.code(0x30 + v, 8);
  else if (v < 256) w.code(0x190 + v - 144, 9);
  else if (v < 280) w.code(v - 256, 7);
  else w.code(0xC0 + v - 280, 8);
}

// Expects a length of 3 to 258 and a distance of 1 to 32768. The length goes out as symbol 257
// plus the index of the largest base not above it, then the remainder in that slot's extra bits.
// The distance goes out as its slot's 5-bit code, then its extra bits. Example: length 20 picks
// base 19 (index 12), so symbol 269 with 2 extra bits holding 1. Distance 100 picks base 97 (index
// 13), so code 13 with 5 extra bits holding 3.
void match(BitWriter& w, std::uint32_t length, std::uint32_t distance) {
  static constexpr std::uint16_t len_base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static constexpr std::uint8_t len_extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static constexpr std::uint16_t dist_base[] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static constexpr std::uint8_t dist_extra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  // The search walks down from the top slot. Because length is at least 3, it stops at index 0 at
  // the latest.
  int l = 28;
  while (len_base[l] > length) --l;
  literal(w, 257 + static_cast<std::uint32_t>(l));
  w.bits(length - len_base[l], len_extra[l]);
  int d = 29;
  while (dist_base[d] > distance) --d;
  w.code(static_cast<std::uint32_t>(d), 5);
  w.bits(distance - dist_base[d], dist_extra[d]);
}

// A zlib stream of one fixed-Huffman deflate block with greedy LZ77
// matching: small for flat artwork, and the same bytes on every build.
std::vector<std::uint8_t> zlib_compress(const std::vector<std::uint8_t>& data) {
  // kWindow is the farthest back DEFLATE can refer. kChain caps the candidates tried at each
  // position, which bounds the time on repetitive data.
  constexpr std::size_t kWindow = 32768, kMaxLen = 258, kMinLen = 3, kChain = 64;
  constexpr std::uint32_t kHashSize = 1u << 15;
  // head[h] is the newest position with hash h, and prev[i] the next older position with the same
  // hash. -1 ends a chain, which is why the type is signed.
  std::vector<std::int64_t> head(kHashSize, -1), prev(data.size(), -1);
  // Mixes three bytes into 15 bits. Callers must ensure i + 2 < data.size().
  auto hash = [&](std::size_t i) {
    return ((static_cast<std::uint32_t>(data[i]) << 10) ^ (static_cast<std::uint32_t>(data[i + 1]) << 5) ^ data[i + 2]) &
           (kHashSize - 1);
  };
  auto insert = [&](std::size_t i) {
    // A position with fewer than three bytes left can start no match, and hashing it would read
    // past the end.
    if (i + 2 >= data.size()) return;
    auto h = hash(i);
    prev[i] = head[h];
    head[h] = static_cast<std::int64_t>(i);
  };

  BitWriter w;
  w.bits(1, 1);  // final block
  w.bits(1, 2);  // fixed Huffman codes
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t best_len = 0, best_dist = 0;
    // A match needs at least kMinLen bytes left from i.
    if (i + kMinLen <= data.size()) {
      std::int64_t cand = head[hash(i)];
      // Candidates are visited from newest to oldest, at most kChain of them.
      for (std::size_t steps = 0; cand >= 0 && steps < kChain; ++steps, cand = prev[static_cast<std::size_t>(cand)]) {
        auto c = static_cast<std::size_t>(cand);
        // Chains run toward older positions, so the first candidate out of range ends the search.
        if (i - c > kWindow) break;
        // c + len may run past i. DEFLATE allows such overlapping copies, and a run of one byte
        // becomes a match at distance 1.
        std::size_t len = 0, limit = std::min(kMaxLen, data.size() - i);
        while (len < limit && data[c + len] == data[i + len]) ++len;
        if (len > best_len) {
          best_len = len;
          best_dist = i - c;
          // No later candidate can beat a match that already reaches the limit.
          if (len == limit) break;
        }
      }
    }
    // Lengths below 3 cannot be coded as a match, so those bytes go out as literals.
    if (best_len >= kMinLen) {
      match(w, static_cast<std::uint32_t>(best_len), static_cast<std::uint32_t>(best_dist));
      // Every position inside the match joins the chains, so later data can refer back into it.
      for (std::size_t k = 0; k < best_len; ++k) insert(i + k);
      i += best_len;
    } else {
      literal(w, data[i]);
      insert(i);
      ++i;
    }
  }
  literal(w, 256);  // end of block

  // The two zlib header bytes come first. Then the deflate body, then the Adler-32 of the
  // uncompressed data, big-endian.
  std::vector<std::uint8_t> out{0x78, 0x01};
  auto body = w.finish();
  out.insert(out.end(), body.begin(), body.end());
  put_be32(out, adler32(data));
  return out;
}

// The length field counts the data only. The CRC covers type and data but not the length, hence
// start.
void chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, crc32(out.data() + start, out.size() - start));
}

void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

}  // namespace

// rgba must hold width * height * 4 bytes, row by row. Each row is prefixed with filter byte 0, so
// a 2x1 image gives 9 raw bytes to compress.
std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put_be32(header, width);
  put_be32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter method, no interlace
  chunk(out, "IHDR", header);
  std::vector<std::uint8_t> raw;
  raw.reserve((static_cast<std::size_t>(width) * 4 + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // row filter: none
    auto row = rgba.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * width * 4);
    raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(width) * 4);
  }
  chunk(out, "IDAT", zlib_compress(raw));
  chunk(out, "IEND", {});
  return out;
}

// Layout: a 6-byte header, a 16-byte directory entry per image, then the images in the same order.
std::vector<std::uint8_t> encode_ico() {
  static constexpr std::uint32_t sizes[] = {16, 24, 32, 48, 64, 256};
  std::vector<std::vector<std::uint8_t>> images;
  for (auto s : sizes) {
    auto rgba = desktop::draw_app_icon(s);
    if (s >= 256) {
      images.push_back(encode_png(s, s, rgba));
      continue;
    }
    // A DIB: BITMAPINFOHEADER (height doubled for the mask), BGRA rows from
    // the bottom, then the 1-bit AND mask (set where fully transparent).
    std::vector<std::uint8_t> dib;
    put_le32(dib, 40);
    put_le32(dib, s);
    // An ICO DIB's height counts the colour rows and the AND mask together, hence twice s.
    put_le32(dib, s * 2);
    put_le16(dib, 1);
    put_le16(dib, 32);
    put_le32(dib, 0);  // BI_RGB
    // Mask rows are padded to 4 bytes. Example: s = 24 gives one 4-byte word per row, of which 3
    // bytes are used.
    std::uint32_t mask_stride = ((s + 31) / 32) * 4;
    // The image size is colour bytes plus mask bytes. For s = 16 that is 1024 + 64 = 1088.
    put_le32(dib, s * s * 4 + mask_stride * s);
    // The two resolution fields and the two colour counts, all zero.
    for (int k = 0; k < 4; ++k) put_le32(dib, 0);
    // y counts down because DIB rows are stored bottom row first.
    for (std::uint32_t y = s; y-- > 0;) {
      for (std::uint32_t x = 0; x < s; ++x) {
        const auto* p = &rgba[(static_cast<std::size_t>(y) * s + x) * 4];
        // The pixel bytes are reordered from RGBA to BGRA.
        dib.insert(dib.end(), {p[2], p[1], p[0], p[3]});
      }
    }
    for (std::uint32_t y = s; y-- > 0;) {
      std::vector<std::uint8_t> row(mask_stride, 0);
      for (std::uint32_t x = 0; x < s; ++x) {
        // The leftmost pixel of each group of 8 takes bit 7.
        if (rgba[(static_cast<std::size_t>(y) * s + x) * 4 + 3] == 0) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
      append(dib, row);
    }
    images.push_back(std::move(dib));
  }
  std::vector<std::uint8_t> out;
  put_le16(out, 0);
  put_le16(out, 1);  // icon
  put_le16(out, static_cast<std::uint32_t>(images.size()));
  // The first image starts after the header and every directory entry: 6 + 16 * 6 = 102 bytes.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t k = 0; k < images.size(); ++k) {
    // images[k] was built from sizes[k], one image per size in order, so the two indices agree.
    std::uint32_t s = sizes[k];
    out.push_back(static_cast<std::uint8_t>(s >= 256 ? 0 : s));  // 0 means 256
    out.push_back(static_cast<std::uint8_t>(s >= 256 ? 0 : s));
    out.push_back(0);  // no palette
    out.push_back(0);
    put_le16(out, 1);   // planes
    put_le16(out, 32);  // bits per pixel
    put_le32(out, static_cast<std::uint32_t>(images[k].size()));
    put_le32(out, offset);
    offset += static_cast<std::uint32_t>(images[k].size());
  }
  for (const auto& image : images) append(out, image);
  return out;
}

// Each entry is a 4-byte type, a big-endian length that includes its own 8-byte header, and a PNG.
// The file is the magic "icns" and the total length (again including its 8-byte header) followed
// by the entries. pngs caches by pixel size, so each of 32, 64, 256 and 512 px is drawn and
// encoded once even though two entries use it.
std::vector<std::uint8_t> encode_icns() {
  struct Entry {
    const char* type;
    std::uint32_t size;
  };
  static constexpr Entry entries[] = {{"icp4", 16},  {"ic11", 32},  {"icp5", 32},  {"ic12", 64},  {"icp6", 64},
                                      {"ic07", 128}, {"ic13", 256}, {"ic08", 256}, {"ic14", 512}, {"ic09", 512}};
  std::map<std::uint32_t, std::vector<std::uint8_t>> pngs;
  std::vector<std::uint8_t> body;
  for (const auto& e : entries) {
    auto& png = pngs[e.size];
    if (png.empty()) png = encode_png(e.size, e.size, desktop::draw_app_icon(e.size));
    body.insert(body.end(), e.type, e.type + 4);
    put_be32(body, static_cast<std::uint32_t>(png.size() + 8));
    append(body, png);
  }
  std::vector<std::uint8_t> out{'i', 'c', 'n', 's'};
  put_be32(out, static_cast<std::uint32_t>(body.size() + 8));
  append(out, body);
  return out;
}

std::map<std::string, std::vector<std::uint8_t>> icon_files() {
  std::map<std::string, std::vector<std::uint8_t>> files;
  files["32x32.png"] = encode_png(32, 32, desktop::draw_app_icon(32));
  files["128x128.png"] = encode_png(128, 128, desktop::draw_app_icon(128));
  // The @2x file holds the 256 px image.
  files["128x128@2x.png"] = encode_png(256, 256, desktop::draw_app_icon(256));
  files["icon.ico"] = encode_ico();
  files["icon.icns"] = encode_icns();
  return files;
}

}  // namespace zarn::icons
