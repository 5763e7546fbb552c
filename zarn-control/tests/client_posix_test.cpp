// Cases the test engine cannot script: a line far beyond the bound.

#include <malloc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "zarn/control/client.hpp"

namespace {

using namespace zarn::control;

// Loops because write may take only part of the data. On an error or a zero-byte write it stops
// without reporting.
void write_all(int fd, const std::string& s) {
  for (std::size_t off = 0; off < s.size();) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

TEST(Client, OverlongLineIsSkippedAndReportedThenReadingGoesOn) {
  // The pid in the name keeps concurrent test runs apart.
  const std::string pipe = "\\\\.\\pipe\\zarn-client-overlong-" + std::to_string(::getpid());
  const std::string path = transport::socket_file(pipe).value();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  ::unlink(path.c_str());
  int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(server, 1), 0);

  // This thread plays the daemon. It answers the Hello, then sends 17 MiB with no newline, past
  // the 16777216-byte bound, then a valid Viewer line.
  std::thread engine([&] {
    int c = ::accept(server, nullptr, nullptr);
    char buf[256];
    (void)::read(c, buf, sizeof buf);  // the Hello
    write_all(c, "{\"type\":\"Ok\",\"id\":1,\"result\":{\"kind\":\"Done\"}}\n");
    std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 17; ++i) write_all(c, chunk);
    // The leading newline ends the overlong line, so the Viewer message is a line of its own.
    write_all(c, "\n{\"type\":\"Viewer\",\"stream\":\"s\",\"event\":{\"type\":\"TrackerLost\"}}\n");
    ::close(c);
  });

  asio::io_context io;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto out = co_await Client::connect(pipe);
    if (!out || !std::holds_alternative<Client>(*out)) {
      ADD_FAILURE() << "not connected";
      co_return;
    }
    Client& client = std::get<Client>(*out);
    // The first outcome is the error for the overlong line, not a message.
    auto overlong = co_await client.next_event();
    EXPECT_FALSE(overlong.has_value());
    if (!overlong) {
      EXPECT_EQ(overlong.error().kind(), zarn::ErrorKind::invalid_data);
      EXPECT_EQ(overlong.error().full_text(), "a line from the daemon is longer than 16777216 bytes");
    }
    // Reading goes on past the skipped line, and the Viewer message comes out.
    auto next = co_await client.next_event();
    EXPECT_TRUE(next.has_value() && next->has_value());
    if (next && *next) {
      EXPECT_TRUE(std::holds_alternative<server_msg::Viewer>(**next));
    }
    // The close after the Viewer line gives an empty optional: end of stream.
    auto end = co_await client.next_event();
    EXPECT_TRUE(end.has_value() && !end->has_value());
  }, asio::detached);
  io.run();
  engine.join();
  ::close(server);
  ::unlink(path.c_str());
}

// Bytes the allocator has handed out and not yet been given back.
std::size_t heap_in_use() {
  // uordblks counts bytes in use in the main arena and hblkhd the bytes in mmapped blocks, where
  // large buffers go.
  const auto info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(Client, ALongLineLeavesNoMemoryBehindOnceDecoded) {
  const std::string pipe = "\\\\.\\pipe\\zarn-client-long-line-" + std::to_string(::getpid());
  const std::string path = transport::socket_file(pipe).value();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Passing the whole structure's size works as well, since the zero-filled sun_path ends with a
  // NUL.
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(server, 1), 0);

  // Statistics with four million numbers in them: a tree of that many nodes.
  std::string big = R"({"type":"Ok","id":2,"result":{"kind":"Stats","stats":{"pieces":1,"extra":[0)";
  big.reserve(8 << 20);
  while (big.size() < (8u << 20)) big += ",0";
  big += "]}}}\n";
  std::thread engine([&] {
    int c = ::accept(server, nullptr, nullptr);
    char buf[256];
    (void)::read(c, buf, sizeof buf);  // Hello
    write_all(c, "{\"type\":\"Ok\",\"id\":1,\"result\":{\"kind\":\"Done\"}}\n");
    (void)::read(c, buf, sizeof buf);  // the first Stats
    write_all(c, big);
    (void)::read(c, buf, sizeof buf);  // the second
    write_all(c, "{\"type\":\"Ok\",\"id\":3,\"result\":{\"kind\":\"Stats\",\"stats\":null}}\n");
    (void)::read(c, buf, sizeof buf);
    ::close(c);
  });

  asio::io_context io;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto out = co_await Client::connect(pipe);
    if (!out || !std::holds_alternative<Client>(*out)) {
      ADD_FAILURE() << "not connected";
      co_return;
    }
    Client& client = std::get<Client>(*out);
    // Measured after connecting, so only what the two requests leave behind counts.
    const std::size_t before = heap_in_use();
    {
      ClientMsg first = client_msg::Stats{"s"};
      auto reply = co_await client.request(std::move(first));
      EXPECT_TRUE(reply.has_value() && std::holds_alternative<reply::Stats>(*reply));
    }
    ClientMsg second = client_msg::Stats{"s"};
    auto reply = co_await client.request(std::move(second));
    EXPECT_TRUE(reply.has_value());
    const std::size_t after = heap_in_use();
    // Less than 1 MiB may remain of the 8 MiB line and the tree decoded from it.
    EXPECT_LT(after, before + (1u << 20)) << "kept " << (after - before) << " bytes";
  }, asio::detached);
  io.run();
  engine.join();
  ::close(server);
  ::unlink(path.c_str());
}

}  // namespace
