// Peak and kept memory of the client for one long line from the engine, per
// shape of line: a forked client reads one Stats answer of about 16 MiB and
// reports how far its resident set rose (VmHWM) and what stayed afterwards.
// Run: build/native/bin/long_line_memory

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "zarn/control/client.hpp"

using namespace zarn::control;

namespace {

// Finds the /proc/self/status line that starts with key. stol skips the spaces and stops at " kB".
// It gives -1 if the key is absent.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  return -1;
}

// Repeats short writes until all bytes are out. It stops on an error or a zero-byte write.
void write_all(int fd, const std::string& s) {
  for (std::size_t off = 0; off < s.size();) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// Three shapes of about `size` bytes each: one huge string, many small numbers inside stats, or a
// long array in an unknown top-level field beside a null stats. The number shapes grow by ",0"
// until they are within 8 bytes of size.
std::string make_line(const std::string& shape, std::size_t size) {
  std::string head = R"({"type":"Ok","id":2,"result":{"kind":"Stats","stats":)";
  std::string line;
  line.reserve(size + 64);
  if (shape == "one string") {
    // Requires size to be larger than head.size() + 40.
    line = head + R"({"pieces":1,"note":")" + std::string(size - head.size() - 40, 'x') + "\"}}}";
  } else if (shape == "numbers in stats") {
    line = head + R"({"pieces":1,"extra":[0)";
    while (line.size() < size - 8) line += ",0";
    line += "]}}}";
  } else {  // an unknown field beside the message's own
    line = R"({"type":"Ok","id":2,"result":{"kind":"Stats","stats":null},"extra":[0)";
    while (line.size() < size - 8) line += ",0";
    line += "]}";
  }
  return line + "\n";
}

void measure(const std::string& shape) {
  const std::string line = make_line(shape, 16 * 1024 * 1024 - 64);
  const std::string pipe = "\\\\.\\pipe\\zarn-long-line-" + std::to_string(::getpid());
  const std::string path = transport::socket_file(pipe).value();
  ::unlink(path.c_str());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(server, 1);

  // The client runs in a fork, so each shape's peak and kept memory are measured in a process of
  // their own.
  pid_t child = ::fork();
  if (child == 0) {
    asio::io_context io;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto out = co_await Client::connect(pipe);
      if (!out || !std::holds_alternative<Client>(*out)) co_return;
      Client& client = std::get<Client>(*out);
      // Sampled after connect, so the first exchange the server answers (id 1) is not part of the
      // rise.
      const long before = status_kib("VmRSS:");
      {
        ClientMsg stats = client_msg::Stats{"s"};
        auto reply = co_await client.request(std::move(stats));
        if (!reply) std::printf("  (%s)\n", reply.error().full_text().c_str());
      }
      // A second, short exchange (id 3) makes the client read past the long line before "after" is
      // sampled.
      ClientMsg again = client_msg::Stats{"s"};
      (void)co_await client.request(std::move(again));
      const long peak = status_kib("VmHWM:"), after = status_kib("VmRSS:");
      const double mib = static_cast<double>(line.size()) / (1 << 20);
      std::printf("%-18s line %5.1f MiB  peak +%6.1f MiB (%4.1fx the line)  kept +%5.1f MiB\n", shape.c_str(), mib,
                  (peak - before) / 1024.0, (peak - before) / 1024.0 / mib, (after - before) / 1024.0);
    }, asio::detached);
    io.run();
    std::fflush(stdout);
    ::_exit(0);
  }
  // The parent plays the server. Each read only waits for the next request, and its content is
  // ignored. The answers go out in id order 1, 2 and 3.
  int c = ::accept(server, nullptr, nullptr);
  char buf[256];
  (void)::read(c, buf, sizeof buf);
  write_all(c, "{\"type\":\"Ok\",\"id\":1,\"result\":{\"kind\":\"Done\"}}\n");
  (void)::read(c, buf, sizeof buf);
  write_all(c, line);
  (void)::read(c, buf, sizeof buf);
  write_all(c, "{\"type\":\"Ok\",\"id\":3,\"result\":{\"kind\":\"Done\"}}\n");
  ::waitpid(child, nullptr, 0);
  ::close(c);
  ::close(server);
  ::unlink(path.c_str());
}

}  // namespace

int main() {
  // The load average is printed after the runs so the readings can be weighed against how busy the
  // machine was.
  for (const char* shape : {"one string", "numbers in stats", "unknown field"}) measure(shape);
  std::ifstream load("/proc/loadavg");
  std::string avg;
  std::getline(load, avg);
  std::printf("load average: %s\n", avg.c_str());
}
