#include "desktop/updater/zip.hpp"

#include <array>

namespace zarn::desktop::updater {
namespace {

tl::unexpected<Error> bad_zip(const std::string& why) {
  return fail("the update's zip archive is damaged: " + why, ErrorKind::invalid_data);
}

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return le16(b, at) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}

// ---- inflate ----------------------------------------------------------------

class Bits {
 public:
  explicit Bits(std::span<const std::uint8_t> in) : in_(in) {}
  // -1 when the input has run out.
  int bit() {
    if (count_ == 0) {
      if (pos_ >= in_.size()) return -1;
      buf_ = in_[pos_++];
      count_ = 8;
    }
    int b = buf_ & 1;
    buf_ >>= 1;
    --count_;
    return b;
  }
  long bits(int n) {
    long v = 0;
    for (int i = 0; i < n; ++i) {
      int b = bit();
      if (b < 0) return -1;
      v |= static_cast<long>(b) << i;
    }
    return v;
  }
  void align() { count_ = 0; }
  std::size_t pos() const { return pos_; }
  void skip(std::size_t n) { pos_ += n; }
  std::span<const std::uint8_t> in() const { return in_; }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::uint32_t buf_ = 0;
  int count_ = 0;
};

// A canonical Huffman code: how many codes of each length, and the symbols
// in code order.
struct Huffman {
  std::array<std::uint16_t, 16> count{};
  std::array<std::uint16_t, 288> symbol{};

  bool build(const std::uint8_t* lengths, int n) {
    count.fill(0);
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    int left = 1;
    for (int len = 1; len < 16; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) return false;  // over-subscribed
    }
    std::array<std::uint16_t, 16> offset{};
    for (int len = 1; len < 15; ++len) offset[len + 1] = offset[len] + count[len];
    for (int i = 0; i < n; ++i)
      if (lengths[i]) symbol[offset[lengths[i]]++] = static_cast<std::uint16_t>(i);
    count[0] = 0;
    return true;
  }

  // The next symbol; -1 on a bad code or the end of input.
  int decode(Bits& in) const {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
      int b = in.bit();
      if (b < 0) return -1;
      code |= b;
      int n = count[len];
      if (code - n < first) return symbol[index + (code - first)];
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    return -1;
  }
};

constexpr std::uint16_t kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                       193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

bool inflate_codes(Bits& in, std::vector<std::uint8_t>& out, std::size_t limit, const Huffman& lit,
                   const Huffman& dist) {
  for (;;) {
    int sym = lit.decode(in);
    if (sym < 0) return false;
    if (sym < 256) {
      if (out.size() >= limit) return false;
      out.push_back(static_cast<std::uint8_t>(sym));
    } else if (sym == 256) {
      return true;
    } else {
      sym -= 257;
      if (sym >= 29) return false;
      long extra = in.bits(kLengthExtra[sym]);
      int dsym = dist.decode(in);
      if (extra < 0 || dsym < 0 || dsym >= 30) return false;
      std::size_t len = kLengthBase[sym] + static_cast<std::size_t>(extra);
      long dextra = in.bits(kDistExtra[dsym]);
      if (dextra < 0) return false;
      std::size_t d = kDistBase[dsym] + static_cast<std::size_t>(dextra);
      if (d > out.size() || out.size() + len > limit) return false;
      for (std::size_t i = 0; i < len; ++i) out.push_back(out[out.size() - d]);
    }
  }
}

}  // namespace

