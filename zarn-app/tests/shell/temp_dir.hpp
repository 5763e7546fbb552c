#pragma once
// A fresh folder under the system's temporary folder, removed afterwards
// (with patience for a test engine that is still exiting).

#include <filesystem>
#include <random>
#include <string>

#include "support/remove_tree.hpp"

namespace zarn::testing {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("zarn-shell-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { remove_tree(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace zarn::testing
