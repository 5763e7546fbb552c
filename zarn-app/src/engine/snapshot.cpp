#include "engine/snapshot.hpp"

#include <algorithm>

#include "desktop/held_events.hpp"

namespace zarn::engine {

namespace {

const char* daemon_name(Daemon::State s) {
  switch (s) {
    case Daemon::State::Starting: return "Starting";
    case Daemon::State::Ready: return "Ready";
    case Daemon::State::Failed: return "Failed";
  }
  return "Starting";
}

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// The page keeps each row, with its buttons, while its stream stays listed,
// and adds new rows below the others: it must see every change of the listed
// streams, and may skip only the payloads that list the same ones. A payload
// without streams leaves the page no rows, so nothing before it matters.
desktop::Merge merge_held_state(const nlohmann::ordered_json& held, const nlohmann::ordered_json& newer) {
  static const nlohmann::ordered_json none = nlohmann::ordered_json::array();
  auto streams_of = [](const nlohmann::ordered_json& snap) -> const nlohmann::ordered_json& {
    auto it = snap.find("streams");
    return it != snap.end() && it->is_array() ? *it : none;
  };
  const auto& before = streams_of(held);
  const auto& after = streams_of(newer);
  if (after.empty()) return desktop::Merge::restart;
  auto same_stream = [](const nlohmann::ordered_json& a, const nlohmann::ordered_json& b) {
    return a.is_object() && b.is_object() && a.contains("stream") && b.contains("stream") && a["stream"] == b["stream"];
  };
  const bool same = std::equal(before.begin(), before.end(), after.begin(), after.end(), same_stream);
  return same ? desktop::Merge::replace : desktop::Merge::follow;
}

}  // namespace

SharedSnapshot::SharedSnapshot(desktop::Emitter& app) : app_(&app), value_("snapshot lock") {
  desktop::HeldEvents::set_merge_rule("state", &merge_held_state);
}

const char* phase_name(StreamPhase phase) {
  switch (phase) {
    case StreamPhase::Joining: return "Joining";
    case StreamPhase::Queued: return "Queued";
    case StreamPhase::Reconnecting: return "Reconnecting";
    case StreamPhase::Offline: return "Offline";
    case StreamPhase::Live: return "Live";
  }
  return "Joining";
}

nlohmann::ordered_json PanelSnapshot::serialize() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  nlohmann::ordered_json d = nlohmann::ordered_json::object();
  d["state"] = daemon_name(daemon.state);
  if (daemon.state == Daemon::State::Failed) d["message"] = daemon.message;
  out["daemon"] = std::move(d);
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& s : streams) {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    row["stream"] = s.stream;
    row["url"] = s.url;
    row["name"] = or_null(s.name);
    row["phase"] = phase_name(s.phase);
    row["queue_position"] = or_null(s.queue_position);
    row["queue_len"] = or_null(s.queue_len);
    row["upload_bps"] = s.upload_bps;
    rows.push_back(std::move(row));
  }
  out["streams"] = std::move(rows);
  out["notice"] = or_null(notice);
  return out;
}

std::optional<std::string> stop_notice(control::StopReason reason) {
  using control::StopReason;
  switch (reason) {
    case StopReason::Idle: return "Stream stopped because no player was using it.";
    case StopReason::UpdateRequired: return "This version of Zarn is too old. Update it to watch.";
    case StopReason::UnknownStream: return "This channel isn't live right now.";
    case StopReason::Failed: return "The stream stopped unexpectedly.";
    case StopReason::User:
    case StopReason::Shutdown: return std::nullopt;
  }
  return std::nullopt;
}

template <typename F>
void SharedSnapshot::change(F&& rule) {
  value_.with([&](PanelSnapshot& snap) {
    PanelSnapshot before = snap;
    rule(snap);
    if (snap == before) return;
    // A failed emit is dropped: the page catches up with the next change or
    // its next snapshot request. Each payload is the whole snapshot, so a
    // hidden page needs only the last of those that list the same streams.
    (void)app_->emit_latest("state", snap.serialize());
  });
}

void SharedSnapshot::set_starting() {
  change([](PanelSnapshot& s) {
    s.daemon = Daemon{Daemon::State::Starting, {}};
    s.streams.clear();
  });
}

void SharedSnapshot::set_failed(std::string message) {
  change([&](PanelSnapshot& s) { s.daemon = Daemon{Daemon::State::Failed, std::move(message)}; });
}

void SharedSnapshot::set_ready() {
  change([](PanelSnapshot& s) { s.daemon = Daemon{Daemon::State::Ready, {}}; });
}

void SharedSnapshot::clear_notice() {
  change([](PanelSnapshot& s) { s.notice.reset(); });
}

void SharedSnapshot::set_limit_notice(bool applied) {
  change([&](PanelSnapshot& s) {
    if (!applied)
      s.notice = kLimitNotice;
    else if (s.notice == kLimitNotice)
      s.notice.reset();
  });
}

void SharedSnapshot::stream_stopped(const std::string& stream, control::StopReason reason) {
  change([&](PanelSnapshot& s) {
    std::erase_if(s.streams, [&](const StreamView& v) { return v.stream == stream; });
    if (auto text = stop_notice(reason)) s.notice = std::move(*text);
  });
}

void SharedSnapshot::set_streams(std::vector<StreamView> streams) {
  change([&](PanelSnapshot& s) { s.streams = std::move(streams); });
}

}  // namespace zarn::engine
