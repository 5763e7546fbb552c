#pragma once
// Reading the files of a zip archive (stored or deflated entries), for
// installers shipped inside one.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zarn/error.hpp"

namespace zarn::desktop::updater {

struct ZipEntry {
  std::string name;
  std::vector<std::uint8_t> data;
};

// Every file of the archive (folders skipped), in central-directory order.
// Their sizes together may not exceed `max_bytes`.
Result<std::vector<ZipEntry>> read_zip(std::span<const std::uint8_t> archive, std::size_t max_bytes);

// Raw DEFLATE data (RFC 1951) of `size` bytes once inflated.
Result<std::vector<std::uint8_t>> inflate(std::span<const std::uint8_t> data, std::size_t size);

}  // namespace zarn::desktop::updater
