// The zip reader against archives made by Python's zipfile module.

#include "desktop/updater/zip.hpp"
#include "updates/https_fixture.hpp"

namespace zarn::testing {
namespace {

using desktop::updater::read_zip;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Zip, ReadsStoredAndDeflatedEntries) {
  Sandbox dir{"updates"};
  // Short data (fixed codes), long varied data (dynamic codes), long runs,
  // incompressible data (stored blocks), an empty file and a folder.
  write_file(dir.path() / "make.py", R"PY(
import os, random, sys, zipfile
os.chdir(sys.argv[1])
random.seed(7)
files = {
    'setup.exe': b'MZ' + bytes(range(256)) * 40 + b'the end',
    'notes.txt': ' '.join(random.choice(['alpha', 'beta', 'gamma', 'delta', 'zarn']) for _ in range(10000)).encode(),
    'zeros.bin': b'\0' * 100000,
    'noise.bin': random.randbytes(70000),
    'tiny.txt': b'hi',
    'empty.txt': b'',
}
for name, data in files.items():
    open(name, 'wb').write(data)
for method, level in ((zipfile.ZIP_STORED, None), (zipfile.ZIP_DEFLATED, 1), (zipfile.ZIP_DEFLATED, 9)):
    with zipfile.ZipFile('a-%d-%s.zip' % (method, level), 'w', compression=method, compresslevel=level) as z:
        z.writestr('folder/', b'')
        for name in files:
            z.write(name, 'folder/' + name)
)PY");
  // The script writes the source files and three archives named by method and level: stored (0,
  // None), then deflate (8) at level 1 and at level 9.
  sh("python3 " + quote(dir.path() / "make.py") + " " + quote(dir.path()));
  const char* names[] = {"setup.exe", "notes.txt", "zeros.bin", "noise.bin", "tiny.txt", "empty.txt"};
  for (const char* archive : {"a-0-None.zip", "a-8-1.zip", "a-8-9.zip"}) {
    // The bound is 10 << 20 = 10485760 bytes, far above what any archive unpacks to.
    auto entries = read_zip(bytes_of(read_file(dir.path() / archive)), 10 << 20);
    ASSERT_TRUE(entries) << archive << ": " << entries.error().message();
    // Each archive holds seven members, the "folder/" entry included, but six entries come back:
    // the folder entry is not among the results, and the rest keep the order they were written in.
    ASSERT_EQ(entries->size(), std::size(names)) << archive;
    for (std::size_t i = 0; i < std::size(names); ++i) {
      EXPECT_EQ((*entries)[i].name, std::string("folder/") + names[i]) << archive;
      // Contents are compared byte for byte with the files the script zipped.
      EXPECT_TRUE((*entries)[i].data == bytes_of(read_file(dir.path() / names[i]))) << archive << " " << names[i];
    }
  }
}

TEST(Zip, RefusesDamagedOrOversizedArchives) {
  Sandbox dir{"updates"};
  write_file(dir.path() / "make.py", R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', compression=zipfile.ZIP_DEFLATED) as z:
    z.writestr('setup.exe', b'MZ' + b'abc' * 20000)
)PY");
  sh("python3 " + quote(dir.path() / "make.py") + " " + quote(dir.path() / "a.zip"));
  const auto good = bytes_of(read_file(dir.path() / "a.zip"));
  // The unaltered archive reads within 1 MiB; each case below alters one thing.
  ASSERT_TRUE(read_zip(good, 1 << 20));

  auto corrupt = good;
  // A local header is 30 fixed bytes plus the 9-byte name "setup.exe", so the entry's data starts
  // at offset 39 and offsets 40 to 59 lie within it.
  for (std::size_t i = 40; i < 60; ++i) corrupt[i] ^= 0x5a;  // inside the compressed data
  // Drops the last 30 bytes: the 22-byte end record and the 8 bytes before it.
  auto truncated = std::vector<std::uint8_t>(good.begin(), good.end() - 30);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t max;
    const char* error;
  } cases[] = {
      {"not a zip", bytes_of(std::string(100, 'x')), 1 << 20, "no central directory"},
      {"too short", bytes_of("PK"), 1 << 20, "too short"},
      {"cut off", truncated, 1 << 20, "damaged"},
      {"corrupt data", corrupt, 1 << 20, "damaged"},
      {"over the bound", good, 1000, "unpacks to more than 1000 bytes"},
  };
  for (auto& c : cases) {
    auto r = read_zip(c.bytes, c.max);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.name << ": " << r.error().message();
  }
}

// Archives whose directory lies about an entry: each field patched in the
// central directory of a one-entry archive.
TEST(Zip, RefusesEntriesWhoseSizesLie) {
  Sandbox dir{"updates"};
  write_file(dir.path() / "make.py", R"PY(
import sys, zipfile
for name, method in (('deflated.zip', zipfile.ZIP_DEFLATED), ('stored.zip', zipfile.ZIP_STORED)):
    with zipfile.ZipFile(sys.argv[1] + '/' + name, 'w', compression=method) as z:
        z.writestr('setup.exe', b'MZ' + bytes(range(200)) * 50)
)PY");
  sh("python3 " + quote(dir.path() / "make.py") + " " + quote(dir.path()));
  const auto deflated = bytes_of(read_file(dir.path() / "deflated.zip"));
  const auto stored = bytes_of(read_file(dir.path() / "stored.zip"));
  // Little-endian 32-bit read; the top byte is widened to uint32 first so that shifting it by 24
  // cannot overflow an int.
  auto le32 = [](const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
  };
  // Adds `delta` to the central directory's compressed (20) or unpacked (24)
  // size of the first entry.
  auto patched = [&](std::vector<std::uint8_t> b, std::size_t field, std::int64_t delta) {
    // With no archive comment the end record is the last 22 bytes, and its offset 16 holds where
    // the central directory starts; `field` then picks a size in the first entry's header there.
    std::size_t dir_at = le32(b, b.size() - 22 + 16) + field;
    // The delta is added and the sum wrapped to 32 bits, so a negative delta shrinks the size.
    auto v = static_cast<std::uint32_t>(le32(b, dir_at) + delta);
    // Writes the patched value back in little-endian order.
    for (int i = 0; i < 4; ++i) b[dir_at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
  };
  // Both unpatched archives read, so each failure below comes from its patched field alone.
  ASSERT_TRUE(read_zip(deflated, 1 << 20));
  ASSERT_TRUE(read_zip(stored, 1 << 20));

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"deflated data cut short", patched(deflated, 20, -10), "bad compressed data"},
      {"unpacks to less than it claims", patched(deflated, 24, +1), "bad compressed data"},
      {"unpacks to more than it claims", patched(deflated, 24, -1), "bad compressed data"},
      {"bytes after the compressed data", patched(deflated, 20, +4), "bad compressed data"},
      {"compressed size past the end", patched(deflated, 20, +100000), "is cut short"},
      {"stored with two sizes", patched(stored, 24, +1), "inconsistent sizes"},
  };
  for (auto& c : cases) {
    auto r = read_zip(c.bytes, 1 << 20);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.name << ": " << r.error().message();
  }
}

}  // namespace
}  // namespace zarn::testing
