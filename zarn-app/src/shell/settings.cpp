#include "shell/settings.hpp"

#include "shell/settings_reader.hpp"
#include "zarn/control/folders.hpp"
#include "zarn/files.hpp"

namespace zarn::shell {

namespace {

// A saved file is a few dozen bytes; anything much larger was not written by us.
constexpr std::size_t max_settings_bytes = 64 * 1024;

}  // namespace

std::filesystem::path settings_path() { return control::data_dir() / "settings.json"; }

std::optional<std::uint64_t> parse_sharing_limit(std::string_view bytes) {
  auto stored = read_stored_limit(bytes);
  if (!stored || !*stored) return std::nullopt;
  if (!sharing_limit_in_range(**stored)) return std::nullopt;
  return **stored;
}

std::optional<std::uint64_t> load_sharing_limit(const std::filesystem::path& path) {
  auto bytes = files::read_small_file(path, max_settings_bytes);
  if (!bytes) return std::nullopt;  // missing, no access, not a small regular file
  return parse_sharing_limit(*bytes);
}

std::string settings_text(const Settings& settings) {
  const std::string value = settings.sharing_limit_bps ? std::to_string(*settings.sharing_limit_bps) : "null";
  return "{\n  \"sharing_limit_bps\": " + value + "\n}";
}

Result<void> save_settings(const Settings& settings, const std::filesystem::path& path) {
  if (auto r = files::create_folders(path.parent_path()); !r) return r;
  auto temporary = path;
  temporary.replace_extension("json.tmp");
  // On the disk before the rename, so a crash never leaves an empty file. A
  // failed save is not retried and leaves its temporary file as it is: the
  // next load never reads it and the next save replaces it.
  return files::replace_file(path, temporary, settings_text(settings),
                             {.durable = true, .keep_temporary_on_failure = true});
}

}  // namespace zarn::shell
