#pragma once
// The platform halves of the folder functions.

#include <filesystem>
#include <string>
#include <string_view>

namespace zarn::control::detail {

using NativeString = std::filesystem::path::string_type;

// The base folder the data folder goes into (may be empty).
NativeString base_folder();
// `base` joined with `name` by the platform's separator rule.
NativeString join_component(const NativeString& base, const NativeString& name);
NativeString native_text(std::string_view ascii);
// The path's bytes as (generalized) UTF-8.
std::string path_bytes(const std::filesystem::path& p);

}  // namespace zarn::control::detail
