// HTTPS on Linux. Each transfer runs in a child: this very program started
// again with `kTransferArgument` and the request, which does the transfer
// through libcurl and writes the outcome to its standard output. The
// long-lived process thus never loads libcurl and the TLS libraries it
// brings (several MiB, and OpenSSL cannot be unloaded) for a check that runs
// once in hours; and a cancelled transfer ends at once with its child.
//
// The child is started from /proc/self/exe, the running program's own file
// even after an update replaced it, so both sides always speak the same
// form:
//   {"status": <HTTP status>, "size": <body bytes>}\n<body>
//   {"error": [{"message": <text>, "kind": <ErrorKind>}, ...]}\n   (outermost first)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/updater/curl_posix.hpp"
#include "desktop/updater/http.hpp"
#include "platform/process_posix.hpp"
#include "zarn/unique_fd.hpp"

namespace zarn::desktop::updater {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTransferArgument = "--https-transfer";
constexpr std::size_t kMaxHeadLine = 64 * 1024;
// Beyond the transfer's own limit: the child's start and its last write.
constexpr std::chrono::seconds kChildSlack{30};

std::string encode_request(const HttpRequest& r) {
  return json{{"url", r.url},
              {"accept", r.accept},
              {"ca_file", r.ca_file},
              {"connect_timeout", r.connect_timeout.count()},
              {"total_timeout", r.total_timeout.count()},
              {"low_speed_bytes", r.low_speed_bytes},
              {"low_speed_time", r.low_speed_time.count()},
              {"max_bytes", r.max_bytes},
              {"peer", r.peer}}
      .dump();
}

Result<HttpRequest> decode_request(std::string_view text) {
  const json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return fail("the transfer's request is not a JSON object", ErrorKind::invalid_data);
  try {
    HttpRequest r;
    r.url = j.at("url").get<std::string>();
    r.accept = j.at("accept").get<std::string>();
    r.ca_file = j.at("ca_file").get<std::string>();
    r.connect_timeout = std::chrono::seconds(j.at("connect_timeout").get<long>());
    r.total_timeout = std::chrono::seconds(j.at("total_timeout").get<long>());
    r.low_speed_bytes = j.at("low_speed_bytes").get<long>();
    r.low_speed_time = std::chrono::seconds(j.at("low_speed_time").get<long>());
    r.max_bytes = j.at("max_bytes").get<std::size_t>();
    r.peer = j.at("peer").get<std::string>();
    return r;
  } catch (const json::exception& e) {
    return fail("the transfer's request lacks a field: " + std::string(e.what()), ErrorKind::invalid_data);
  }
}

std::string encode_outcome_head(const Result<HttpResponse>& outcome) {
  if (outcome) return json{{"status", outcome->status}, {"size", outcome->body.size()}}.dump() + "\n";
  json chain = json::array();
  for (const Error* e = &outcome.error(); e; e = e->cause())
    chain.push_back({{"message", e->message()}, {"kind", static_cast<int>(e->kind())}});
  return json{{"error", chain}}.dump() + "\n";
}

// The child's error chain, rebuilt innermost first.
Error decode_error(const json& chain) {
  std::optional<Error> built;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    Error here(it->at("message").get<std::string>(), static_cast<ErrorKind>(it->at("kind").get<int>()));
    if (built) here = built->context(here.message());
    built = std::move(here);
  }
  return built ? *built : Error("the transfer's process gave an empty error");
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The started child, ended and reaped when this goes. Its id is reaped only
// after the cancellation has forgotten the action that signals it, so a
// signal never reaches a process that got the id since.
class Child {
 public:
  Child(pid_t pid, Cancellation& cancel) : pid_(pid), cancel_(cancel) {
    cancel_.on_cancel([pid] { ::kill(pid, SIGKILL); });
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!status_) finish(true);
  }

  // Ends the child (when `kill`) and reaps it; its wait status.
  int finish(bool kill) {
    cancel_.forget();
    if (kill) ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
    return status;
  }

 private:
  pid_t pid_;
  Cancellation& cancel_;
  std::optional<int> status_;
};

std::string describe_end(int status) {
  if (WIFSIGNALED(status)) return "it ended by signal " + std::to_string(WTERMSIG(status));
  return "it ended with code " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

Result<HttpResponse> fetch(const HttpRequest& req, Cancellation& cancel) {
  const std::string starting = "couldn't start a request to " + req.peer;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(Error::os(errno).context(starting));
  UniqueFd out(ends[0]), child_out(ends[1]);

  // Our standard error stays the transfer's, for its diagnostics.
  auto started = platform::start_program(
      {.file = "/proc/self/exe",
       .argv = {program_invocation_name, std::string(kTransferArgument), encode_request(req)},
       .output = child_out.get(),
       .error = platform::kOurStream});
  if (!started) return fail(Error::os(started.error()).context(starting));
  const pid_t pid = *started;
  child_out.reset();
  Child child(pid, cancel);

  // Everything the child writes, up to the most a well-formed answer holds.
  const std::size_t most = kMaxHeadLine + req.max_bytes;
  const auto deadline = Clock::now() + req.total_timeout + kChildSlack;
  std::string got;
  bool overran = false, late = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      late = true;
      break;
    }
    pollfd p{out.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[64 * 1024];
    const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (got.size() + static_cast<std::size_t>(n) > most) {
      overran = true;
      break;
    }
    got.append(buffer, static_cast<std::size_t>(n));
  }
  const int status = child.finish(overran || late);

  const std::string reaching = "couldn't reach " + req.peer;
  if (cancel.cancelled()) return fail(reaching + ": the transfer was cancelled");
  if (late)
    return fail(reaching + ": the transfer took longer than " + std::to_string(req.total_timeout.count()) + " seconds",
                ErrorKind::timed_out);
  if (overran)
    return fail(req.peer + " sent more than " + std::to_string(req.max_bytes) + " bytes", ErrorKind::invalid_data);

  const auto newline = got.find('\n');
  const json head = newline == std::string::npos ? json() : json::parse(got.substr(0, newline), nullptr, false);
  if (!head.is_object())
    return fail(reaching + ": the transfer's process gave no answer (" + describe_end(status) + ")");
  try {
    if (head.contains("error")) return fail(decode_error(head.at("error")));
    HttpResponse response;
    response.status = head.at("status").get<long>();
    const std::size_t size = head.at("size").get<std::size_t>();
    if (got.size() - newline - 1 != size)
      return fail(reaching + ": the transfer's process gave a cut-off answer (" + describe_end(status) + ")");
    response.body.assign(got.begin() + static_cast<std::ptrdiff_t>(newline) + 1, got.end());
    return response;
  } catch (const json::exception&) {
    return fail(reaching + ": the transfer's process gave an answer out of form");
  }
}

std::optional<int> serve_transfer_if_asked(int argc, char** argv) {
  if (argc != 3 || argv[1] != kTransferArgument) return std::nullopt;
  // Started from /proc/self/exe, it would be listed as "exe".
  ::prctl(PR_SET_NAME, "zarn-transfer");
  Cancellation never;
  auto request = decode_request(argv[2]);
  const Result<HttpResponse> outcome =
      request ? curl_transfer(*request, never) : Result<HttpResponse>(tl::unexpect, request.error());
  const std::string head = encode_outcome_head(outcome);
  bool written = write_all(STDOUT_FILENO, head.data(), head.size());
  if (written && outcome) written = write_all(STDOUT_FILENO, outcome->body.data(), outcome->body.size());
  return written ? 0 : 1;
}

}  // namespace zarn::desktop::updater
