#pragma once
// The fixtures that fixtures/run-with-fixtures makes before a test program
// runs (minisign cases, the test servers and their CA), read the same way on
// both platforms.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zarn::testing {

inline std::filesystem::path fixtures_dir() {
  const char* dir = std::getenv("ZARN_UPDATES_FIXTURES");
  if (!dir) {
    ADD_FAILURE() << "run me through tests/updates/fixtures/run-with-fixtures";
    return {};
  }
  return std::filesystem::u8path(dir);
}

inline std::vector<std::uint8_t> fixture_bytes(const std::string& name) {
  std::ifstream in(fixtures_dir() / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline nlohmann::json fixture_json(const std::string& name) {
  auto bytes = fixture_bytes(name);
  return nlohmann::json::parse(bytes.begin(), bytes.end());
}

// An io_context run by one thread, for awaiting the updater's operations.
class Runtime {
 public:
  Runtime() : thread_([this] { context_.run(); }) {}
  ~Runtime() {
    work_.reset();
    thread_.join();
  }
  template <typename T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(context_, std::move(task), asio::use_future).get();
  }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(context_);
  std::thread thread_;
};

}  // namespace zarn::testing
