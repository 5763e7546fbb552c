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

using Json = nlohmann::ordered_json;
using Ids = std::vector<Json>;

Ids ids_of(const Json& snap) {
  Ids ids;
  auto streams = snap.find("streams");
  if (streams == snap.end() || !streams->is_array()) return ids;
  for (const auto& row : *streams) ids.push_back(row.is_object() && row.contains("stream") ? row["stream"] : Json());
  return ids;
}

bool listed(const Ids& ids, const Json& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// What the page does with a list: rows of streams no longer listed go, the
// others stay where they are, newly listed ones are added below in the
// list's order.
void show_list(Ids& rows, const Ids& list) {
  std::erase_if(rows, [&](const Json& id) { return !listed(list, id); });
  for (const auto& id : list)
    if (!listed(rows, id)) rows.push_back(id);
}

// `snap` with its streams listed in the order of `ids`.
Json listing(const Json& snap, const Ids& ids) {
  Json rows = Json::array();
  const Ids all = ids_of(snap);
  for (const auto& id : ids) rows.push_back(snap["streams"][std::find(all.begin(), all.end(), id) - all.begin()]);
  Json out = snap;
  out["streams"] = std::move(rows);
  return out;
}

}  // namespace

std::vector<nlohmann::ordered_json> fold_held_state(std::vector<nlohmann::ordered_json> held,
                                                    const nlohmann::ordered_json& newer) {
  if (held.empty()) return {newer};
  const Ids now = ids_of(newer);
  // The rows listed in every payload of the run, in the first one's order:
  // only these keep the row the page had before the run, with its buttons.
  // What is held always starts with a payload listing exactly these.
  Ids kept;
  for (const auto& id : ids_of(held.front()))
    if (listed(now, id)) kept.push_back(id);
  if (kept == now) return {newer};
  // The other rows were added during the run: they follow the kept ones in
  // the order the run leaves them on a page that had no rows.
  Ids order;
  for (const auto& p : held) show_list(order, ids_of(p));
  show_list(order, now);
  Ids appended = kept;
  show_list(appended, now);
  std::vector<nlohmann::ordered_json> out{listing(newer, kept)};
  if (order != appended) out.push_back(listing(newer, order));
  out.push_back(newer);
  return out;
}

SharedSnapshot::SharedSnapshot(desktop::Emitter& app) : app_(&app), value_("snapshot lock") {
  desktop::HeldEvents::set_merge_rule("state", &fold_held_state);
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
