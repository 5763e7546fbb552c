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
const context = {
  crypto: { getRandomValues: (array) => array.fill(1) },
  chrome: { webview: { postMessage: (m) => sent.push(JSON.parse(JSON.stringify(m))) } },
};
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
  // The document's name, from the random numbers it drew.
  const std::string doc = "00000001000000010000000100000001";
  // Answered out of order; an unknown number settles nothing.
  auto answer = [&](std::uint64_t id, bool ok, const nlohmann::ordered_json& value) {
    program += "  vm.runInContext(" + nlohmann::json(webview2::answer_script(doc, id, ok, value)).dump() + ", context);\n";
  };
  answer(2, false, "refused");
  answer(9, true, 1);
  answer(1, true, {{"state", "live"}});
  answer(3, true, nullptr);
  program += R"js(
  const results = [await first, await second, await third];
  console.log(JSON.stringify({ sent, results, answerWritable: Object.getOwnPropertyDescriptor(context, "__zarnAnswer").writable }));
})();
)js";
  const std::string out = run_node(program, sandbox.path());
  const auto got = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(got.is_discarded()) << out;
  EXPECT_EQ(got["sent"], nlohmann::json::parse(R"([
    {"doc":"00000001000000010000000100000001","id":1,"cmd":"snapshot","args":{"a":1}},
    {"doc":"00000001000000010000000100000001","id":2,"cmd":"play","args":{}},
    {"doc":"00000001000000010000000100000001","id":3,"cmd":"plugin:clipboard|write_text","args":{"text":"x"}}])"));
  EXPECT_EQ(got["results"], nlohmann::json::parse(R"([{"ok":{"state":"live"}},{"error":"refused"},{"ok":null}])"));
  EXPECT_EQ(got["answerWritable"], false);
  // Each sent call decodes on the native side as the bridge's message.
  for (const auto& m : got["sent"]) {
    auto call = webview2::decode_call(m.dump());
    ASSERT_TRUE(call) << m;
    EXPECT_EQ(call->message["cmd"], m["cmd"]);
  }
}

// A reload gives a new document whose calls are numbered from 1 again; an
// answer to the document before it, run in the new one, settles nothing
// there, and the new document's own answer settles its call.
TEST(WebView2Bridge, AnAnswerToTheDocumentBeforeAReloadSettlesNothingInTheNextOne) {
  zarn::testing::Sandbox sandbox;
  std::string program = R"js(
const vm = require("vm");
const documents = [];
// Each document draws other random numbers, the same in every run.
const load = () => {
  const sent = [];
  const draw = documents.length + 1;
  const crypto = { getRandomValues: (array) => array.fill(draw) };
  const context = { crypto, chrome: { webview: { postMessage: (m) => sent.push(JSON.stringify(m)) } } };
  context.window = context;
  vm.createContext(context);
  for (const script of SCRIPTS) vm.runInContext(script, context);
  documents.push({ context, sent });
  return documents.length - 1;
};
const settled = [];
const before = load();
documents[before].context.bridge.invoke("snapshot").then((v) => settled.push("before " + v));
const after = load();
documents[after].context.bridge.invoke("snapshot").then((v) => settled.push("after " + v));
console.log(JSON.stringify(documents.map((d) => d.sent)));
)js";
  nlohmann::json scripts = bridge_scripts();
  program.replace(program.find("SCRIPTS"), 7, scripts.dump());
  const std::string out = run_node(program, sandbox.path());
  const auto sent = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(sent.is_array() && sent.size() == 2 && sent[0].size() == 1 && sent[1].size() == 1) << out;

  // The answers as the native side writes them for each call, both run in
  // the document after the reload (the same program again), the old one
  // first.
  std::string answers = program.substr(0, program.rfind("console.log"));
  for (const auto& [document, value] : {std::pair{0, "old"}, std::pair{1, "new"}}) {
    auto call = webview2::decode_call(sent[document][0].get<std::string>());
    ASSERT_TRUE(call) << sent[document][0];
    answers += "vm.runInContext(" + nlohmann::json(webview2::answer_script(call->document, call->id, true, value)).dump() +
               ", documents[after].context);\n";
  }
  answers += "setTimeout(() => console.log(JSON.stringify(settled)));\n";
  EXPECT_EQ(run_node(answers, sandbox.path()), "[\"after new\"]\n");
}

}  // namespace
}  // namespace zarn::desktop
