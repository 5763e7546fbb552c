/*
 * Derives the data folder, its diag subfolder and the control pipe name from the platform's base
 * folder.
 */
#include "zarn/control/folders.hpp"

#include "folders_impl.hpp"
#include "zarn/control/blake3.hpp"

namespace zarn::control {

namespace {
constexpr const char* kPipePrefix = "\\\\.\\pipe\\zarn-control-";
}

std::filesystem::path data_dir() {
  // When base_folder is empty, the result is the bare relative name.
  return std::filesystem::path(detail::join_component(detail::base_folder(), detail::native_text("com.vantolquesmire.zarn")));
}

std::filesystem::path diag_dir() {
  return std::filesystem::path(detail::join_component(data_dir().native(), detail::native_text("diag")));
}

std::string control_pipe_name() {
  // The pipe name is the prefix plus the first 32 hex digits (16 bytes) of the hash of the data
  // folder path's bytes, so each data folder gets its own pipe.
  std::string hex = to_hex(blake3(detail::path_bytes(data_dir())));
  return kPipePrefix + hex.substr(0, 32);
}

}  // namespace zarn::control
