#pragma once
// One running stream as the engine task knows it, and how a statistics
// reply becomes its smoothed upload rate and its panel row.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/snapshot.hpp"

namespace zarn::engine {

using Clock = std::chrono::steady_clock;

struct StreamEntry {
  std::string url;
  std::optional<std::string> name;
  std::optional<std::pair<std::uint64_t, Clock::time_point>> last_sample;
  std::uint64_t upload_bps = 0;

  // The new rate in bit/s; stores (bytes, now) as the sample in every case.
  std::uint64_t update_rate(const nlohmann::json& stats);
  std::uint64_t update_rate(const nlohmann::json& stats, Clock::time_point now);
};

// Ordered by stream id, byte-wise.
using StreamMap = std::map<std::string, StreamEntry>;

StreamView stream_view(const std::string& stream, const StreamEntry& entry, const nlohmann::json& stats);

// A key of `stats` read as an unsigned 64-bit integer; anything else
// (missing, null, negative, fractional, another type) counts as not given.
std::optional<std::uint64_t> stats_u64(const nlohmann::json& stats, const char* key);

}  // namespace zarn::engine
