#pragma once
// The engine this program launched last, remembered in the file
// "engine-process" of the data folder by its identity, so that a later run
// of Zarn recognises it: an engine still alive without its pipe is then
// waited for and, hung, ended as one launched by that run, never left running
// beside a second engine. The record counts only while a running process has
// that identity; one that names no such process is removed when found.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/launch.hpp"

namespace zarn::engine {

// Replaces the record with the identity of `process`; removes it when the
// identity is unknown. A failure is logged as a warning: the engine runs.
void remember_engine(const EngineProcess& process);

// The process the record names when it still runs; nothing otherwise.
std::optional<EngineProcess> find_remembered_engine();

// The record's file and its text: "<process id> <start>" and a line end.
std::filesystem::path engine_record_path();
std::string engine_record_text(const ProcessIdentity& identity);
std::optional<ProcessIdentity> parse_engine_record(std::string_view text);

}  // namespace zarn::engine
