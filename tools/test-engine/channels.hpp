#pragma once
// The test engine's pretend channels: streams started from tickets, whose
// statistics move over time so that a stream goes from joining to live and
// uploads at roughly its cap.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zarn::test_engine {

struct Channel {
  std::string stream;
  std::string url;
  std::optional<std::string> name;
  std::optional<std::uint64_t> cap_bps;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point last_sample;
  double bytes_up = 0;
  bool queued_start = false;   // ticket asks to wait in line first
  bool goes_offline = false;   // ticket asks for an offline source
};

class Channels {
 public:
  explicit Channels(std::uint16_t http_port) : http_port_(http_port) {}

  // A ticket beginning "zarn1" starts (or finds) its stream.
  std::optional<Channel*> play(const std::string& ticket, std::optional<std::uint64_t> cap);
  Channel* find(const std::string& stream);
  bool remove(const std::string& stream);
  nlohmann::json list() const;
  nlohmann::json stats(Channel& c);

 private:
  std::uint16_t http_port_;
  std::map<std::string, Channel> streams_;
};

}  // namespace zarn::test_engine
