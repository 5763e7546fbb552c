#pragma once
// A file's whole contents as the tests compare them.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zarn::testing {

// Empty when the file can't be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zarn::testing
