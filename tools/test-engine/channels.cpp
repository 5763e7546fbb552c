/*
 * Keeps the test engine's pretend streams in a map keyed by an id derived from the ticket, so
 * playing the same ticket again returns the existing Channel. stats() derives everything from the
 * time since the stream started: an optional queue, a short join, then either a live upload at
 * about the cap or an offline source. Each stats call moves last_sample forward, so bytes grow by
 * the rate times the time between calls.
 */
#include "channels.hpp"

#include <cstdio>

namespace zarn::test_engine {

namespace {

// Stream ids follow from the ticket, so the same ticket finds its stream.
std::string stream_id(const std::string& ticket) {
  // A 64-bit hash that xors in each byte and then multiplies. It is printed as 16 zero-padded hex
  // digits, and buf holds those plus the terminator.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : ticket) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

constexpr double kDefaultRateBps = 4'000'000;

}  // namespace

std::optional<Channel*> Channels::play(const std::string& ticket, std::optional<std::uint64_t> cap) {
  // rfind at position 0 is a prefix test. Other tickets get nullopt.
  if (ticket.rfind("zarn1", 0) != 0) return std::nullopt;
  std::string id = stream_id(ticket);
  auto it = streams_.find(id);
  // A stream that already exists is returned unchanged, and the new cap is ignored.
  if (it != streams_.end()) return &it->second;
  Channel c;
  c.stream = id;
  c.url = "http://127.0.0.1:" + std::to_string(http_port_) + "/stream/" + id;
  c.name = "Test channel " + id.substr(0, 4);
  c.cap_bps = cap;
  c.started = c.last_sample = std::chrono::steady_clock::now();
  c.queued_start = ticket.find("queue") != std::string::npos;
  c.goes_offline = ticket.find("offline") != std::string::npos;
  return &streams_.emplace(id, std::move(c)).first->second;
}

Channel* Channels::find(const std::string& stream) {
  auto it = streams_.find(stream);
  return it == streams_.end() ? nullptr : &it->second;
}

bool Channels::remove(const std::string& stream) { return streams_.erase(stream) > 0; }

nlohmann::json Channels::list() const {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [id, c] : streams_) {
    out.push_back({{"stream", c.stream}, {"url", c.url}, {"name", c.name ? nlohmann::json(*c.name) : nullptr}});
  }
  return out;
}

nlohmann::json Channels::stats(Channel& c) {
  using namespace std::chrono;
  auto now = steady_clock::now();
  double age = duration<double>(now - c.started).count();
  double since = duration<double>(now - c.last_sample).count();
  c.last_sample = now;

  nlohmann::json s = {{"bytes_up", 0}, {"pieces", 0}, {"source", "Live"}, {"queue_position", nullptr},
                      {"queue_len", nullptr}, {"peers", 0}};
  double join_until = 1.0;
  // Example: a queued ticket at age 3 s reports position 2 of 5, and it joins at 7 s. Without the
  // queue, the stream is live after 1 s.
  if (c.queued_start) {
    // Waits in line for 6 s, moving up one place every 2 s.
    if (age < 6.0) {
      s["queue_position"] = 3 - static_cast<int>(age / 2.0);
      s["queue_len"] = 5;
      return s;
    }
    join_until = 7.0;
  }
  if (age < join_until) return s;
  // An offline source freezes pieces at (join_until + 2) * 10 and stops adding bytes.
  if (c.goes_offline && age > join_until + 2.0) {
    s["source"] = "Offline";
    s["pieces"] = static_cast<std::uint64_t>((join_until + 2.0) * 10);
    s["bytes_up"] = static_cast<std::uint64_t>(c.bytes_up);
    return s;
  }
  double rate = c.cap_bps ? static_cast<double>(*c.cap_bps) : kDefaultRateBps;
  // A little wobble so the rate looks alive, bounded by the cap.
  double wobble = 0.9 + 0.1 * ((static_cast<long long>(age * 10) % 7) / 6.0);
  // Bits per second divided by 8, times the seconds since the last sample. Example: 4,000,000 bps
  // at wobble 1.0 over 0.5 s adds 250,000 bytes.
  c.bytes_up += rate * wobble / 8.0 * since;
  s["bytes_up"] = static_cast<std::uint64_t>(c.bytes_up);
  s["pieces"] = static_cast<std::uint64_t>((age - join_until) * 10) + 1;
  s["peers"] = 3;
  return s;
}

}  // namespace zarn::test_engine
