// The built-in configuration, the embedded page files and the policy they
// are served with.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/files.hpp"
#include "desktop/config/app_config.hpp"

// Both accessors are declared at global scope to match global definitions.
const zarn::desktop::config::AssetTables& zarn_ui_assets();
const zarn::desktop::config::AssetTables& zarn_icon_assets();

namespace zarn::desktop::config {
namespace {

using zarn::testing::read_file;

// The hash as the openssl tool computes it, independently of the packer.
std::string openssl_hash(const std::string& path) {
  // tr strips carriage returns, so a checkout with CRLF line endings hashes the same as one with
  // LF. The binary digest is base64-encoded on one line (-A).
  const std::string cmd = "tr -d '\\r' < '" + path + "' | openssl dgst -sha256 -binary | openssl base64 -A";
  FILE* p = popen(cmd.c_str(), "r");
  // fgets reads at most 127 characters per call, and the loop appends each piece until end of
  // output.
  char buf[128] = {};
  std::string out;
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  // The digest is wrapped as a CSP source expression so it can be compared with the served policy
  // as it stands.
  return "'sha256-" + out + "'";
}

TEST(PagePolicy, IndexIsServedWithTheConfiguredPolicyAndTheHashOfAppJs) {
  AssetProvider assets(zarn_ui_assets(), app_config().csp);
  auto index = assets.get("/index.html");
  ASSERT_TRUE(index && *index);
  const std::string hash = openssl_hash(ZARN_SOURCE_DIR "/ui/app.js");
  // A SHA-256 digest is 32 bytes, which base64 turns into 44 characters. With the quote and
  // "sha256-" before it and the closing quote after, that gives 1 + 7 + 44 + 1 = 53.
  ASSERT_EQ(hash.size(), 53u);
  EXPECT_EQ((*index)->content_type, "text/html");
  EXPECT_EQ((*index)->csp, "default-src 'self'; style-src 'self'; connect-src ipc: http://ipc.localhost; "
                           "script-src 'self' " + hash);
  // The root is the page; scripts and styles carry no policy of their own.
  auto root = assets.get("/");
  ASSERT_TRUE(root && *root);
  // "/" serves the same bytes as "/index.html".
  EXPECT_EQ((*root)->bytes, (*index)->bytes);
  for (const char* path : {"/app.js", "/style.css"}) {
    auto a = assets.get(path);
    ASSERT_TRUE(a && *a) << path;
    EXPECT_FALSE((*a)->csp) << path;
  }
  EXPECT_EQ((*assets.get("/app.js"))->content_type, "text/javascript");
  EXPECT_EQ((*assets.get("/style.css"))->content_type, "text/css");
  // The lookup itself succeeds and holds an empty value: no file is not an error.
  auto missing = assets.get("/nothing.js");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST(PagePolicy, HashesJoinScriptSrcOnceAndStylesOnlyWhenThereAreAny) {
  // 'sha256-a' is listed twice but must appear only once in script-src.
  const std::string_view scripts[] = {"'sha256-a'", "'sha256-a'", "'sha256-b'"};
  const std::string_view styles[] = {"'sha256-s'"};
  struct Case {
    Csp in;
    std::span<const std::string_view> styles;
    std::string out;
  };
  // When script-src is absent it is added with 'self' and the hashes. When it exists, the hashes
  // follow its own sources. Style hashes join only an existing style-src.
  const Case cases[] = {
      {{{"default-src", {"'self'"}}}, {}, "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'"},
      {{{"script-src", {"'self'", "https://x"}}}, {}, "script-src 'self' https://x 'sha256-a' 'sha256-b'"},
      {{{"style-src", {"'self'"}}}, styles, "style-src 'self' 'sha256-s'; script-src 'self' 'sha256-a' 'sha256-b'"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(with_hashes(c.in, scripts, c.styles)), c.out);
}

TEST(Assets, EveryPackedFileDecompressesToItsSource) {
  struct Table {
    const AssetTables& tables;
    std::string dir;
  };
  const Table tables[] = {{zarn_ui_assets(), ZARN_SOURCE_DIR "/ui"}, {zarn_icon_assets(), ZARN_SOURCE_DIR "/zarn-app/icons"}};
  for (const auto& t : tables) {
    ASSERT_FALSE(t.tables.assets.empty());
    for (const auto& a : t.tables.assets) {
      auto bytes = unpack(a.packed);
      ASSERT_TRUE(bytes) << a.path;
      EXPECT_EQ(*bytes, read_file(t.dir + std::string(a.path))) << a.path;
      // The packed form may be at most 15 bytes larger than the file it unpacks to.
      EXPECT_LT(a.packed.size(), bytes->size() + 16) << a.path;
    }
  }
  const unsigned char garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Bytes that are not a packed asset make unpack fail rather than produce output.
  EXPECT_FALSE(unpack(garbage));
}

TEST(AppConfig, IdentityWindowAndPluginSections) {
  const AppConfig c = app_config();
  EXPECT_EQ(c.product_name, "Zarn");
  EXPECT_EQ(c.version, "0.1.5");
  EXPECT_EQ(c.identifier, "com.vantolquesmire.zarn");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "panel");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 320);
  EXPECT_EQ(w.height, 180);
  EXPECT_FALSE(w.visible || w.decorations || w.resizable);
  EXPECT_TRUE(w.always_on_top && w.skip_taskbar);

  EXPECT_EQ(c.plugins["deep-link"].dump(), R"({"desktop":{"schemes":["zarn"]}})");
  const auto& updater = c.plugins["updater"];
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  const std::string endpoint = updater["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/download/latest.json"));
  EXPECT_EQ(endpoint.find('{'), std::string::npos);
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(c.plugins.size(), 2u);
}

TEST(AppContext, BuildsWithOrWithoutTheWindowIcon) {
  auto with = build_app_context(zarn_ui_assets(), [] { return Result<Image>(Image{std::vector<std::uint8_t>(16, 255), 2, 2}); });
  ASSERT_TRUE(with.window_icon);
  EXPECT_EQ(with.window_icon->width, 2u);
  EXPECT_EQ(with.package.name, "Zarn");
  EXPECT_EQ(with.package.version.text(), "0.1.5");
  EXPECT_EQ(with.bridge_scripts.size(), 6u);

  ::testing::internal::CaptureStderr();
  auto without = build_app_context(zarn_ui_assets(), [] { return Result<Image>(fail("no such resource")); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(without.window_icon);
  EXPECT_NE(err.find(std::string(icon_warning) + "no such resource"), std::string::npos) << err;
}

}  // namespace
}  // namespace zarn::desktop::config
