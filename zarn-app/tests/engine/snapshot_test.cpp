#include "engine/snapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>

#include "desktop/held_events.hpp"
#include "support/fake_app.hpp"

using namespace zarn::engine;
using zarn::control::StopReason;
using zarn::testing::RecordingEmitter;

namespace {

StreamView row(std::string id, std::uint64_t bps = 0) {
  StreamView v;
  v.stream = std::move(id);
  v.url = "http://127.0.0.1:1/stream/" + v.stream;
  v.upload_bps = bps;
  return v;
}

struct SnapshotTest : ::testing::Test {
  RecordingEmitter app;
  SharedSnapshot snap{app};
  std::size_t emitted() { return app.payloads("state").size(); }
  nlohmann::ordered_json last() { return app.payloads("state").back(); }
};

const char* kIdle = "Stream stopped because no player was using it.";

}  // namespace

TEST_F(SnapshotTest, ChangesThatAlterNothingEmitNothing) {
  snap.set_starting();
  snap.clear_notice();
  snap.set_limit_notice(true);
  snap.set_streams({});
  EXPECT_EQ(emitted(), 0u);

  snap.set_failed("boom");
  snap.set_failed("boom");
  EXPECT_EQ(emitted(), 1u);
  snap.set_failed("other");
  EXPECT_EQ(emitted(), 2u);

  snap.set_ready();
  snap.set_streams({row("a", 5), row("b")});
  snap.set_streams({row("a", 5), row("b")});
  EXPECT_EQ(emitted(), 4u);
  snap.set_streams({row("a", 6), row("b")});  // only one rate moved
  EXPECT_EQ(emitted(), 5u);
  EXPECT_EQ(last()["streams"][0]["upload_bps"], 6);
  // Each payload is the whole snapshot: a hidden page may skip some.
  for (const auto& e : app.events()) EXPECT_TRUE(e.latest_only) << e.payload.dump();
}

TEST_F(SnapshotTest, StartingEmptiesRowsButKeepsNotice) {
  snap.set_ready();
  snap.set_streams({row("a")});
  snap.stream_stopped("zz", StopReason::Idle);
  snap.set_starting();
  auto s = snap.copy();
  EXPECT_EQ(s.daemon.state, Daemon::State::Starting);
  EXPECT_TRUE(s.streams.empty());
  EXPECT_EQ(s.notice, kIdle);
}

TEST_F(SnapshotTest, LimitNoticeRules) {
  snap.stream_stopped("x", StopReason::Failed);
  snap.set_limit_notice(true);
  EXPECT_EQ(snap.copy().notice, "The stream stopped unexpectedly.");
  snap.set_limit_notice(false);
  EXPECT_EQ(snap.copy().notice, kLimitNotice);
  snap.set_limit_notice(true);
  EXPECT_EQ(snap.copy().notice, std::nullopt);
}

TEST_F(SnapshotTest, StopReasonsRemoveRowsAndSetNotices) {
  struct Case {
    StopReason reason;
    std::optional<std::string> notice;
  } cases[] = {
      {StopReason::User, "before"},
      {StopReason::Shutdown, "before"},
      {StopReason::Idle, kIdle},
      {StopReason::UpdateRequired, "This version of Zarn is too old. Update it to watch."},
      {StopReason::UnknownStream, "This channel isn't live right now."},
      {StopReason::Failed, "The stream stopped unexpectedly."},
  };
  for (const auto& c : cases) {
    RecordingEmitter rec;
    SharedSnapshot s(rec);
    s.set_streams({row("a"), row("b"), row("a")});
    s.stream_stopped("zz", StopReason::Idle);
    // A notice other than a stop text, set through the limit change.
    s.set_limit_notice(false);
    s.stream_stopped("a", c.reason);
    auto got = s.copy();
    ASSERT_EQ(got.streams.size(), 1u);
    EXPECT_EQ(got.streams[0].stream, "b");
    EXPECT_EQ(got.notice, c.notice == "before" ? std::optional<std::string>(kLimitNotice) : c.notice);
  }
  // An id without a row still sets the notice and emits.
  snap.stream_stopped("ghost", StopReason::Failed);
  EXPECT_EQ(emitted(), 1u);
  EXPECT_EQ(last()["notice"], "The stream stopped unexpectedly.");
}

