#pragma once
// Everything the panel shows of the engine. The engine task is its only
// writer; every change is compared with the value before it and, when
// anything moved, published to the page as "state" while the lock is still
// held, so events leave in the order of the changes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zarn/control/protocol.hpp"
#include "desktop/emitter.hpp"
#include "runtime/guarded.hpp"

namespace zarn::engine {

enum class StreamPhase { Joining, Queued, Reconnecting, Offline, Live };

struct Daemon {
  enum class State { Starting, Ready, Failed } state = State::Starting;
  std::string message;  // Failed only; empty otherwise
  friend bool operator==(const Daemon&, const Daemon&) = default;
};

struct StreamView {
  std::string stream, url;
  std::optional<std::string> name;
  StreamPhase phase = StreamPhase::Joining;
  std::optional<std::uint64_t> queue_position, queue_len;
  std::uint64_t upload_bps = 0;
  friend bool operator==(const StreamView&, const StreamView&) = default;
};

struct PanelSnapshot {
  Daemon daemon;
  std::vector<StreamView> streams;
  std::optional<std::string> notice;
  friend bool operator==(const PanelSnapshot&, const PanelSnapshot&) = default;

  // The page's form: keys in order, absent values as null.
  nlohmann::ordered_json serialize() const;
};

const char* phase_name(StreamPhase phase);

// The rule by which a hidden page's "state" payloads are held: the page
// keeps a row, with its buttons, while its stream stays listed and adds new
// rows below the others, so the payloads held before `newer` (what this rule
// gave before) and `newer` fold into at most three that end the page in the
// same document: the rows listed throughout (the page drops every other row
// it had), those rows in the order the run leaves them, then `newer`.
std::vector<nlohmann::ordered_json> fold_held_state(std::vector<nlohmann::ordered_json> held,
                                                    const nlohmann::ordered_json& newer);

inline constexpr const char* kLimitNotice =
    "Couldn't change the limit for a running stream. Stop it and watch again to apply it.";

// The notice a stop reason sets, or nothing (User, Shutdown).
std::optional<std::string> stop_notice(control::StopReason reason);

// The snapshot behind "snapshot lock" with its changes.
class SharedSnapshot {
 public:
  // Also tells the desktop layer which "state" payloads a hidden page may skip.
  explicit SharedSnapshot(desktop::Emitter& app);

  PanelSnapshot copy() { return value_.get(); }

  void set_starting();
  void set_failed(std::string message);
  void set_ready();
  void clear_notice();
  void set_limit_notice(bool applied);
  void stream_stopped(const std::string& stream, control::StopReason reason);
  void set_streams(std::vector<StreamView> streams);

 private:
  template <typename F>
  void change(F&& rule);

  desktop::Emitter* app_;
  runtime::Guarded<PanelSnapshot> value_;
};

}  // namespace zarn::engine
