// The bridge object over WebView2's channel, run by Node in a context that
// has chrome.webview instead of WebKit's message handler: calls go out
// numbered, and the native side's answer scripts settle them by number,
// whatever the order.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/bridge_scripts.hpp"
#include "desktop/webview2_glue.hpp"
#include "support/sandbox.hpp"

namespace zarn::desktop {
namespace {

std::string run_node(const std::string& program, const std::filesystem::path& dir) {
  const auto file = dir / "bridge.js";
  std::ofstream(file) << program;
  FILE* p = popen(("node '" + file.string() + "' 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(WebView2Bridge, CallsGoOutNumberedAndAnswersSettleThemByNumber) {
  zarn::testing::Sandbox sandbox;
  std::string program = R"js(
const vm = require("vm");
const sent = [];
const context = { chrome: { webview: { postMessage: (m) => sent.push(JSON.parse(JSON.stringify(m))) } } };
context.window = context;
vm.createContext(context);
)js";
  for (const auto& script : bridge_scripts()) program += "vm.runInContext(" + nlohmann::json(script).dump() + ", context);\n";
  program += R"js(
(async () => {
  const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e }));
  const first = outcome(context.bridge.invoke("snapshot", { a: 1 }));
  const second = outcome(context.bridge.invoke("play"));
  const third = outcome(context.bridge.clipboard.writeText("x"));
)js";
  // Answered out of order; an unknown number settles nothing.
  program += "  vm.runInContext(" + nlohmann::json(webview2::answer_script(2, false, "refused")).dump() + ", context);\n";
  program += "  vm.runInContext(" + nlohmann::json(webview2::answer_script(9, true, 1)).dump() + ", context);\n";
  program += "  vm.runInContext(" + nlohmann::json(webview2::answer_script(1, true, {{"state", "live"}})).dump() + ", context);\n";
  program += "  vm.runInContext(" + nlohmann::json(webview2::answer_script(3, true, nullptr)).dump() + ", context);\n";
  program += R"js(
  const results = [await first, await second, await third];
  console.log(JSON.stringify({ sent, results, answerWritable: Object.getOwnPropertyDescriptor(context, "__zarnAnswer").writable }));
})();
)js";
  const std::string out = run_node(program, sandbox.path());
  const auto got = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(got.is_discarded()) << out;
  EXPECT_EQ(got["sent"], nlohmann::json::parse(R"([
    {"id":1,"cmd":"snapshot","args":{"a":1}},
    {"id":2,"cmd":"play","args":{}},
    {"id":3,"cmd":"plugin:clipboard|write_text","args":{"text":"x"}}])"));
  EXPECT_EQ(got["results"], nlohmann::json::parse(R"([{"ok":{"state":"live"}},{"error":"refused"},{"ok":null}])"));
  EXPECT_EQ(got["answerWritable"], false);
  // Each sent call decodes on the native side as the bridge's message.
  for (const auto& m : got["sent"]) {
    auto call = webview2::decode_call(m.dump());
    ASSERT_TRUE(call) << m;
    EXPECT_EQ(call->message["cmd"], m["cmd"]);
  }
}

}  // namespace
}  // namespace zarn::desktop
