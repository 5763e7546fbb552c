// The application icon: the committed files in zarn-app/icons are exactly
// what tools/make-icons writes, each file decodes (with zlib, not our own
// code) to the drawing, and the drawing has its shapes where they belong.

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <map>
#include <fstream>
#include <iterator>

#include "desktop/facilities/app_icon.hpp"
#include "icon_files.hpp"

namespace zarn::desktop {
namespace {

using Bytes = std::vector<std::uint8_t>;
using icons::icon_files;

// Reads the whole file as bytes. A missing file gives an empty vector, which then fails the
// comparison.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Big-endian 32-bit read, as PNG chunk lengths and ICNS sizes use. For example, bytes 00 00 01 00
// give 256.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}
// Little-endian reads for the ICO header. le32 joins two le16 halves, with the low half first.
std::uint32_t le16(const Bytes& b, std::size_t at) { return b[at] | (std::uint32_t(b[at + 1]) << 8); }
std::uint32_t le32(const Bytes& b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

// Decodes an 8-bit RGBA PNG without filters (what encode_png writes),
// checking every chunk's CRC; gives width, height and pixels.
struct Image {
  std::uint32_t width = 0, height = 0;
  Bytes rgba;
};
Image decode_png(const Bytes& png) {
  Image img;
  const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(png.size() > 8 && Bytes(png.begin(), png.begin() + 8) == signature);
  Bytes idat;
  // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence the step of 12
  // + len. The loop stops once fewer than 12 bytes remain.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    std::uint32_t len = be32(png, at);
    std::string type(png.begin() + at + 4, png.begin() + at + 8);
    // The CRC covers the type and the data: len + 4 bytes, starting at the type field.
    EXPECT_EQ(crc32(0, png.data() + at + 4, len + 4), be32(png, at + 8 + len)) << type;
    if (type == "IHDR") {
      img.width = be32(png, at + 8);
      img.height = be32(png, at + 12);
      EXPECT_EQ(png[at + 16], 8);  // bit depth
      EXPECT_EQ(png[at + 17], 6);  // RGBA
    } else if (type == "IDAT") {
      // IDAT chunks are joined first, because together they form one zlib stream.
      idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + len);
    }
    at += 12 + len;
  }
  // Each row is one filter byte followed by 4 bytes per pixel. At 32 px that is 129 bytes per row
  // and 4128 bytes for 32 rows.
  Bytes raw((img.width * 4 + 1) * img.height);
  uLongf raw_len = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &raw_len, idat.data(), idat.size()), Z_OK);
  // An exact length shows that the stream held neither more nor less than the rows.
  EXPECT_EQ(raw_len, raw.size());
  for (std::uint32_t y = 0; y < img.height; ++y) {
    // A filter byte of 0 means the row's pixel bytes follow unchanged, so they can be copied
    // straight across.
    EXPECT_EQ(raw[y * (img.width * 4 + 1)], 0);
    auto row = raw.begin() + y * (img.width * 4 + 1) + 1;
    img.rgba.insert(img.rgba.end(), row, row + img.width * 4);
  }
  return img;
}

// Drawn once for the whole file: the larger sizes take a moment.
const std::map<std::string, Bytes>& files() {
  // A function-local static, drawn on the first call and shared by every test that follows.
  static const auto all = icon_files();
  return all;
}

TEST(AppIcon, CommittedFilesMatchTheToolsOutput) {
  for (const auto& [name, bytes] : files()) {
    // Compares the committed file byte for byte with what icon_files produces now; ZARN_SOURCE_DIR
    // comes from the build.
    EXPECT_TRUE(read_file(std::string(ZARN_SOURCE_DIR) + "/zarn-app/icons/" + name) == bytes)
        << name << " is stale: run zarn-make-icons zarn-app/icons";
  }
}

TEST(AppIcon, PngFilesDecodeToTheDrawing) {
  // The @2x file holds the 256 px drawing.
  for (auto [name, size] : {std::pair{"32x32.png", 32u}, {"128x128.png", 128u}, {"128x128@2x.png", 256u}}) {
    auto img = decode_png(files().at(name));
    EXPECT_EQ(img.width, size);
    EXPECT_EQ(img.height, size);
    EXPECT_TRUE(img.rgba == draw_app_icon(size)) << name;
  }
}

