/*
 * Tests two things. The first is update_rate, which turns successive cumulative "bytes_up" counts
 * into a smoothed upload rate. The second is stream_view, which derives a row's phase and queue
 * place from decoded stats. Each update_rate case runs its steps in order through one StreamEntry,
 * so every step depends on the rate and sample that the step before left behind. The stream_view
 * cases share a single entry, whose url, name and rate must come through unchanged.
 */
#include "engine/stats.hpp"

#include <gtest/gtest.h>

using namespace zarn::engine;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(UpdateRate, SmoothsOverSuccessivePolls) {
  // Each step: stats, time since the start, expected rate.
  struct Step {
    json stats;
    Clock::duration at;
    std::uint64_t rate;
  };
  const Clock::time_point t0{seconds(1000)};
  // The expected values fit a rate in bits per second, with 0.3 of the new rate plus 0.7 of the
  // old. For example, 1,250,000 bytes in 1 s is 10,000,000 bit/s, and 0.3 of that is 3,000,000.
  // The next step then has a delta of 0, giving 0.7 × 3,000,000 = 2,100,000.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"first sample rates 0, then 10 Mbit/s smoothed, then decay",
       {{{{"bytes_up", 1'000'000}, {"pieces", 3}}, seconds(0), 0},
        {{{"bytes_up", 2'250'000}}, seconds(1), 3'000'000},
        {{{"bytes_up", 2'250'000}}, seconds(2), 2'100'000}}},
      {"a smaller count is a delta of 0",
       {{{{"bytes_up", 0}}, seconds(0), 0},
        {{{"bytes_up", 1'250'000}}, seconds(1), 3'000'000},
        {{{"bytes_up", 5}}, seconds(2), 2'100'000}}},
      {"a missing count is 0, so the next sees the whole count again",
       {{{{"bytes_up", 1'250'000}}, seconds(0), 0},
        {json::object(), seconds(1), 0},
        {{{"bytes_up", 1'250'000}}, seconds(2), 3'000'000}}},
      {"same instant: rate 0, and the smoothed value is lost",
       {{{{"bytes_up", 0}}, seconds(0), 0},
        {{{"bytes_up", 1'250'000}}, seconds(1), 3'000'000},
        {{{"bytes_up", 2'500'000}}, seconds(1), 0},
        {{{"bytes_up", 3'750'000}}, seconds(2), 3'000'000}}},
      {"fractions of a second count",
       {{{{"bytes_up", 0}}, seconds(0), 0}, {{{"bytes_up", 125'000}}, milliseconds(500), 600'000}}},
      {"odd shapes count as 0 bytes",
       {{json(nullptr), seconds(0), 0},
        {{{"bytes_up", -5}}, seconds(1), 0},
        {{{"bytes_up", 1.5}}, seconds(2), 0},
        {{{"bytes_up", "9"}}, seconds(3), 0},
        {json::array({1, 2}), seconds(4), 0}}},
      {"saturates at the largest value",
       {{{{"bytes_up", 0}}, seconds(0), 0},
        {{{"bytes_up", 18446744073709551615ull}}, std::chrono::nanoseconds(1), 18446744073709551615ull}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamEntry e;
    for (const auto& s : c.steps) {
      // Storing the result in upload_bps is what lets the next step smooth over it; without it
      // every step would start from 0.
      e.upload_bps = e.update_rate(StreamStats::decode(s.stats), t0 + s.at);
      EXPECT_EQ(e.upload_bps, s.rate) << s.stats.dump();
      // Each step records its sample time, even one whose rate is 0, so later deltas are measured
      // from it.
      ASSERT_TRUE(e.last_sample);
      EXPECT_EQ(e.last_sample->second, t0 + s.at);
    }
  }
}

TEST(StreamView, PhaseAndPlaceInLine) {
  // In the table, a numeric queue field makes the phase Queued even beside an Offline source.
  // Otherwise Offline and Reconnecting come from "source", and a positive integer pieces count
  // gives Live. Any other shape falls back to Joining.
  struct Case {
    json stats;
    StreamPhase phase;
    std::optional<std::uint64_t> position, len;
  } cases[] = {
      {{{"pieces", 3}}, StreamPhase::Live, {}, {}},
      {{{"source", "Offline"}, {"pieces", 10}}, StreamPhase::Offline, {}, {}},
      {{{"source", "Reconnecting"}, {"pieces", 10}}, StreamPhase::Reconnecting, {}, {}},
      {{{"queue_position", 2}, {"queue_len", 9}, {"source", "Offline"}}, StreamPhase::Queued, 2, 9},
      {{{"queue_position", "2"}, {"queue_len", 9}}, StreamPhase::Queued, {}, 9},
      {{{"queue_position", nullptr}, {"pieces", 1}}, StreamPhase::Live, {}, {}},
      {{{"source", "Live"}, {"pieces", 0}}, StreamPhase::Joining, {}, {}},
      {{{"source", "offline"}, {"pieces", -1}}, StreamPhase::Joining, {}, {}},
      {{{"pieces", 2.0}, {"queue_len", -1}}, StreamPhase::Joining, {}, {}},
      {json(nullptr), StreamPhase::Joining, {}, {}},
      {json("Live"), StreamPhase::Joining, {}, {}},
  };
  StreamEntry e{"http://u", "Name", std::nullopt, 42};
  for (const auto& c : cases) {
    auto v = stream_view("s1", e, StreamStats::decode(c.stats));
    EXPECT_EQ(v.phase, c.phase) << c.stats.dump();
    EXPECT_EQ(v.queue_position, c.position) << c.stats.dump();
    EXPECT_EQ(v.queue_len, c.len) << c.stats.dump();
    EXPECT_EQ(v.stream, "s1");
    EXPECT_EQ(v.url, "http://u");
    EXPECT_EQ(v.name, "Name");
    EXPECT_EQ(v.upload_bps, 42u);
  }
}