Result<std::vector<std::uint8_t>> inflate(std::span<const std::uint8_t> data, std::size_t size) {
  auto bad = [] { return fail("the update's zip archive is damaged: bad compressed data", ErrorKind::invalid_data); };
  Bits in(data);
  std::vector<std::uint8_t> out;
  out.reserve(size);
  for (bool last = false; !last;) {
    long head = in.bits(3);
    if (head < 0) return bad();
    last = head & 1;
    int type = static_cast<int>(head >> 1);
    if (type == 0) {
      in.align();
      std::size_t at = in.pos();
      if (at + 4 > data.size()) return bad();
      std::uint32_t len = le16(data, at), nlen = le16(data, at + 2);
      if ((len ^ 0xffff) != nlen || at + 4 + len > data.size() || out.size() + len > size) return bad();
      out.insert(out.end(), data.begin() + static_cast<long>(at + 4), data.begin() + static_cast<long>(at + 4 + len));
      in.skip(4 + len);
    } else if (type == 1) {
      static const auto fixed = [] {
        std::array<std::uint8_t, 288 + 30> l{};
        for (int i = 0; i < 144; ++i) l[i] = 8;
        for (int i = 144; i < 256; ++i) l[i] = 9;
        for (int i = 256; i < 280; ++i) l[i] = 7;
        for (int i = 280; i < 288; ++i) l[i] = 8;
        for (int i = 288; i < 318; ++i) l[i] = 5;
        std::pair<Huffman, Huffman> h;
        h.first.build(l.data(), 288);
        h.second.build(l.data() + 288, 30);
        return h;
      }();
      if (!inflate_codes(in, out, size, fixed.first, fixed.second)) return bad();
    } else if (type == 2) {
      long nlen = in.bits(5), ndist = in.bits(5), ncode = in.bits(4);
      if (nlen < 0 || ndist < 0 || ncode < 0) return bad();
      nlen += 257, ndist += 1, ncode += 4;
      if (nlen > 286 || ndist > 30) return bad();
      static constexpr std::uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      std::array<std::uint8_t, 320> lengths{};
      for (int i = 0; i < ncode; ++i) {
        long l = in.bits(3);
        if (l < 0) return bad();
        lengths[order[i]] = static_cast<std::uint8_t>(l);
      }
      Huffman lencode;
      if (!lencode.build(lengths.data(), 19)) return bad();
      lengths.fill(0);
      for (long i = 0; i < nlen + ndist;) {
        int sym = lencode.decode(in);
        if (sym < 0) return bad();
        if (sym < 16) {
          lengths[i++] = static_cast<std::uint8_t>(sym);
          continue;
        }
        std::uint8_t value = 0;
        long repeat;
        if (sym == 16) {
          if (i == 0) return bad();
          value = lengths[i - 1];
          repeat = 3 + in.bits(2);
        } else if (sym == 17) {
          repeat = 3 + in.bits(3);
        } else {
          repeat = 11 + in.bits(7);
        }
        if (repeat < 3 || i + repeat > nlen + ndist) return bad();
        while (repeat--) lengths[i++] = value;
      }
      if (lengths[256] == 0) return bad();  // no end-of-block code
      Huffman lit, dist;
      if (!lit.build(lengths.data(), static_cast<int>(nlen)) ||
          !dist.build(lengths.data() + nlen, static_cast<int>(ndist)))
        return bad();
      if (!inflate_codes(in, out, size, lit, dist)) return bad();
    } else {
      return bad();
    }
  }
  if (out.size() != size) return bad();
  return out;
}

Result<std::vector<ZipEntry>> read_zip(std::span<const std::uint8_t> archive, std::size_t max_bytes) {
  // The end-of-central-directory record: at the end, after a comment of at
  // most 65,535 bytes.
  if (archive.size() < 22) return bad_zip("too short");
  std::size_t eocd = archive.size() - 22;
  std::size_t lowest = archive.size() > 22 + 65535 ? archive.size() - 22 - 65535 : 0;
  while (le32(archive, eocd) != 0x06054b50) {
    if (eocd == lowest) return bad_zip("no central directory");
    --eocd;
  }
  std::size_t entries = le16(archive, eocd + 10);
  std::size_t at = le32(archive, eocd + 16);

  std::vector<ZipEntry> out;
  std::size_t total = 0;
  for (std::size_t i = 0; i < entries; ++i) {
    if (at + 46 > archive.size() || le32(archive, at) != 0x02014b50) return bad_zip("bad directory entry");
    std::uint32_t flags = le16(archive, at + 8), method = le16(archive, at + 10);
    std::size_t csize = le32(archive, at + 20), usize = le32(archive, at + 24);
    std::size_t name_len = le16(archive, at + 28), extra_len = le16(archive, at + 30),
                comment_len = le16(archive, at + 32);
    std::size_t local = le32(archive, at + 42);
    if (at + 46 + name_len > archive.size()) return bad_zip("bad directory entry");
    std::string name(archive.begin() + static_cast<long>(at + 46),
                     archive.begin() + static_cast<long>(at + 46 + name_len));
    at += 46 + name_len + extra_len + comment_len;
    if (!name.empty() && name.back() == '/') continue;
    if (flags & 1) return bad_zip(name + " is encrypted");
    if (csize == 0xffffffff || usize == 0xffffffff) return bad_zip(name + " needs zip64");

    if (local + 30 > archive.size() || le32(archive, local) != 0x04034b50) return bad_zip("bad entry header");
    std::size_t data = local + 30 + le16(archive, local + 26) + le16(archive, local + 28);
    if (data + csize > archive.size()) return bad_zip(name + " is cut short");
    if (usize > max_bytes - total) return bad_zip("it unpacks to more than " + std::to_string(max_bytes) + " bytes");
    total += usize;
    auto raw = archive.subspan(data, csize);
    if (method == 0) {
      if (csize != usize) return bad_zip(name + " has inconsistent sizes");
      out.push_back({name, {raw.begin(), raw.end()}});
    } else if (method == 8) {
      auto inflated = inflate(raw, usize);
      if (!inflated) return fail(inflated.error());
      out.push_back({name, std::move(*inflated)});
    } else {
      return bad_zip(name + " uses an unknown compression method");
    }
  }
  return out;
}

}  // namespace zarn::desktop::updater