TEST(AppIcon, IcoHoldsSixSizesAt32BitsPerPixel) {
  const auto& ico = files().at("icon.ico");
  ASSERT_GE(ico.size(), 6u);
  // ICO header: reserved 0, type 1 for icons, then the image count, which must be 6 before the
  // directory is walked.
  EXPECT_EQ(le16(ico, 0), 0u);
  EXPECT_EQ(le16(ico, 2), 1u);
  ASSERT_EQ(le16(ico, 4), 6u);
  const std::uint32_t sizes[] = {16, 24, 32, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    // Directory entries are 16 bytes each and follow the 6-byte header. For example, the 256 entry
    // (i = 5) starts at byte 86.
    std::size_t entry = 6 + 16 * i;
    std::uint32_t s = sizes[i];
    // A width byte of 0 stands for 256 in the ICO directory.
    EXPECT_EQ(ico[entry] == 0 ? 256u : ico[entry], s);
    // Bits per pixel sit at entry offset 6, the data length at 8 and the data offset at 12.
    EXPECT_EQ(le16(ico, entry + 6), 32u);
    std::uint32_t length = le32(ico, entry + 8), offset = le32(ico, entry + 12);
    ASSERT_LE(std::size_t(offset) + length, ico.size());
    Bytes image(ico.begin() + offset, ico.begin() + offset + length);
    auto drawn = draw_app_icon(s);
    // The 256 px image is stored as a PNG rather than a DIB.
    if (s == 256) {
      EXPECT_TRUE(decode_png(image).rgba == drawn);
      continue;
    }
    // DIB: bottom-up BGRA, every pixel.
    ASSERT_EQ(le32(image, 0), 40u);
    // The height field counts the colour rows plus the mask rows, so it is twice the width.
    EXPECT_EQ(le32(image, 8), 2 * s);
    for (std::uint32_t y = 0; y < s; ++y) {
      for (std::uint32_t x = 0; x < s; ++x) {
        // Rows are stored bottom-up after the 40-byte header. For s = 16 and y = 0, the stored row
        // is 15, at byte 40 + 15*16*4 = 1000.
        const auto* bgra = &image[40 + ((s - 1 - y) * s + x) * 4];
        const auto* rgba = &drawn[(y * s + x) * 4];
        // Byte 0 of BGRA is blue, so it is matched with RGBA byte 2, and red the other way round.
        ASSERT_TRUE(bgra[0] == rgba[2] && bgra[1] == rgba[1] && bgra[2] == rgba[0] && bgra[3] == rgba[3])
            << s << " px at " << x << "," << y;
      }
    }
  }
}

TEST(AppIcon, IcnsEntriesAreNamedPngsThatAddUp) {
  const auto& icns = files().at("icon.icns");
  ASSERT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  // The second word of the header is the file's total length.
  EXPECT_EQ(be32(icns, 4), icns.size());
  // Each entry type is paired with its expected pixel size. An entry is erased once seen, so a
  // duplicate fails the count check and any missing type leaves the map non-empty.
  std::map<std::string, std::uint32_t> expected = {{"icp4", 16},  {"ic11", 32},  {"icp5", 32},  {"ic12", 64},
                                                   {"icp6", 64},  {"ic07", 128}, {"ic13", 256}, {"ic08", 256},
                                                   {"ic14", 512}, {"ic09", 512}};
  std::size_t at = 8;
  while (at < icns.size()) {
    std::string type(icns.begin() + at, icns.begin() + at + 4);
    std::uint32_t len = be32(icns, at + 4);
    ASSERT_TRUE(expected.count(type)) << type;
    // An entry's length includes its own 8-byte header, so the PNG runs from at + 8 to at + len.
    auto img = decode_png(Bytes(icns.begin() + at + 8, icns.begin() + at + len));
    EXPECT_EQ(img.width, expected[type]) << type;
    expected.erase(type);
    at += len;
  }
  // The entry lengths must land exactly on the end of the file.
  EXPECT_EQ(at, icns.size());
  EXPECT_TRUE(expected.empty());
}

TEST(AppIcon, TrayImageHasItsShapesInPlace) {
  auto px = draw_app_icon(32);
  // 32 × 32 pixels × 4 bytes = 4096.
  ASSERT_EQ(px.size(), 4096u);
  // Returns the RGBA of pixel (x, y) in top-down, row-major order.
  auto at = [&](int x, int y) {
    const auto* p = &px[(y * 32 + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // Accepts an orange band rather than a single colour: full red, green of at least 170, blue of
  // at least 85, and fully opaque.
  auto orange = [](std::array<int, 4> c) { return c[0] == 255 && c[1] >= 170 && c[2] >= 85 && c[3] == 255; };
  auto navy = std::array<int, 4>{28, 31, 48, 255};
  EXPECT_EQ(at(0, 0)[3], 0);    // outside the rounded corner
  EXPECT_EQ(at(31, 31)[3], 0);
  EXPECT_EQ(at(16, 0), navy);   // top edge, between the corners
  EXPECT_EQ(at(2, 16), navy);
  EXPECT_TRUE(orange(at(16, 11)) || at(16, 11)[0] > 150) << "top of the half-disc";
  EXPECT_TRUE(orange(at(16, 15)));
  EXPECT_TRUE(orange(at(8, 19)));   // the flat side's row, near its left end
  EXPECT_EQ(at(16, 10), navy);      // above the half-disc
  EXPECT_EQ(at(16, 20), navy);      // the dark row between disc and bar
  EXPECT_TRUE(orange(at(16, 22)));  // the bar
  EXPECT_TRUE(orange(at(6, 22)));
  EXPECT_EQ(at(3, 22), navy);       // beyond the bar's ends
  EXPECT_EQ(at(28, 22), navy);
  // Soft upper and lower edges: rows 21 and 23 lie between navy and orange.
  for (int y : {21, 23}) {
    auto c = at(16, y);
    EXPECT_GT(c[0], navy[0]) << y;
    EXPECT_LT(c[0], 255) << y;
  }
  EXPECT_EQ(at(16, 24), navy);
}

}  // namespace
}  // namespace zarn::desktop