TEST_F(SnapshotTest, JsonForm) {
  EXPECT_EQ(PanelSnapshot{}.serialize().dump(), R"({"daemon":{"state":"Starting"},"streams":[],"notice":null})");

  PanelSnapshot s;
  s.daemon = {Daemon::State::Failed, "the background engine did not start"};
  EXPECT_EQ(s.serialize()["daemon"].dump(), R"({"state":"Failed","message":"the background engine did not start"})");

  s.daemon = {Daemon::State::Ready, {}};
  s.notice = "n";
  StreamView a = row("a", 18446744073709551615ull);
  a.phase = StreamPhase::Queued;
  a.queue_position = 2;
  a.queue_len = 7;
  StreamView b = row("b");
  b.name = "Chan";
  b.phase = StreamPhase::Live;
  s.streams = {a, b};
  EXPECT_EQ(s.serialize().dump(),
            R"({"daemon":{"state":"Ready"},"streams":[)"
            R"({"stream":"a","url":"http://127.0.0.1:1/stream/a","name":null,"phase":"Queued","queue_position":2,"queue_len":7,"upload_bps":18446744073709551615},)"
            R"({"stream":"b","url":"http://127.0.0.1:1/stream/b","name":"Chan","phase":"Live","queue_position":null,"queue_len":null,"upload_bps":0}],"notice":"n"})");
}

TEST_F(SnapshotTest, EmitFailureKeepsTheChange) {
  struct Failing : zarn::desktop::Emitter {
    int calls = 0;
    zarn::Result<void> emit(std::string_view, const nlohmann::ordered_json&) override {
      ++calls;
      return zarn::fail("no window");
    }
  } failing;
  SharedSnapshot s(failing);
  s.set_ready();
  EXPECT_EQ(failing.calls, 1);
  EXPECT_EQ(s.copy().daemon.state, Daemon::State::Ready);
}

TEST(SnapshotDeathTest, PoisonedLockIsFatalWithItsName) {
  struct Throwing : zarn::desktop::Emitter {
    zarn::Result<void> emit(std::string_view, const nlohmann::ordered_json&) override { throw std::runtime_error("x"); }
  };
  EXPECT_DEATH(
      {
        Throwing t;
        SharedSnapshot s(t);
        try {
          s.set_ready();
        } catch (...) {
        }
        s.copy();
      },
      "snapshot lock");
}

// What a hidden page is given when it is shown again, held by the desktop
// layer's own holder: everything it needs to end as if it had seen each
// change, since it keeps rows and their buttons from one payload to the next.
TEST(SnapshotHeld, AHiddenPageGetsEveryChangeOfTheListedStreams) {
  struct Window : zarn::desktop::Emitter {
    zarn::desktop::HeldEvents held;
    bool shown = true;
    std::string delivered;
    void add(const nlohmann::ordered_json& p) {
      std::string text = p["daemon"]["state"].get<std::string>() + "[";
      for (const auto& r : p["streams"]) {
        if (text.back() != '[') text += " ";
        text += r["stream"].get<std::string>();
        if (r["upload_bps"] != 0) text += "@" + r["upload_bps"].dump();
      }
      delivered += (delivered.empty() ? "" : " ") + text + "]";
    }
    zarn::Result<void> emit(std::string_view e, const nlohmann::ordered_json& p) override {
      if (held.pass(std::string(e), p, false, shown)) add(p);
      return {};
    }
    zarn::Result<void> emit_latest(std::string_view e, const nlohmann::ordered_json& p) override {
      if (held.pass(std::string(e), p, true, shown)) add(p);
      return {};
    }
  };
  using Change = std::function<void(SharedSnapshot&)>;
  auto streams = [](std::vector<StreamView> rows) { return [rows](SharedSnapshot& s) { s.set_streams(rows); }; };
  struct Case {
    const char* name;
    std::vector<Change> shown, hidden;
    std::string delivered;  // when shown again
  };
  const std::vector<Case> cases = {
      {"rates alone: the last payload",
       {[](SharedSnapshot& s) { s.set_ready(); }, streams({row("a"), row("b")})},
       {streams({row("a", 1), row("b")}), streams({row("a", 2), row("b")}), streams({row("a", 3), row("b")})},
       "Ready[a@3 b]"},
      {"the engine lost and back with the same stream: the empty list comes first",
       {[](SharedSnapshot& s) { s.set_ready(); }, streams({row("a")})},
       {[](SharedSnapshot& s) { s.set_starting(); }, [](SharedSnapshot& s) { s.set_failed("gone"); },
        [](SharedSnapshot& s) { s.set_starting(); }, [](SharedSnapshot& s) { s.set_ready(); },
        streams({row("a", 1)}), streams({row("a", 2)})},
       "Ready[] Ready[a@2]"},
      {"a stream that goes and comes back while others stay",
       {[](SharedSnapshot& s) { s.set_ready(); }, streams({row("a"), row("b")})},
       {[](SharedSnapshot& s) { s.stream_stopped("a", StopReason::Idle); }, streams({row("a"), row("b")}),
        streams({row("a", 1), row("b")})},
       "Ready[b] Ready[a@1 b]"},
      {"streams added one after the other arrive in turn",
       {[](SharedSnapshot& s) { s.set_ready(); }},
       {streams({row("b")}), streams({row("a"), row("b")}), streams({row("a"), row("b", 1)})},
       "Ready[b@1] Ready[a b@1]"},
  };
  for (const auto& c : cases) {
    Window window;
    SharedSnapshot snap(window);
    for (const auto& change : c.shown) change(snap);
    window.shown = false;
    window.delivered.clear();
    for (const auto& change : c.hidden) change(snap);
    EXPECT_EQ(window.delivered, "") << c.name;
    window.shown = true;
    for (const auto& [event, payload] : window.held.release()) window.add(payload);
    EXPECT_EQ(window.delivered, c.delivered) << c.name;
  }
}

namespace {

using Json = nlohmann::ordered_json;
// A row of the page: its stream, and whether it is the row the page had
// before the run (the same element, with the state of its buttons).
using PageRow = std::pair<std::string, bool>;

// The page's rows after `payloads`, by its rule: rows of streams no longer
// listed go, the others stay in place, newly listed ones are added below.
std::vector<PageRow> page_after(const std::vector<std::string>& before, const std::vector<Json>& payloads) {
  std::vector<PageRow> rows;
  for (const auto& id : before) rows.emplace_back(id, true);
  for (const auto& p : payloads) {
    std::vector<std::string> listed;
    for (const auto& s : p["streams"]) listed.push_back(s["stream"].get<std::string>());
    std::erase_if(rows, [&](const PageRow& r) { return std::ranges::find(listed, r.first) == listed.end(); });
    for (const auto& id : listed)
      if (std::ranges::find(rows, id, &PageRow::first) == rows.end()) rows.emplace_back(id, false);
  }
  return rows;
}

Json listing(const std::vector<std::string>& ids, int n) {
  Json streams = Json::array();
  for (const auto& id : ids) streams.push_back({{"stream", id}, {"upload_bps", n}});
  return {{"daemon", {{"state", "Ready"}}}, {"streams", streams}, {"notice", nullptr}};
}

// Holds `run` for a hidden page; what it is given when shown again. `most`:
// the most payloads held at any time; the run is cut short past `bound`.
std::vector<Json> held_for(const std::vector<Json>& run, std::size_t& most, std::size_t bound = 3) {
  zarn::desktop::HeldEvents::set_merge_rule("state", &fold_held_state);
  zarn::desktop::HeldEvents held;
  most = 0;
  std::vector<Json> out;
  for (const auto& p : run) {
    EXPECT_FALSE(held.pass("state", p, true, false));
    most = std::max(most, zarn::desktop::HeldEvents(held).release().size());
    if (most > bound) break;
  }
  for (auto& [event, payload] : held.release()) out.push_back(std::move(payload));
  return out;
}

}  // namespace

// Whatever the run of lists and the rows the page had, the few payloads held
// leave it with the same rows, in the same order, the same ones kept, and
// the last payload's content.
TEST(SnapshotHeld, AnyRunFoldsIntoAFewPayloadsThatEndThePageTheSame) {
  std::mt19937 random(26);
  const std::vector<std::string> names = {"a", "b", "c", "d"};
  auto some = [&] {
    std::vector<std::string> ids = names;
    std::ranges::shuffle(ids, random);
    ids.resize(random() % (names.size() + 1));
    return ids;
  };
  for (int trial = 0; trial < 3000; ++trial) {
    const auto before = some();
    std::vector<Json> run;
    const int length = 1 + static_cast<int>(random() % 10);
    for (int i = 0; i < length; ++i) run.push_back(listing(some(), i));
    std::size_t most = 0;
    const auto held = held_for(run, most);
    std::string text;
    for (const auto& p : run) text += p["streams"].dump() + " ";
    ASSERT_EQ(page_after(before, held), page_after(before, run)) << "before " << ::testing::PrintToString(before) << " run " << text;
    EXPECT_EQ(held.back(), run.back()) << text;
    EXPECT_LE(most, 3u) << text;
  }
}

// One stream's statistics present every other poll, for a day of polls.
TEST(SnapshotHeld, AListThatAlternatesForADayHoldsNoMoreThanTheBound) {
  std::vector<Json> run;
  for (int poll = 0; poll < 86'400; ++poll) run.push_back(poll % 2 ? listing({"a", "b"}, poll) : listing({"b"}, poll));
  std::size_t most = 0;
  const auto held = held_for(run, most);
  EXPECT_LE(most, 3u);
  EXPECT_EQ(held.size(), 2u);
  for (const auto& before : {std::vector<std::string>{}, {"a", "b"}, {"b", "a"}, {"c"}})
    EXPECT_EQ(page_after(before, held), page_after(before, run));
  EXPECT_EQ(page_after({"a", "b"}, held), (std::vector<PageRow>{{"b", true}, {"a", false}}));
}

// The runs whose held payloads the page's own test plays to a real page
// against every payload: these are the ones held here.
TEST(SnapshotHeld, HoldsWhatThePagesTestPlays) {
  std::ifstream file(ZARN_SOURCE_DIR "/ui/tests/held-runs.json");
  ASSERT_TRUE(file) << "the page's held runs";
  const auto runs = Json::parse(file);
  ASSERT_FALSE(runs.empty());
  for (const auto& run : runs) {
    const std::vector<Json> hidden = run["hidden"];
    std::vector<Json> expected;
    for (const auto& h : run["held"]) {
      Json p = hidden.at(h["of"].get<std::size_t>());
      if (h.contains("streams")) {
        Json listed = Json::array();
        for (const auto& id : h["streams"])
          for (const auto& s : p["streams"])
            if (s["stream"] == id) listed.push_back(s);
        p["streams"] = listed;
      }
      expected.push_back(p);
    }
    std::size_t most = 0;
    EXPECT_EQ(Json(held_for(hidden, most)), Json(expected)) << run["name"];
  }
}
