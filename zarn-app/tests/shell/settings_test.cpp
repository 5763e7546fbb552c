/*
 * Tests the settings file. load_sharing_limit reads sharing_limit_bps from strict JSON of at most
 * 64 KiB, and save_settings writes a fixed three-line form to settings.json.tmp, then renames it
 * over settings.json. The tests write raw bytes and load them, and compare saved files byte for
 * byte. They also check what a failed save leaves behind: the old file unchanged and, where the
 * write got that far, the new content in the temporary file.
 */
#include <fstream>
#include <iterator>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "shell/settings.hpp"
#include "support/sandbox.hpp"

namespace {

using zarn::shell::load_sharing_limit;
using zarn::shell::save_settings;
using zarn::shell::Settings;

void write(const std::filesystem::path& p, const std::string& bytes) {
  // Binary mode writes every byte unchanged, including \r\n, a BOM and non-UTF-8 bytes.
  std::ofstream(p, std::ios::binary) << bytes;
}
// `json` followed by blanks up to `size` bytes.
std::string padded(std::string json, std::size_t size) {
  // Pads with blanks up to `size`; both uses ask for more bytes than the JSON holds.
  json.resize(size, ' ');
  return json;
}
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SettingsFile, WhatLoadsFromWhichContent) {
  // The limit loads only if it lies from 500000 to 1000000000 inclusive; 499999, 1000000001 and 0
  // give nothing.
  struct Case {
    std::string content;
    std::optional<std::uint64_t> limit;
  };
  const std::optional<std::uint64_t> none;
  // The number must be plain decimal, with no fraction, exponent, sign, leading zero or quotes;
  // 18446744073709551616 (2^64) is refused. The text must be strict UTF-8 JSON without a BOM,
  // comments or trailing commas, with only JSON whitespace around it; a form feed is not. The key
  // counts once, at the top level, and a duplicate fails even when one copy is null. A top-level
  // array of exactly one valid number also counts, and 200 levels of nesting are refused.
  const Case cases[] = {
      {"{\"sharing_limit_bps\": 500000}", 500000},
      {"{\"sharing_limit_bps\": 1000000000}", 1000000000},
      {"{\"sharing_limit_bps\": 499999}", none},
      {"{\"sharing_limit_bps\": 1000000001}", none},
      {"{\"sharing_limit_bps\": 0}", none},
      {"{\"sharing_limit_bps\": null}", none},
      {"{\n  \"sharing_limit_bps\": 2500000\n}\n", 2500000},
      {"{\n  \"sharing_limit_bps\": 2500000\n}\r\n", 2500000},
      {" \t\r\n{\"sharing_limit_bps\":2500000} \t", 2500000},
      {"{\"sharing_limit_bps\": 2500000}x", none},
      {"{\"sharing_limit_bps\": 2500000}{}", none},
      {"{\"sharing_limit_bps\": 2500000}\f", none},
      {"\xEF\xBB\xBF{\"sharing_limit_bps\": 2500000}", none},
      {"{\"sharing_limit_bps\": 2.5e6}", none},
      {"{\"sharing_limit_bps\": 2500000.0}", none},
      {"{\"sharing_limit_bps\": 25E5}", none},
      {"{\"sharing_limit_bps\": -2500000}", none},
      {"{\"sharing_limit_bps\": -0}", none},
      {"{\"sharing_limit_bps\": \"2500000\"}", none},
      {"{\"sharing_limit_bps\": true}", none},
      {"{\"sharing_limit_bps\": [2500000]}", none},
      {"{\"sharing_limit_bps\": 18446744073709551616}", none},
      {"{\"sharing_limit_bps\": 02500000}", none},
      {"{\"sharing_limit_bps\": 2500000, \"sharing_limit_bps\": 2500000}", none},
      {"{\"sharing_limit_bps\": null, \"sharing_limit_bps\": 2500000}", none},
      {"{\"a\": {\"sharing_limit_bps\": 1, \"b\": [1, {}]}, \"sharing_limit_bps\": 2500000, \"c\": [[]]}", 2500000},
      {"{\"a\": {\"sharing_limit_bps\": 2500000}}", none},  // only the top level counts
      {"{\"other\": \"x\"}", none},
      {"{}", none},
      {"[2500000]", 2500000},
      {"[]", none},
      {"[2500000, 2500000]", none},
      {"[null]", none},
      {"[[2500000]]", none},
      {"2500000", none},
      {"\"2500000\"", none},
      {"null", none},
      {"true", none},
      {"", none},
      {"{\"sharing_limit_bps\": 2500000,}", none},
      {"{\"sharing_limit_bps\": 2500000", none},
      {"{'sharing_limit_bps': 2500000}", none},
      {"{\"sharing_limit_bps\": 2500000} // note", none},
      {"{\"x\": \"\xFF\", \"sharing_limit_bps\": 2500000}", none},  // not UTF-8
      {std::string(200, '[') + std::string(200, ']'), none},
      // Up to 64 KiB is read; a larger file is not, whatever it holds.
      {padded("{\"sharing_limit_bps\": 2500000}", 64 * 1024), 2500000},
      {padded("{\"sharing_limit_bps\": 2500000}", 64 * 1024 + 1), none},
  };
  zarn::testing::Sandbox dir{"shell"};
  const auto path = dir.path() / "settings.json";
  // The same path is overwritten for each case.
  for (const auto& c : cases) {
    write(path, c.content);
    EXPECT_EQ(load_sharing_limit(path), c.limit) << c.content;
  }
  EXPECT_EQ(load_sharing_limit(dir.path() / "missing.json"), none);
  // A missing file and a folder both load as no limit.
  EXPECT_EQ(load_sharing_limit(dir.path()), none);  // a folder
}

