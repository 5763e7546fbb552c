#include "engine/stats.hpp"

#include <cmath>
#include <limits>

namespace zarn::engine {

std::optional<std::uint64_t> stats_u64(const nlohmann::json& stats, const char* key) {
  if (!stats.is_object()) return std::nullopt;
  auto it = stats.find(key);
  if (it == stats.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::uint64_t StreamEntry::update_rate(const nlohmann::json& stats) { return update_rate(stats, Clock::now()); }

std::uint64_t StreamEntry::update_rate(const nlohmann::json& stats, Clock::time_point now) {
  const std::uint64_t bytes = stats_u64(stats, "bytes_up").value_or(0);
  std::uint64_t rate = 0;
  if (last_sample && now > last_sample->second) {
    const double delta = bytes >= last_sample->first ? static_cast<double>(bytes - last_sample->first) : 0.0;
    const auto elapsed = now - last_sample->second;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    const double seconds = static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1'000'000'000.0;
    const double value = (delta * 8.0 / seconds) * 0.3 + static_cast<double>(upload_bps) * 0.7;
    // Saturating conversion: NaN and negatives give 0, 2^64 and beyond the maximum.
    if (std::isnan(value) || value <= 0.0)
      rate = 0;
    else if (value >= 18446744073709551616.0)
      rate = std::numeric_limits<std::uint64_t>::max();
    else
      rate = static_cast<std::uint64_t>(value);
  }
  last_sample = std::make_pair(bytes, now);
  return rate;
}

StreamView stream_view(const std::string& stream, const StreamEntry& entry, const nlohmann::json& stats) {
  StreamView v;
  v.stream = stream;
  v.url = entry.url;
  v.name = entry.name;
  v.upload_bps = entry.upload_bps;
  v.queue_position = stats_u64(stats, "queue_position");
  v.queue_len = stats_u64(stats, "queue_len");

  const bool object = stats.is_object();
  auto text = [&](const char* key) -> std::string {
    if (!object) return {};
    auto it = stats.find(key);
    return it != stats.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const bool queued = object && stats.contains("queue_position") && !stats.at("queue_position").is_null();
  const auto source = text("source");
  const auto pieces = stats_u64(stats, "pieces");
  if (queued)
    v.phase = StreamPhase::Queued;
  else if (source == "Reconnecting")
    v.phase = StreamPhase::Reconnecting;
  else if (source == "Offline")
    v.phase = StreamPhase::Offline;
  else if (pieces && *pieces != 0)
    v.phase = StreamPhase::Live;
  else
    v.phase = StreamPhase::Joining;
  return v;
}

}  // namespace zarn::engine
