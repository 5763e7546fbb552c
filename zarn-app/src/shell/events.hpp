#pragma once
// The events the shell sends to the page.

namespace zarn::shell::events {

// The engine's snapshot, after anything in it moved; sent by the engine
// itself, which includes no shell header and spells it out.
inline constexpr const char* state = "state";
// A ticket from a link waits to be taken (payload null).
inline constexpr const char* ticket = "ticket";
// A newer version was found (payload: its version).
inline constexpr const char* update = "update";
// The course of a check: "checking", then "current" or "failed".
inline constexpr const char* update_status = "update-status";

}  // namespace zarn::shell::events
