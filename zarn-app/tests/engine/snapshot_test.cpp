#include "engine/snapshot.hpp"

#include <gtest/gtest.h>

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
  // Each payload is the whole snapshot: a hidden page may skip to the last.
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
