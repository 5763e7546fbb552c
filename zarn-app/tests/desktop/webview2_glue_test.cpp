// The part of the WebView2 view that needs no WebView2: which requests are
// ours, the response each gets, and the page's numbered calls and their
// answers. Runs natively and under Wine.
#include <gtest/gtest.h>

#include "desktop/config/app_config.hpp"
#include "desktop/webview2_glue.hpp"

// The embedded UI asset tables. The page test builds an application context from them, so it
// checks the same assets the app serves.
const zarn::desktop::config::AssetTables& zarn_ui_assets();

namespace zarn::desktop::webview2 {
namespace {

TEST(WebView2Glue, OnlyTheAppOriginIsServedAndItsPathLosesQueryAndFragment) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  } cases[] = {
      {"http://app.localhost/index.html", "/index.html"},
      {"HTTP://App.LocalHost/app.js?v=1#top", "/app.js"},
      {"http://app.localhost", "/"},
      {"http://app.localhost/", "/"},
      {"http://app.localhost?x=1", "/"},
      {"http://app.localhost/a/b.css#x", "/a/b.css"},
      // Other origins, and look-alikes of ours.
      {"https://app.localhost/index.html", std::nullopt},
      {"http://app.localhost:8080/index.html", std::nullopt},
      {"http://app.localhost.example/index.html", std::nullopt},
      {"http://app.localhostx/", std::nullopt},
      {"http://user@app.localhost/", std::nullopt},
      {"http://ipc.localhost/", std::nullopt},
      {"app://localhost/index.html", std::nullopt},
      {"about:blank", std::nullopt},
      {"", std::nullopt},
  };
  // Each case checks both functions, so the two cannot drift apart on any of these inputs.
  for (const auto& c : cases) {
    EXPECT_EQ(own_path(c.uri), c.path) << c.uri;
    EXPECT_EQ(is_own_origin(c.uri), c.path.has_value()) << c.uri;
  }
}

// The page's Content-Security-Policy is sent as a second header after Content-Type, taken from the
// asset's csp value. Other assets carry only their Content-Type. An absent asset gives 404 with an
// empty body, and a failed lookup gives 500 with the error's text as the body.
TEST(WebView2Glue, ThePageIsServedWithItsPolicyAsAHeader) {
  const auto context = config::build_app_context(zarn_ui_assets(), {});
  const auto expected = context.assets.get("/index.html");
  ASSERT_TRUE(expected && *expected);

  // The path comes from own_path, so the test follows the same chain as a request: URI, then path,
  // then asset, then response.
  Response index = respond(context.assets.get(*own_path("http://app.localhost/index.html")));
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.reason, "OK");
  EXPECT_EQ(index.headers, "Content-Type: text/html\r\nContent-Security-Policy: " + *(*expected)->csp);
  EXPECT_EQ(index.body, (*expected)->bytes);
  // This shows that the body is the real page, which loads the script, and not just some non-empty
  // asset.
  EXPECT_NE(index.body.find("app.js"), std::string::npos);

  Response script = respond(context.assets.get("/app.js"));
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.headers, "Content-Type: text/javascript");

  Response missing = respond(context.assets.get("/nothing.js"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.reason, "Not Found");
  EXPECT_TRUE(missing.body.empty());

  // A lookup that failed with an error is a different case from an asset that is absent, and it
  // gives a different status.
  Response broken = respond(tl::unexpected(Error("an embedded file does not decompress")));
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, "an embedded file does not decompress");
}

// A call must have a string doc and a non-negative whole-number id. Both are taken out, and
// message keeps only what is left (cmd, args) for the bridge. A missing, negative, fractional or
// quoted id is rejected, as are a missing or numeric doc, non-object JSON, broken text and empty
// text.
TEST(WebView2Glue, ACallNeedsItsDocumentAndAWholeNumberIdAndKeepsTheRestForTheBridge) {
  auto call = decode_call(R"({"doc":"d1","id":7,"cmd":"snapshot","args":{"a":1}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->document, "d1");
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->message, nlohmann::json::parse(R"({"cmd":"snapshot","args":{"a":1}})"));

  for (const char* bad : {R"({"doc":"d1","cmd":"snapshot"})", R"({"doc":"d1","id":-1,"cmd":"x"})",
                          R"({"doc":"d1","id":1.5,"cmd":"x"})", R"({"doc":"d1","id":"1","cmd":"x"})",
                          R"({"id":1,"cmd":"x"})", R"({"doc":7,"id":1,"cmd":"x"})", R"([1,2])", R"("text")", "{", ""})
    EXPECT_FALSE(decode_call(bad)) << bad;
}

// Each answer script first checks that window.__zarnAnswer exists, so it does nothing in a page
// without the bridge. Its payload is either ok with a value or not ok with an error. In the last
// case the document name is JSON-quoted, so its quotes cannot close the string. The stray 0xFF
// byte becomes U+FFFD (EF BF BD) instead of making the call fail.
TEST(WebView2Glue, AnswersSettleTheirCallByDocumentAndId) {
  EXPECT_EQ(answer_script("d1", 3, true, {{"state", "live"}}),
            R"(window.__zarnAnswer && window.__zarnAnswer("d1",3,{"ok":true,"value":{"state":"live"}});)");
  EXPECT_EQ(answer_script("d1", 4, false, "no such command"),
            R"(window.__zarnAnswer && window.__zarnAnswer("d1",4,{"ok":false,"error":"no such command"});)");
  // Text that is not UTF-8 still makes a script; a name is quoted as text.
  EXPECT_EQ(answer_script("d\");x(\"", 5, true, std::string("a\xff")),
            "window.__zarnAnswer && window.__zarnAnswer(\"d\\\");x(\\\"\",5,{\"ok\":true,\"value\":\"a\xEF\xBF\xBD\"});");
}

}  // namespace
}  // namespace zarn::desktop::webview2
