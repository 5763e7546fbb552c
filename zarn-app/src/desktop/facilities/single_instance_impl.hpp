#pragma once
// Shared between single_instance.cpp and its platform halves.

#include <chrono>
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

// The primary's answers.
inline constexpr std::string_view kTaken = "ok\n";
inline constexpr std::string_view kClosing = "closing\n";

// What a second launch makes of the answer: the primary took the launch, or
// it is ending. Silence fails as an unexpected end, anything else is a
// refusal.
enum class Answer { taken, closing };
Result<Answer> read_answer(std::string_view reply);

// Whether a failed hand-over only means that a primary which said it is
// closing stopped serving in the middle of it: then the launch keeps waiting
// to take its place. A refusal is final either way.
inline bool still_ending(bool said_closing, const Error& failure) {
  return said_closing && failure.kind() != ErrorKind::permission_denied;
}

// How long a launch waits between looks at a primary that is ending.
inline constexpr std::chrono::milliseconds kClosingPause{50};

}  // namespace detail
}  // namespace zarn::desktop
