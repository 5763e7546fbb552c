/*
 * Extracts the files of a zip archive held in memory. read_zip scans back from the end for the
 * end-of-central-directory record, walks the central directory, and for each file follows its
 * local header to the data. Stored data is copied; deflated data is unpacked by inflate, which
 * must produce exactly the size the directory claims. The uncompressed sizes of all files are
 * capped by `max_bytes` before any file is unpacked.
 */
#include "desktop/updater/zip.hpp"

#include <algorithm>
#include <memory>

#include <zlib.h>

namespace zarn::desktop::updater {
namespace {

tl::unexpected<Error> bad_zip(const std::string& why) {
  return fail("the update's zip archive is damaged: " + why, ErrorKind::invalid_data);
}

// Little-endian reads; the caller ensures that `at` plus the width is within `b`.
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return le16(b, at) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}

}  // namespace

Result<std::vector<std::uint8_t>> inflate(std::span<const std::uint8_t> data, std::size_t size) {
  auto bad = [] { return fail("the update's zip archive is damaged: bad compressed data", ErrorKind::invalid_data); };
  z_stream z{};
  // Negative window bits: raw DEFLATE, as zip stores it.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail("couldn't start unpacking the update");
  // inflateEnd runs on every return once initialisation has succeeded.
  std::unique_ptr<z_stream, decltype(&inflateEnd)> end(&z, inflateEnd);

  // One spare byte shows a stream that unpacks to more than it claims.
  std::vector<std::uint8_t> out(size + 1);
  z.next_in = const_cast<Bytef*>(data.data());
  z.next_out = out.data();
  int rc = Z_OK;
  std::size_t in_left = data.size(), out_left = out.size();
  // zlib counts in uInt: feed large buffers in pieces.
  constexpr std::size_t kStep = 1u << 30;
  while (rc == Z_OK) {
    if (z.avail_in == 0 && in_left > 0) {
      // Input and output are handed to zlib in pieces of at most 2^30 bytes, refilled as each
      // piece is used up.
      z.avail_in = static_cast<uInt>(std::min(in_left, kStep));
      in_left -= z.avail_in;
    }
    if (z.avail_out == 0 && out_left > 0) {
      z.avail_out = static_cast<uInt>(std::min(out_left, kStep));
      out_left -= z.avail_out;
    }
    rc = ::inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR while both input and output still remain just means keep going. Once either runs
    // out, it ends the loop and the data is refused.
    if (rc == Z_BUF_ERROR && (z.avail_in > 0 || in_left > 0) && (z.avail_out > 0 || out_left > 0)) rc = Z_OK;
  }
  // The stream must end exactly at the end of the data and of the size.
  if (rc != Z_STREAM_END || z.avail_in != 0 || in_left != 0 || z.total_out != size) return bad();
  out.resize(size);
  return out;
}

Result<std::vector<ZipEntry>> read_zip(std::span<const std::uint8_t> archive, std::size_t max_bytes) {
  // The end-of-central-directory record: at the end, after a comment of at
  // most 65,535 bytes.
  if (archive.size() < 22) return bad_zip("too short");
  // The search runs back from the last possible record position to `lowest`. For a 70,000-byte
  // archive that is from 69,978 down to 4,443.
  std::size_t eocd = archive.size() - 22;
  std::size_t lowest = archive.size() > 22 + 65535 ? archive.size() - 22 - 65535 : 0;
  while (le32(archive, eocd) != 0x06054b50) {
    if (eocd == lowest) return bad_zip("no central directory");
    --eocd;
  }
  // The total entry count is read from offset 10 and the directory's offset from offset 16.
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
    // The position advances before any skip or check, so folders still move the walk on.
    at += 46 + name_len + extra_len + comment_len;
    if (!name.empty() && name.back() == '/') continue;
    if (flags & 1) return bad_zip(name + " is encrypted");
    // 0xffffffff in either size field means the real size is in a zip64 extra field, which isn't
    // read.
    if (csize == 0xffffffff || usize == 0xffffffff) return bad_zip(name + " needs zip64");

    if (local + 30 > archive.size() || le32(archive, local) != 0x04034b50) return bad_zip("bad entry header");
    // The local header's own name and extra lengths are used, since they may differ from the
    // central directory's.
    std::size_t data = local + 30 + le16(archive, local + 26) + le16(archive, local + 28);
    if (data + csize > archive.size()) return bad_zip(name + " is cut short");
    // Written as a subtraction so that `total` never exceeds `max_bytes` and nothing can overflow.
    // With a cap of 100, a total of 60 and a next file of 50: 50 > 40, so the archive is refused.
    if (usize > max_bytes - total) return bad_zip("it unpacks to more than " + std::to_string(max_bytes) + " bytes");
    total += usize;
    auto raw = archive.subspan(data, csize);
    // Method 0 is stored data, whose two sizes must match; method 8 is raw DEFLATE.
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
