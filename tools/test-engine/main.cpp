// The test engine: a stand-in for the streaming engine that serves the
// control pipe, for tests and demonstrations. Started as `zarn daemon`; its
// behaviour can be scripted through ZARN_TEST_SCENARIO (README.md).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <nlohmann/json.hpp>

#include "channels.hpp"
#include "scenario.hpp"
#include "server.hpp"
#include "zarn/control/folders.hpp"

namespace zarn::test_engine {
namespace {

using nlohmann::json;
// Awaited operations yield an (error, result) tuple instead of throwing, so failed accepts, waits
// and writes are checked by value.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

void log(const std::string& line) {
  std::fprintf(stderr, "test-engine: %s\n", line.c_str());
  std::fflush(stderr);
}

json ok(std::uint64_t id, json result) { return {{"type", "Ok"}, {"id", id}, {"result", std::move(result)}}; }
json error(std::uint64_t id, const std::string& code, const std::string& message) {
  return {{"type", "Error"}, {"id", id}, {"code", code}, {"message", message}, {"control_version", 1}};
}
json done() { return {{"kind", "Done"}}; }

class Engine;

// One client connection: reads request lines, answers them in order, and
// writes through one queue so lines from events never interleave.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // number_ is the connection's ordinal from Engine::add, starting at 1. Scenario matching uses it
  // to address one connection.
  Session(Engine& engine, std::shared_ptr<Connection> conn, std::uint64_t number)
      : engine_(engine), conn_(std::move(conn)), number_(number) {}

  asio::awaitable<void> run();
  void send_line(std::string line);
  void send(const json& message) { send_line(message.dump()); }
  bool subscribed() const { return subscribed_; }
  // closed_ stops the read loop, new sends and the flush loop.
  void close() {
    closed_ = true;
    conn_->close();
  }

 private:
  asio::awaitable<void> flush();
  asio::awaitable<bool> handle(const std::string& line);
  // The default answer; BadRequest for a request with a field of the wrong type.
  json answer_or_refuse(const json& request, std::vector<json>& events_after);
  asio::awaitable<bool> run_actions(const json& actions, const json& request);

  Engine& engine_;
  std::shared_ptr<Connection> conn_;
  std::uint64_t number_;
  // Lines queued for this connection, in order. A single flush coroutine writes them, and writing_
  // is true while it runs.
  std::deque<std::string> outbox_;
  bool writing_ = false;
  bool subscribed_ = false;
  bool closed_ = false;
};

class Engine {
 public:
  Engine(asio::io_context& io, Scenario scenario, std::uint16_t http_port)
      : io_(io), scenario_(std::move(scenario)), channels_(http_port) {}

  asio::io_context& io() { return io_; }
  Scenario& scenario() { return scenario_; }
  Channels& channels() { return channels_; }

  // The spawned coroutine holds a shared_ptr, so the session stays alive and stays in sessions_
  // until its run ends.
  void add(std::shared_ptr<Connection> conn) {
    auto session = std::make_shared<Session>(*this, std::move(conn), ++connections_);
    sessions_.insert(session);
    asio::co_spawn(io_, [this, session]() -> asio::awaitable<void> {
      co_await session->run();
      sessions_.erase(session);
    }, asio::detached);
  }

  // Only sessions that have subscribed receive events.
  void broadcast(const json& event) {
    for (const auto& s : sessions_)
      if (s->subscribed()) s->send(event);
  }

  // The answer a real engine gives, with the events that follow it.
  json answer(const json& request, std::vector<json>& events_after);
  // The 50 ms delay lets the Ok already queued for Shutdown reach the client before the loop
  // stops.
  void exit_soon() {
    log("shutting down");
    stopping_ = true;
    asio::co_spawn(io_, [this]() -> asio::awaitable<void> {
      asio::steady_timer t(io_, std::chrono::milliseconds(50));
      co_await t.async_wait(use_tuple);
      io_.stop();
    }, asio::detached);
  }

