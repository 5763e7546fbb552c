#pragma once
// The control protocol spoken with the engine over the control pipe: one JSON
// value per line in both directions. Requests are written by
// `encode_request`; every line the engine writes is read by
// `decode_server_msg`, which either gives a whole message or a one-line
// decoding error, never part of a message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "zarn/error.hpp"

namespace zarn::control {

// The protocol version this program speaks.
inline constexpr std::uint32_t kControlVersion = 1;

enum class ErrorCode { BadRequest, VersionMismatch, HelloRequired, BadTicket, UnknownStream, Engine };
enum class StopReason { User, Idle, UpdateRequired, UnknownStream, Shutdown, Failed };
enum class SourceState { Live, Reconnecting, Offline };

// The value's JSON name, e.g. "BadTicket".
std::string_view name(ErrorCode v);
std::string_view name(StopReason v);
std::string_view name(SourceState v);

// The engine's error code as a std::error_code, so an error value can carry
// it (zarn::Error::code()); its message is the code's name.
std::error_code make_error_code(ErrorCode v);

// ---- requests --------------------------------------------------------------

namespace client_msg {
struct Hello {
  std::uint32_t control_version = kControlVersion;
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Play {
  std::string ticket;
  std::optional<std::uint64_t> upload_cap_bps;
  friend bool operator==(const Play&, const Play&) = default;
};
struct SetUploadCap {
  std::string stream;
  std::optional<std::uint64_t> upload_cap_bps;
  friend bool operator==(const SetUploadCap&, const SetUploadCap&) = default;
};
struct Stop {
  std::string stream;
  friend bool operator==(const Stop&, const Stop&) = default;
};
struct List {
  friend bool operator==(const List&, const List&) = default;
};
struct Stats {
  std::string stream;
  friend bool operator==(const Stats&, const Stats&) = default;
};
struct Subscribe {
  friend bool operator==(const Subscribe&, const Subscribe&) = default;
};
struct Shutdown {
  friend bool operator==(const Shutdown&, const Shutdown&) = default;
};
}  // namespace client_msg

using ClientMsg = std::variant<client_msg::Hello, client_msg::Play, client_msg::SetUploadCap, client_msg::Stop,
                               client_msg::List, client_msg::Stats, client_msg::Subscribe, client_msg::Shutdown>;

struct Request {
  std::uint64_t id = 0;
  ClientMsg msg;
};

// ---- what the engine sends ------------------------------------------------

struct StreamInfo {
  std::string stream;
  std::string url;
  std::optional<std::string> name;
  friend bool operator==(const StreamInfo&, const StreamInfo&) = default;
};

namespace reply {
struct Hello {
  std::uint32_t control_version = 0;
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Playing {
  std::string stream;
  std::string url;
  std::optional<std::string> name;
  friend bool operator==(const Playing&, const Playing&) = default;
};
struct Streams {
  std::vector<StreamInfo> streams;
  friend bool operator==(const Streams&, const Streams&) = default;
};
struct Stats {
  nlohmann::json stats;  // any JSON value, null included
  friend bool operator==(const Stats&, const Stats&) = default;
};
struct Done {
  friend bool operator==(const Done&, const Done&) = default;
};
}  // namespace reply

using Reply = std::variant<reply::Hello, reply::Playing, reply::Streams, reply::Stats, reply::Done>;

namespace stream_event {
struct Queued {
  std::uint32_t position = 0;
  std::uint32_t queue_len = 0;
  friend bool operator==(const Queued&, const Queued&) = default;
};
struct Admitted {
  friend bool operator==(const Admitted&, const Admitted&) = default;
};
struct Source {
  SourceState state = SourceState::Live;
  friend bool operator==(const Source&, const Source&) = default;
};
struct UpdateRequired {
  std::uint32_t min_version = 0;
  friend bool operator==(const UpdateRequired&, const UpdateRequired&) = default;
};
struct UnknownStream {
  friend bool operator==(const UnknownStream&, const UnknownStream&) = default;
};
struct TrackerLost {
  friend bool operator==(const TrackerLost&, const TrackerLost&) = default;
};
}  // namespace stream_event

using StreamEvent = std::variant<stream_event::Queued, stream_event::Admitted, stream_event::Source,
                                 stream_event::UpdateRequired, stream_event::UnknownStream, stream_event::TrackerLost>;

namespace server_msg {
struct Ok {
  std::uint64_t id = 0;
  Reply result;
  friend bool operator==(const Ok&, const Ok&) = default;
};
struct Error {
  std::uint64_t id = 0;
  ErrorCode code = ErrorCode::Engine;
  std::string message;
  std::optional<std::uint32_t> control_version;
  friend bool operator==(const Error&, const Error&) = default;
};
struct Viewer {
  std::string stream;
  StreamEvent event;
  friend bool operator==(const Viewer&, const Viewer&) = default;
};
struct Stopped {
  std::string stream;
  StopReason reason = StopReason::Failed;
  std::optional<std::string> diag_path;
  friend bool operator==(const Stopped&, const Stopped&) = default;
};
}  // namespace server_msg

using ServerMsg = std::variant<server_msg::Ok, server_msg::Error, server_msg::Viewer, server_msg::Stopped>;

// ---- operations ------------------------------------------------------------

// The compact JSON of one request line, without its line feed. Never fails.
std::string encode_request(std::uint64_t id, const ClientMsg& msg);

// Reads one received line (without its line feed). The error's message is the
// decoding error's one line of text (kind invalid_data).
Result<ServerMsg> decode_server_msg(std::string_view line);

// Debug text forms, used only in diagnostics: `Ok { id: 7, result: Done }`.
std::string debug_text(const ServerMsg& msg);
std::string debug_text(const Reply& reply);
std::string debug_text(const StreamEvent& event);
std::string debug_text(const StreamInfo& info);
std::string debug_text(const ClientMsg& msg);

}  // namespace zarn::control

template <>
struct std::is_error_code_enum<zarn::control::ErrorCode> : std::true_type {};
