/*
 * Turns one engine statistics reply into a StreamStats, then uses it twice: update_rate smooths
 * the stream's upload rate from the change in bytes_up since the entry's last sample, and
 * stream_view builds the panel row from the entry and the decoded reply. The caller stores the
 * returned rate in upload_bps, which the next update_rate call weighs in.
 */
#include "engine/stats.hpp"

#include <cmath>
#include <limits>

namespace zarn::engine {

namespace {

// A key read as an unsigned 64-bit integer, when it is one.
std::optional<std::uint64_t> unsigned_at(const nlohmann::json& stats, const char* key) {
  auto it = stats.find(key);
  if (it == stats.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A negative signed integer counts as not given; fractional numbers fail both checks.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

StreamStats StreamStats::decode(const nlohmann::json& stats) {
  StreamStats out;
  if (!stats.is_object()) return out;
  out.bytes_up = unsigned_at(stats, "bytes_up").value_or(0);
  auto position = stats.find("queue_position");
  // Presence alone decides queued, so a non-numeric position still marks the stream queued while
  // queue_position stays empty.
  out.queued = position != stats.end() && !position->is_null();
  out.queue_position = unsigned_at(stats, "queue_position");
  out.queue_len = unsigned_at(stats, "queue_len");
  if (auto source = stats.find("source"); source != stats.end() && source->is_string()) {
    const auto& text = source->get_ref<const std::string&>();
    // The match is exact and case-sensitive; any other string leaves Source::other.
    if (text == "Reconnecting") out.source = Source::reconnecting;
    if (text == "Offline") out.source = Source::offline;
  }
  out.pieces = unsigned_at(stats, "pieces").value_or(0);
  return out;
}

std::uint64_t StreamEntry::update_rate(const StreamStats& stats) { return update_rate(stats, Clock::now()); }

std::uint64_t StreamEntry::update_rate(const StreamStats& stats, Clock::time_point now) {
  const std::uint64_t bytes = stats.bytes_up;
  std::uint64_t rate = 0;
  // The first sample, or a clock that has not advanced, gives rate 0 and avoids dividing by zero.
  if (last_sample && now > last_sample->second) {
    // A bytes_up lower than the last sample counts as no new bytes.
    const double delta = bytes >= last_sample->first ? static_cast<double>(bytes - last_sample->first) : 0.0;
    const auto elapsed = now - last_sample->second;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    const double seconds = static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1'000'000'000.0;
    // Smoothing weighs the new reading 0.3 and the old rate 0.7; 125000 bytes over 1 s is 1000000
    // bit/s, which from an old rate of 0 gives 300000.
    const double value = (delta * 8.0 / seconds) * 0.3 + static_cast<double>(upload_bps) * 0.7;
    // Saturating conversion: NaN and negatives give 0, 2^64 and beyond the maximum.
    if (std::isnan(value) || value <= 0.0)
      rate = 0;
    else if (value >= 18446744073709551616.0)
      rate = std::numeric_limits<std::uint64_t>::max();
    else
      rate = static_cast<std::uint64_t>(value);
  }
  // Stored even when no rate was computed, so the next call has a baseline.
  last_sample = std::make_pair(bytes, now);
  return rate;
}

StreamView stream_view(const std::string& stream, const StreamEntry& entry, const StreamStats& stats) {
  StreamView v;
  v.stream = stream;
  v.url = entry.url;
  v.name = entry.name;
  v.upload_bps = entry.upload_bps;
  v.queue_position = stats.queue_position;
  v.queue_len = stats.queue_len;
  // The first matching case wins: queued, then the source state, then pieces; Joining means no
  // pieces yet.
  if (stats.queued)
    v.phase = StreamPhase::Queued;
  else if (stats.source == StreamStats::Source::reconnecting)
    v.phase = StreamPhase::Reconnecting;
  else if (stats.source == StreamStats::Source::offline)
    v.phase = StreamPhase::Offline;
  else if (stats.pieces != 0)
    v.phase = StreamPhase::Live;
  else
    v.phase = StreamPhase::Joining;
  return v;
}

}  // namespace zarn::engine
