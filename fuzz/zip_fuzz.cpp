// The zip reader and inflate. An archive that reads keeps within the size
// bound; raw DEFLATE data that inflates gives exactly the size asked for; and
// whatever zlib deflates, inflate gives back byte for byte.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <zlib.h>

#include "check.hpp"
#include "desktop/updater/zip.hpp"

namespace {

constexpr std::size_t kMaxBytes = 1 << 20;

// `data` deflated by zlib as raw DEFLATE at `level`.
std::vector<std::uint8_t> deflate_raw(std::span<const std::uint8_t> data, int level) {
  z_stream z{};
  FUZZ_CHECK(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  std::vector<std::uint8_t> out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn::desktop::updater;
  const std::span<const std::uint8_t> input(data, size);

  if (auto entries = read_zip(input, kMaxBytes)) {
    std::size_t total = 0;
    for (const auto& e : *entries) total += e.data.size();
    FUZZ_CHECK(total <= kMaxBytes);
  }

  if (size >= 2) {
    const std::size_t want = data[0] | std::size_t(data[1]) << 8;
    if (auto out = inflate(input.subspan(2), want)) FUZZ_CHECK(out->size() == want);
  }

  const int level = size > 0 ? data[0] % 10 : 6;
  auto packed = deflate_raw(input, level);
  auto back = inflate(packed, size);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(back->size() == size && (size == 0 || std::memcmp(back->data(), data, size) == 0));
  return 0;
}