 private:
  asio::io_context& io_;
  Scenario scenario_;
  Channels channels_;
  std::set<std::shared_ptr<Session>> sessions_;
  std::uint64_t connections_ = 0;
  bool stopping_ = false;
};

// A missing id answers as 0, and a missing type falls through to BadRequest. In cap, an absent or
// null field means no cap. A field of another type throws a json exception, which answer_or_refuse
// turns into BadRequest.
json Engine::answer(const json& request, std::vector<json>& events_after) {
  std::uint64_t id = request.value("id", std::uint64_t{0});
  std::string type = request.value("type", std::string());
  auto cap = [&]() -> std::optional<std::uint64_t> {
    auto it = request.find("upload_cap_bps");
    if (it == request.end() || it->is_null()) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  if (type == "Hello") return ok(id, {{"kind", "Hello"}, {"control_version", 1}});
  if (type == "Subscribe") return ok(id, done());
  if (type == "List") return ok(id, {{"kind", "Streams"}, {"streams", channels_.list()}});
  if (type == "Play") {
    std::string ticket = request.value("ticket", std::string());
    auto c = channels_.play(ticket, cap());
    if (!c) return error(id, "BadTicket", "that is not a channel ticket");
    log("playing " + (*c)->stream + " at " + (*c)->url);
    return ok(id, {{"kind", "Playing"}, {"stream", (*c)->stream}, {"url", (*c)->url}, {"name", *(*c)->name}});
  }
  if (type == "SetUploadCap") {
    Channel* c = channels_.find(request.value("stream", std::string()));
    if (!c) return error(id, "UnknownStream", "no such stream");
    // An absent or null cap clears the stream's cap.
    c->cap_bps = cap();
    return ok(id, done());
  }
  if (type == "Stop") {
    std::string stream = request.value("stream", std::string());
    if (!channels_.remove(stream)) return error(id, "UnknownStream", "no such stream");
    // The Stopped event is returned, not sent, so the caller can broadcast it after the Ok.
    events_after.push_back({{"type", "Stopped"}, {"stream", stream}, {"reason", "User"}, {"diag_path", nullptr}});
    return ok(id, done());
  }
  if (type == "Stats") {
    Channel* c = channels_.find(request.value("stream", std::string()));
    if (!c) return error(id, "UnknownStream", "no such stream");
    return ok(id, {{"kind", "Stats"}, {"stats", channels_.stats(*c)}});
  }
  // Only the Ok is produced here. handle() then calls exit_soon.
  if (type == "Shutdown") return ok(id, done());
  return error(id, "BadRequest", "unknown request " + type);
}

asio::awaitable<void> Session::run() {
  // self keeps the Session alive across every suspension of this coroutine.
  auto self = shared_from_this();
  std::string pending;
  char buf[8192];
  while (!closed_) {
    std::size_t n = co_await conn_->read_some(asio::buffer(buf));
    if (n == 0) break;
    pending.append(buf, n);
    std::size_t start = 0;
    // Lines are handled one at a time and each is awaited, so answers leave in request order.
    for (std::size_t nl; !closed_ && (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = pending.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!co_await handle(line)) {
        close();
        break;
      }
    }
    // Only the consumed prefix is dropped. Example: after "a\nb", the line "a" is handled and "b"
    // waits for its line feed.
    pending.erase(0, start);
  }
  conn_->close();
}

void Session::send_line(std::string line) {
  // A closed session drops the line. Otherwise a flush starts only if none is running, so one
  // writer owns the connection.
  if (closed_) return;
  outbox_.push_back(std::move(line) + "\n");
  if (!writing_) {
    writing_ = true;
    asio::co_spawn(engine_.io(), [self = shared_from_this()]() { return self->flush(); }, asio::detached);
  }
}

asio::awaitable<void> Session::flush() {
  while (!outbox_.empty() && !closed_) {
    std::string line = std::move(outbox_.front());
    outbox_.pop_front();
    // A failed write ends this flush, and lines not yet written stay queued.
    if (!co_await conn_->write_all(line)) break;
  }
  // Clearing writing_ lets the next send_line start a new flush.
  writing_ = false;
}

json Session::answer_or_refuse(const json& request, std::vector<json>& events_after) {
  try {
    return engine_.answer(request, events_after);
  } catch (const json::exception& e) {
    // A field of the wrong type, e.g. a cap that is not a number.
    events_after.clear();
    return error(request.value("id", std::uint64_t{0}), "BadRequest", e.what());
  }
}

// False ends the connection.
asio::awaitable<bool> Session::handle(const std::string& line) {
  // Parsing without exceptions marks bad input as discarded instead of throwing.
  json request = json::parse(line, nullptr, false);
  // A request the engine cannot read is refused, and the session goes on.
  if (request.is_discarded() || !request.is_object()) {
    send(error(0, "BadRequest", "a request must be a JSON object"));
    co_return true;
  }
  auto id = request.find("id");
  // A negative, fractional or missing id is refused with id 0, and the connection stays open.
  if (id == request.end() || !id->is_number_unsigned()) {
    send(error(0, "BadRequest", "a request needs a numeric id"));
    co_return true;
  }
  auto type_field = request.find("type");
  std::string type = type_field != request.end() && type_field->is_string() ? type_field->get<std::string>() : "";
  log("request " + line);
  // A matching scenario replaces the default handling entirely. Its result decides whether the
  // connection continues.
  if (auto actions = engine_.scenario().match(type, number_)) co_return co_await run_actions(*actions, request);

  std::vector<json> events_after;
  json answer = answer_or_refuse(request, events_after);
  send(answer);
  // The flag is set after this session's answer is queued. Events from the same request are
  // broadcast afterwards, so they reach this session too, after its Ok.
  if (type == "Subscribe") subscribed_ = true;
  for (const auto& e : events_after) engine_.broadcast(e);
  if (type == "Shutdown") engine_.exit_soon();
  co_return true;
}

// Scripted answers: see README.md for the actions.
asio::awaitable<bool> Session::run_actions(const json& actions, const json& request) {
  // Actions run in order. Each one uses the request's id unless it gives its own.
  std::uint64_t id = request.is_object() ? request.value("id", std::uint64_t{0}) : 0;
  for (const auto& a : actions) {
    if (a.contains("answer")) {
      std::vector<json> events_after;
      json answer = answer_or_refuse(request, events_after);
      send(answer);
      if (request.value("type", json()) == "Subscribe") subscribed_ = true;
      for (const auto& e : events_after) engine_.broadcast(e);
    } else if (a.contains("reply")) {
      send(ok(id, a["reply"]));
    } else if (a.contains("error")) {
      const json& e = a["error"];
      std::uint64_t eid = e.contains("id") ? e["id"].get<std::uint64_t>() : id;
      send(error(eid, e.value("code", std::string("Engine")), e.value("message", std::string("engine error"))));
    } else if (a.contains("send")) {
      send(a["send"]);
    } else if (a.contains("send_raw")) {
      // No line feed is added: the text goes out exactly as given.
      outbox_.push_back(a["send_raw"].get<std::string>());
      if (!writing_) {
        writing_ = true;
        asio::co_spawn(engine_.io(), [self = shared_from_this()]() { return self->flush(); }, asio::detached);
      }
    } else if (a.contains("send_hex")) {
      std::string hex = a["send_hex"].get<std::string>(), bytes;
      // Two hex digits make one byte, and a final unpaired digit is ignored.
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      outbox_.push_back(bytes);
      if (!writing_) {
        writing_ = true;
        asio::co_spawn(engine_.io(), [self = shared_from_this()]() { return self->flush(); }, asio::detached);
      }
    } else if (a.contains("subscribe")) {
      subscribed_ = true;
    } else if (a.contains("sleep_ms")) {
      // Only this session pauses. Its later requests wait, while other sessions go on.
      asio::steady_timer t(engine_.io(), std::chrono::milliseconds(a["sleep_ms"].get<std::uint64_t>()));
      co_await t.async_wait(use_tuple);
    } else if (a.contains("close")) {
      // Let what was queued go out first.
      while (writing_) {
        asio::steady_timer t(engine_.io(), std::chrono::milliseconds(5));
        co_await t.async_wait(use_tuple);
      }
      // False makes run() close the connection.
      co_return false;
    } else if (a.contains("exit")) {
      engine_.exit_soon();
      // Any actions after exit are skipped.
      co_return true;
    } else if (a.contains("silence")) {
      // No answer at all.
    } else {
      log("unknown scenario action " + a.dump());
    }
  }
  co_return true;
}

// Answers every HTTP request with a short placeholder, so player URLs work.
asio::awaitable<void> serve_http(asio::ip::tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(), [s = std::move(socket)]() mutable -> asio::awaitable<void> {
      char buf[4096];
      // The request is read once and never looked at.
      co_await s.async_read_some(asio::buffer(buf), use_tuple);
      static const std::string body = "Zarn test engine: this stands in for a live stream.\n";
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      co_await asio::async_write(s, asio::buffer(reply), use_tuple);
    }, asio::detached);
  }
}

