#include "shell/settings.hpp"

#include "shell/files.hpp"
#include "shell/settings_reader.hpp"
#include "zarn/control/folders.hpp"

namespace zarn::shell {

namespace {

constexpr std::uint64_t min_limit = 500'000;
constexpr std::uint64_t max_limit = 1'000'000'000;

}  // namespace

std::filesystem::path settings_path() { return control::data_dir() / "settings.json"; }

std::optional<std::uint64_t> parse_sharing_limit(std::string_view bytes) {
  auto stored = read_stored_limit(bytes);
  if (!stored || !*stored) return std::nullopt;
  const std::uint64_t v = **stored;
  if (v < min_limit || v > max_limit) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> load_sharing_limit(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;  // missing, no access, a folder
  return parse_sharing_limit(*bytes);
}

std::string settings_text(const Settings& settings) {
  const std::string value = settings.sharing_limit_bps ? std::to_string(*settings.sharing_limit_bps) : "null";
  return "{\n  \"sharing_limit_bps\": " + value + "\n}";
}

Result<void> save_settings(const Settings& settings, const std::filesystem::path& path) {
  if (auto r = create_folders(path.parent_path()); !r) return r;
  auto temporary = path;
  temporary.replace_extension("json.tmp");
  // On the disk before the rename, so a crash never leaves an empty file.
  if (auto r = write_file(temporary, settings_text(settings), true); !r) return r;
  return replace_file(temporary, path);
}

}  // namespace zarn::shell
