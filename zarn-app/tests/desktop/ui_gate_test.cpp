// The UI thread's door: work that comes before the loop is held and
// delivered once it runs, work after teardown began is refused, and nothing
// accepted is lost or run twice, whichever thread hands it in.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "desktop/ui_gate.hpp"

namespace zarn::desktop {
namespace {

// A loop stand-in: what the gate forwards is queued, and runs on drain().
struct Loop {
  std::vector<UiGate::Work> queue;
  UiGate::Forward post() {
    return [this](UiGate::Work work) { queue.push_back(std::move(work)); };
  }
  void drain() {
    for (auto& work : queue) work();
    queue.clear();
  }
};

TEST(UiGate, WorkIsHeldUntilTheLoopRunsThenPassesThroughUntilTeardown) {
  struct Step {
    const char* what;  // "post:x", "open", "close", "close:x" (x is let through last)
    bool accepted = true;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string ran;  // what ran, in order
  };
  const std::vector<Case> cases = {
      {"held before the loop, in order", {{"post:a"}, {"post:b"}, {"open"}, {"post:c"}}, "abc"},
      {"refused after teardown began", {{"open"}, {"post:a"}, {"close:x"}, {"post:b", false}}, "ax"},
      {"teardown before the loop keeps what was accepted", {{"post:a"}, {"close:x"}, {"post:b", false}, {"open"}}, "ax"},
      {"only the first close lets its work through", {{"open"}, {"close:x"}, {"close:y"}, {"post:a", false}}, "x"},
      {"nothing runs without a loop", {{"post:a"}, {"close"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UiGate gate;
    Loop loop;
    std::string ran;
    auto record = [&ran](std::string text) { return [&ran, text] { ran += text; }; };
    for (const auto& step : c.steps) {
      const std::string what = step.what;
      if (what == "open") {
        gate.open(loop.post());
      } else if (what == "close") {
        gate.close();
      } else if (what.starts_with("close:")) {
        gate.close(record(what.substr(6)));
      } else {
        EXPECT_EQ(gate.post(record(what.substr(5))), step.accepted) << what;
      }
    }
    loop.drain();
    EXPECT_EQ(ran, c.ran);
  }
}

TEST(UiGate, EveryAcceptedPostRunsOnceBeforeTheLastWorkAndNoRefusedOneRuns) {
  UiGate gate;
  Loop loop;
  std::atomic<int> ran{0}, accepted{0};
  bool last_ran = false, ran_after_last = false;
  std::atomic<bool> go{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 2000; ++i) {
        if (gate.post([&] {
              if (last_ran) ran_after_last = true;
              ++ran;
            }))
          ++accepted;
      }
    });
  }
  go = true;
  gate.open(loop.post());  // the posters race the loop's start ...
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  gate.close([&] { last_ran = true; });  // ... and its end
  for (auto& p : posters) p.join();
  loop.drain();
  EXPECT_TRUE(last_ran);
  EXPECT_FALSE(ran_after_last);
  EXPECT_EQ(ran.load(), accepted.load());
  EXPECT_FALSE(gate.post([] {}));
}

}  // namespace
}  // namespace zarn::desktop