int run(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != "daemon") {
    std::fprintf(stderr, "usage: zarn daemon\n");
    return 2;
  }
  Scenario scenario;
  try {
    const char* text = std::getenv("ZARN_TEST_SCENARIO");
    // An unset variable parses as empty text. A scenario that fails to parse ends the program with
    // status 2.
    scenario = parse_scenario(text ? text : "");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "test-engine: bad scenario: %s\n", e.what());
    return 2;
  }

  // A concurrency hint of 1 with io.run on this thread alone: every coroutine runs on one thread,
  // so shared state is used without locks.
  asio::io_context io(1);
  // Port 0 lets the system choose a free port. That port goes into every stream URL.
  asio::ip::tcp::acceptor http(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  Engine engine(io, scenario, http.local_endpoint().port());
  std::string name = control::control_pipe_name();
  log("pid " + std::to_string(
#ifdef _WIN32
                   static_cast<unsigned long>(GetCurrentProcessId())
#else
                   static_cast<unsigned long>(getpid())
#endif
                       ) +
      ", pipe " + name);

  asio::co_spawn(io, serve_http(http), asio::detached);
  int status = 0;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    if (scenario.serve_delay_ms > 0) {
      asio::steady_timer t(io, std::chrono::milliseconds(scenario.serve_delay_ms));
      co_await t.async_wait(use_tuple);
    }
    if (!scenario.serve) {
      log("never serving, as the scenario asks");
      co_return;
    }
    log("serving");
    co_await serve(io, name, engine.scenario(), [&](std::shared_ptr<Connection> c) { engine.add(std::move(c)); });
  }, [&](std::exception_ptr e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        log(ex.what());
      }
      status = 1;
      io.stop();
    }
  });
  if (scenario.exit_after_ms) {
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      asio::steady_timer t(io, std::chrono::milliseconds(*scenario.exit_after_ms));
      co_await t.async_wait(use_tuple);
      log("exiting as the scenario asks");
      io.stop();
    }, asio::detached);
  }
  // The loop runs until exit_soon, the exit_after_ms timer or a serving failure stops it.
  io.run();
  return status;
}

}  // namespace
}  // namespace zarn::test_engine

int main(int argc, char** argv) { return zarn::test_engine::run(argc, argv); }
