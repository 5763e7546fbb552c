#pragma once
// Shared between single_instance.cpp and its platform halves.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/facilities/single_instance.hpp"

namespace zarn::desktop {

// The primary's serving thread and the way to stop it. The platform half
// owns its handles through `stop` and the thread's own captures.
struct SingleInstance::Impl {
  std::function<void()> stop;
  std::thread thread;

  ~Impl() {
    if (stop) stop();
    if (thread.joinable()) thread.join();
  }
};

namespace detail {

// 16 lowercase hex digits hashing `text`.
std::string hash_hex(std::string_view text);

// Platform half of SingleInstance::acquire: the serving primary, or nullptr
// when the arguments were handed over.
Result<std::unique_ptr<SingleInstance::Impl>> acquire(const SingleInstance::Options& options,
                                                      SingleInstance::Callback callback);

// Largest launch message accepted.
inline constexpr std::size_t kMaxMessage = 4 * 1024 * 1024;

}  // namespace detail
}  // namespace zarn::desktop
