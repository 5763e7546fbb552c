/*
 * Linux helpers for desktop-entry files: they locate the XDG data and config folders, build Exec
 * values, read entry keys, edit a mimeapps.list text, and read, write and remove files. The
 * autostart and link-scheme code combine them: build the text, compare it with what read_file
 * gives, then write_file or remove_file.
 */
#include "desktop/facilities/desktop_entry.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "zarn/files.hpp"

namespace zarn::desktop::xdg {

namespace {

// HOME is used only when it is an absolute path; otherwise the password database entry for the
// real user id, again only when absolute.
Result<std::filesystem::path> home() {
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') return std::filesystem::path(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
    return std::filesystem::path(pw->pw_dir);
  }
  return fail("the home folder is unknown", ErrorKind::not_found);
}

// `fallback` is relative to the home folder, so "~/.config" results from HOME=/home/u as
// /home/u/.config.
Result<std::filesystem::path> base(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') return std::filesystem::path(v);
  auto h = home();
  if (!h) return fail(h.error());
  return *h / fallback;
}

Error fs_error(const std::error_code& ec, const std::string& what) { return Error::os(ec.value()).context(what); }

}  // namespace

Result<std::filesystem::path> data_home() { return base("XDG_DATA_HOME", ".local/share"); }
Result<std::filesystem::path> config_home() { return base("XDG_CONFIG_HOME", ".config"); }

Result<std::string> exec_line(const std::vector<std::string>& program_and_args) {
  // Characters that the desktop-entry rules allow only inside quotes.
  constexpr std::string_view reserved = " \t\"'\\><~|&;$*?#()`";
  std::string out;
  for (const auto& arg : program_and_args) {
    if (!out.empty()) out += ' ';
    // Quoted only where needed: simple launchers (xdg-open without a desktop
    // environment) take the first word of Exec literally, quotes and all.
    const bool quote = arg.empty() || arg.find_first_of(reserved) != std::string::npos;
    if (quote) out += '"';
    for (char c : arg) {
      auto u = static_cast<unsigned char>(c);
      // Any control character fails the whole line at once, leaving a partial `out` unused.
      if (u < 0x20 || u == 0x7F) return fail("a launch argument holds a control character", ErrorKind::invalid_data);
      switch (c) {
        // Quoting rule: these four are escaped inside quotes; then the
        // string rule doubles every backslash.
        case '"': out += "\\\\\""; break;
        case '`': out += "\\\\`"; break;
        case '$': out += "\\\\$"; break;
        // Example: the argument a b"c is quoted for its blank and becomes "a b\\"c", the quote
        // escaped once for quoting and its backslash doubled by the string rule; 50% needs no
        // quotes and becomes 50%%.
        case '\\': out += "\\\\\\\\"; break;
        // A literal percent sign is written twice (field codes).
        case '%': out += "%%"; break;
        default: out += c;
      }
    }
    if (quote) out += '"';
  }
  return out;
}

// Lines are taken one by one with a trailing '\r' dropped; blank and '#' lines are skipped, and
// only lines under a header exactly "[Desktop Entry]" count, up to the next header.
std::map<std::string, std::string> read_entry(std::string_view text) {
  std::map<std::string, std::string> out;
  bool in_group = false;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    auto value = line.substr(eq + 1);
    value.erase(0, value.find_first_not_of(' ') == std::string::npos ? value.size() : value.find_first_not_of(' '));
    // emplace keeps the first value when a key repeats.
    out.emplace(std::move(key), std::move(value));
  }
  return out;
}

std::string with_default_application(std::string_view mimeapps, std::string_view mime_type, std::string_view entry) {
  const std::string_view group = "[Default Applications]";
  const std::string key = std::string(mime_type) + "=";
  const std::string line = key + std::string(entry);
  std::vector<std::string> lines;
  // Splitting at '\n' yields no empty last line for a text ending in '\n', and a last line without
  // '\n' is still taken; every line is written back with '\n'.
  for (std::size_t at = 0; at < mimeapps.size();) {
    const auto end = std::min(mimeapps.find('\n', at), mimeapps.size());
    lines.emplace_back(mimeapps.substr(at, end - at));
    at = end + 1;
  }
  const auto is_blank = [](const std::string& l) { return l.find_first_not_of(" \t\r") == std::string::npos; };

  auto start = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(group); });
  if (start == lines.end()) {
    // A blank line separates the added group from a last line that has text; empty input gets the
    // group alone.
    if (!lines.empty() && !is_blank(lines.back())) lines.emplace_back();
    lines.emplace_back(group);
    lines.push_back(line);
  } else {
    auto last = start;  // the group's last non-blank line
    bool replaced = false;
    for (auto it = start + 1; it != lines.end() && !it->starts_with('['); ++it) {
      if (it->starts_with(key)) {
        *it = line;
        replaced = true;
        break;
      }
      if (!is_blank(*it)) last = it;
    }
    // Example: in "[Default Applications]\ntext/html=b.desktop\n\n[Added Associations]\n" without
    // the key, the scan stops at the next '[' header and the new line goes right after
    // text/html=b.desktop, before the blank line.
    if (!replaced) lines.insert(last + 1, line);
  }

  std::string out;
  for (const auto& l : lines) out += l + '\n';
  return out;
}

Result<std::optional<std::string>> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // ENOENT after a failed open means no file, which is not an error; any other errno is
    // reported.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(Error::os(errno).context("reading " + path.string()));
  }
  return std::optional<std::string>(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

Result<void> write_file(const std::filesystem::path& path, const std::string& content) {
  // A failed read does not stop the write; only a successful read of equal text skips it.
  if (auto current = read_file(path); current && *current == content) return {};
  if (auto r = files::create_folders(path.parent_path()); !r) {
    return fail(r.error().context("creating " + path.parent_path().string()));
  }
  auto tmp = path;
  // The process id in the temporary name keeps two processes writing the same file from sharing
  // one temporary file.
  tmp += ".tmp-" + std::to_string(::getpid());
  if (auto r = files::replace_file(path, tmp, content); !r) return fail(r.error().context("writing " + path.string()));
  return {};
}

Result<void> remove_file(const std::filesystem::path& path) {
  std::error_code ec;
  // std::filesystem::remove reports no error for a missing file, only for a real failure.
  std::filesystem::remove(path, ec);
  if (ec) return fail(fs_error(ec, "removing " + path.string()));
  return {};
}

}  // namespace zarn::desktop::xdg
