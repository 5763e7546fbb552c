#pragma once
// Real pieces for the updater's tests: a throw-away certificate and HTTPS
// server on 127.0.0.1 (Python's http.server), and throw-away minisign keys
// that sign files with the minisign tool.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/updater/settings.hpp"
#include "support/files.hpp"
#include "support/sandbox.hpp"

namespace zarn::testing {
namespace fs = std::filesystem;

inline std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

inline void sh(const std::string& command) {
  int rc = std::system((command + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(rc, 0) << command;
}

inline void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
    for (std::size_t k = 0; k < 4; ++k)
      out += i + k <= bytes.size() ? digits[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// A minisign key pair without a password.
struct SigningKey {
  fs::path pub, sec;
  std::string pubkey;  // Base64 of the public-key file, as the updater takes it

  explicit SigningKey(const fs::path& dir, const std::string& name) : pub(dir / (name + ".pub")), sec(dir / (name + ".key")) {
    sh("minisign -G -W -p " + quote(pub) + " -s " + quote(sec));
    pubkey = base64(read_file(pub));
  }
  // Base64 of the signature file of `file`.
  std::string sign(const fs::path& file, const std::string& trusted_comment) const {
    fs::path sig = file.string() + ".minisig";
    sh("minisign -S -s " + quote(sec) + " -m " + quote(file) + " -x " + quote(sig) + " -t " + quote(trusted_comment));
    return base64(read_file(sig));
  }
};

// An HTTPS server on 127.0.0.1 answering from a routes table:
// path -> {"status": n, "file": name in the folder} or {"status": n, "body": text}.
// Unknown paths answer 404.
class HttpsServer {
 public:
  explicit HttpsServer(const fs::path& dir) : dir_(dir) {
    cert_ = dir / "cert.pem";
    fs::path key = dir / "key.pem";
    sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1"
       " -addext subjectAltName=IP:127.0.0.1 -keyout " + quote(key) + " -out " + quote(cert_));
    write_file(dir / "server.py", kScript);
    set_routes(nlohmann::json::object());

    int out[2];
    if (::pipe(out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      std::string script = (dir / "server.py").string(), root = dir.string(), c = cert_.string(), k = key.string();
      ::execlp("python3", "python3", script.c_str(), root.c_str(), c.c_str(), k.c_str(), (char*)nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    char line[64] = {};
    if (!std::fgets(line, sizeof line, f)) ADD_FAILURE() << "the test server didn't start";
    std::fclose(f);
    port_ = std::atoi(line);
  }
  ~HttpsServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  const fs::path& ca_file() const { return cert_; }
  const fs::path& dir() const { return dir_; }

  void set_routes(const nlohmann::json& routes) {
    // Whole files only: the server may read while we write.
    write_file(dir_ / "routes.tmp", routes.dump());
    fs::rename(dir_ / "routes.tmp", dir_ / "routes.json");
  }
  // When each request for `path` arrived, by the server's own monotonic
  // clock, which is the steady clock's.
  std::vector<std::chrono::steady_clock::time_point> arrivals(const std::string& path) const {
    std::vector<std::chrono::steady_clock::time_point> out;
    std::istringstream in(read_file(dir_ / "arrivals.log"));
    std::string p;
    long long ns = 0;
    while (in >> p >> ns)
      if (p == path) out.emplace_back(std::chrono::nanoseconds(ns));
    return out;
  }
  // "path\tAccept" per request served.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(dir_ / "requests.log"));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

 private:
  static constexpr const char* kScript = R"PY(
import http.server, json, os, ssl, sys, time
root = sys.argv[1]

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(os.path.join(root, 'routes.json')) as f:
            route = json.load(f).get(self.path)
        with open(os.path.join(root, 'arrivals.log'), 'a') as f:
            f.write(self.path + ' ' + str(time.monotonic_ns()) + '\n')
        with open(os.path.join(root, 'requests.log'), 'a') as f:
            f.write(self.path + '\t' + self.headers.get('Accept', '') + '\n')
        if route is None:
            status, body = 404, b'not found'
        else:
            status = route['status']
            if 'file' in route:
                with open(os.path.join(root, route['file']), 'rb') as f:
                    body = f.read()
            else:
                body = route.get('body', '').encode()
        self.send_response(status)
        if status != 204:
            self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if status != 204:
            self.wfile.write(body)

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

  fs::path dir_, cert_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A local port on which nothing listens.
inline int closed_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// What a suite of update tests shares: a folder served over HTTPS, the key
// releases are signed with and another one, and the updater's settings for
// that server, with "0.1.5" running.
struct ReleaseServer {
  Sandbox dir{"updates"};
  HttpsServer server{dir.path()};
  SigningKey key{dir.path(), "release"};
  SigningKey other_key{dir.path(), "other"};

  desktop::updater::Settings settings() const {
    desktop::updater::Settings s;
    s.endpoint = server.url("/download/latest.json");
    s.pubkey = key.pubkey;
    s.current_version = "0.1.5";
    s.ca_file = server.ca_file().string();
    return s;
  }
};

// A test suite with one release server for all of its tests.
class ReleaseServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { release_ = new ReleaseServer; }
  static void TearDownTestSuite() {
    delete release_;
    release_ = nullptr;
  }
  static inline ReleaseServer* release_ = nullptr;
};

}  // namespace zarn::testing