TEST(SettingsFile, SavesTheThreeLineFormAndLoadsItBack) {
  zarn::testing::Sandbox dir{"shell"};
  // The two folders do not exist yet, and the save creates them.
  const auto path = dir.path() / "data" / "more" / "settings.json";  // folders missing
  ASSERT_TRUE(save_settings(Settings{2500000}, path));
  // 34 bytes: "{", a newline, two blanks, the quoted 17-letter key, a colon and a blank, seven
  // digits, a newline and "}", with no final newline.
  EXPECT_EQ(read(path), "{\n  \"sharing_limit_bps\": 2500000\n}");
  EXPECT_EQ(read(path).size(), 34u);
  EXPECT_EQ(load_sharing_limit(path), 2500000u);
  // The temporary file was renamed away, not left behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "more" / "settings.json.tmp"));

  ASSERT_TRUE(save_settings(Settings{}, path));
  EXPECT_EQ(read(path), "{\n  \"sharing_limit_bps\": null\n}");
  // With "null" in place of the seven digits, the file is 3 bytes shorter: 31.
  EXPECT_EQ(read(path).size(), 31u);
  EXPECT_EQ(load_sharing_limit(path), std::nullopt);

  // The save does not check the range, so 2^64-1 is written as is, although a load would refuse
  // it.
  ASSERT_TRUE(save_settings(Settings{18446744073709551615u}, path));  // not checked here
  EXPECT_EQ(read(path), "{\n  \"sharing_limit_bps\": 18446744073709551615\n}");
}

TEST(SettingsFile, AFailedRenameKeepsTheOldFileAndLeavesTheNewContentInTheTemporaryOne) {
  zarn::testing::Sandbox dir{"shell"};
  const auto path = dir.path() / "settings.json";
  ASSERT_TRUE(save_settings(Settings{2500000}, path));
  // A leftover temporary file is overwritten by the next save.
  write(dir.path() / "settings.json.tmp", "garbage that is longer than the settings");

  // A non-empty folder where the file should go: the rename cannot replace it.
  const auto blocked = dir.path() / "blocked" / "settings.json";
  // A non-empty folder named settings.json stands at the target, so the rename fails.
  std::filesystem::create_directories(blocked / "inside");
  write(blocked.parent_path() / "settings.json.tmp", "old tmp");
  auto r = save_settings(Settings{3000000}, blocked);
  ASSERT_FALSE(r);
  // The error message carries the system's error code as "(os error N)".
  EXPECT_NE(r.error().message().find("(os error "), std::string::npos) << r.error().message();
  EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
  // Nothing is retried or cleaned up: the temporary file holds what was to be saved.
  EXPECT_EQ(read(blocked.parent_path() / "settings.json.tmp"), "{\n  \"sharing_limit_bps\": 3000000\n}");

  ASSERT_TRUE(save_settings(Settings{4000000}, path));
  EXPECT_EQ(load_sharing_limit(path), 4000000u);
}

TEST(SettingsFile, AFailedWriteLeavesTheFileUntouched) {
  zarn::testing::Sandbox dir{"shell"};
  const auto path = dir.path() / "settings.json";
  ASSERT_TRUE(save_settings(Settings{2500000}, path));
  // The temporary file cannot be created: a folder stands in its place.
  std::filesystem::create_directories(dir.path() / "settings.json.tmp" / "x");
  auto r = save_settings(Settings{3000000}, path);
  ASSERT_FALSE(r);
  EXPECT_EQ(load_sharing_limit(path), 2500000u);
  // The folder cannot be created: a file stands in its place.
  write(dir.path() / "file", "x");
  // The parent path is a regular file, so the folder for the settings cannot be created.
  EXPECT_FALSE(save_settings(Settings{3000000}, dir.path() / "file" / "settings.json"));
}

#ifndef _WIN32
// The disk fills up: here the process may write no byte more to any file,
// so the temporary file's first write fails as it does on a full disk.
TEST(SettingsFile, ASaveThatCannotWriteKeepsTheOldFileAndLeavesTheTemporaryOne) {
  zarn::testing::Sandbox dir{"shell"};
  const auto path = dir.path() / "settings.json";
  ASSERT_TRUE(save_settings(Settings{2500000}, path));
  // fork keeps the file-size limit in the child only.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // A limit of 0 bytes lets the child create files but write no byte to them.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &none);
    auto r = save_settings(Settings{3000000}, path);
    ::_exit(!r && r.error().message().find("(os error ") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save failed with the system's error";
  // The temporary file was still created before its first write failed, and the old settings stay
  // loadable.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "settings.json.tmp"));
  EXPECT_EQ(load_sharing_limit(path), 2500000u);
}
#endif

}  // namespace
