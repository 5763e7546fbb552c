#pragma once
// The page's fourteen commands, the disclosure marker and the quit task.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "desktop/app.hpp"
#include "shell/state.hpp"

namespace zarn::shell {

// "seen-disclosure" in the diagnostics folder.
std::filesystem::path disclosure_marker_path();
// Anything at the marker's path; nothing is created.
bool disclosure_seen();
// Creates the folder and writes "1"; the file error's own text on failure.
tl::expected<void, std::string> accept_disclosure();
// Creates the diagnostics folder and opens it in the file explorer.
tl::expected<void, std::string> open_diagnostics();

// Quitting: marks the quit as begun at once (second launches are no longer
// taken), then on the runtime shuts the engine down (within its shutdown
// limit) and exits with code 0.
void quit(desktop::App& app, ShellState& state);
// Engine::shutdown on the registered engine, outcome ignored.
asio::awaitable<void> shutdown_engine(ShellState& state);

// ---- the bridge's own argument decoding ----

// A required JSON string under `key`.
tl::expected<std::string, std::string> text_argument(const desktop::Invocation& call, const char* key);
// "limit": absent or null, or a JSON integer 0..2^64-1 without fraction or
// exponent; a number past 2^64-1, however written, gives 2^64-1.
tl::expected<std::optional<std::uint64_t>, std::string> limit_argument(const desktop::Invocation& call);
// The bridge's text for a registered state that is missing.
std::string missing_state_text(const std::string& command, const char* state);

inline constexpr const char* limit_range_text = "Enter a limit from 0.5 to 1000 Mbit/s.";

}  // namespace zarn::shell
