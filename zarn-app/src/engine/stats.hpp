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

// What the panel reads of the statistics the engine sends (any JSON value),
// decoded here and nowhere else. A missing key, a null, a negative or
// fractional number, a value of another type, or statistics that are not an
// object all count as not given.
struct StreamStats {
  enum class Source { other, reconnecting, offline };

  std::uint64_t bytes_up = 0;  // 0 when not given
  // "queue_position" is there and not null, whatever its type.
  bool queued = false;
  std::optional<std::uint64_t> queue_position, queue_len;
  Source source = Source::other;  // "Reconnecting" and "Offline", exactly
  std::uint64_t pieces = 0;       // 0 when not given

  static StreamStats decode(const nlohmann::json& stats);
};

struct StreamEntry {
  std::string url;
  std::optional<std::string> name;
  std::optional<std::pair<std::uint64_t, Clock::time_point>> last_sample;
  std::uint64_t upload_bps = 0;

  // The new rate in bit/s; stores (bytes, now) as the sample in every case.
  std::uint64_t update_rate(const StreamStats& stats);
  std::uint64_t update_rate(const StreamStats& stats, Clock::time_point now);
};

// Ordered by stream id, byte-wise.
using StreamMap = std::map<std::string, StreamEntry>;

StreamView stream_view(const std::string& stream, const StreamEntry& entry, const StreamStats& stats);

}  // namespace zarn::engine
