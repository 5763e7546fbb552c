/*
 * Stores the identity of the last launched engine as one line, "<pid> <start>", in the data
 * folder, writing through a temporary file. It reads that line back to find the process again. A
 * record that can't be read, doesn't parse or names no running process is deleted, and so is the
 * record for a process whose identity is unknown.
 */
#include "engine/remembered.hpp"

#include <charconv>
#include <system_error>

#include "zarn/control/folders.hpp"
#include "zarn/files.hpp"
#include "zarn/log.hpp"

namespace zarn::engine {

namespace {

constexpr std::size_t kMaxRecord = 256;

void forget() {
  std::error_code ec;
  std::filesystem::remove(engine_record_path(), ec);
}

}  // namespace

std::filesystem::path engine_record_path() { return control::data_dir() / "engine-process"; }

std::string engine_record_text(const ProcessIdentity& identity) {
  return std::to_string(identity.pid) + " " + identity.started + "\n";
}

std::optional<ProcessIdentity> parse_engine_record(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos || blank == 0) return std::nullopt;
  ProcessIdentity identity;
  // The number must use every byte before the blank: "12x 34" stops at "x" and is rejected, and a
  // pid too large for unsigned long fails with an error code.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + blank, identity.pid);
  if (ec != std::errc() || end != text.data() + blank) return std::nullopt;
  identity.started = std::string(text.substr(blank + 1));
  if (identity.started.empty()) return std::nullopt;
  // Only printable ASCII other than the space is accepted, so the start mark has no blank or line
  // end.
  for (const char c : identity.started)
    if (c <= ' ' || c > '~') return std::nullopt;
  return identity;
}

void remember_engine(const EngineProcess& process) {
  if (!process.identity()) return forget();
  const auto path = engine_record_path();
  auto temporary = path;
  temporary += ".tmp";
  if (auto written = files::replace_file(path, temporary, engine_record_text(*process.identity())); !written)
    log::warning(written.error().context("remembering the engine in " + path_text(path)).full_text());
}

std::optional<EngineProcess> find_remembered_engine() {
  const auto path = engine_record_path();
  if (!files::path_exists(path)) return std::nullopt;
  auto text = files::read_small_file(path, kMaxRecord);
  auto identity = text ? parse_engine_record(*text) : std::nullopt;
  auto found = identity ? find_process(*identity) : std::nullopt;
  if (!found) forget();
  return found;
}

}  // namespace zarn::engine
