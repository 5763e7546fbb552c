#pragma once
// Removing a test's temporary folder while a test engine that was just shut
// down may still be exiting. On Windows that engine holds its daemon.log open
// for a moment, so the file or its folder cannot go yet; libstdc++'s
// remove_all then spins forever on the stale entry (seen under Wine). This
// removes entry by entry, listing afresh on every pass, and retries for a
// bounded time; a folder that still will not go is left behind.

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

namespace zarn::testing {

namespace detail {

// One pass over `p`; true when it is gone.
inline bool remove_pass(const std::filesystem::path& p) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto status = fs::symlink_status(p, ec);
  if (status.type() == fs::file_type::not_found) return true;
  if (ec) return false;
  if (status.type() == fs::file_type::directory) {
    std::vector<fs::path> children;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
    if (ec) return false;
    bool all = true;
    for (const auto& child : children) all = remove_pass(child) && all;
    if (!all) return false;
  }
  fs::remove(p, ec);
  return !ec || fs::symlink_status(p, ec).type() == fs::file_type::not_found;
}

}  // namespace detail

// True when `root` is gone within `patience`.
inline bool remove_tree(const std::filesystem::path& root,
                        std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (detail::remove_pass(root)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace zarn::testing
