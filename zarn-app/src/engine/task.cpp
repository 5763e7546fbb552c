#include "engine/task.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "engine/launch.hpp"
#include "engine/remembered.hpp"
#include "runtime/timeout.hpp"
#include "zarn/control/folders.hpp"

namespace zarn::engine {

namespace {

using control::Client;
namespace msg = control::client_msg;

constexpr const char* kUnexpected = "Zarn's background engine gave an unexpected answer.";
constexpr const char* kDidNotStart = "the background engine did not start";

// A fast per-thread generator for the wait's random start.
unsigned random_start() {
  thread_local std::minstd_rand gen{std::random_device{}()};
  return static_cast<unsigned>(gen() % 4);
}

asio::awaitable<Result<Client>> connect_once(const std::string& name, bool& not_running) {
  not_running = false;
  auto call = Client::connect(name);
  auto r = co_await std::move(call);
  if (!r) co_return fail(r.error());
  if (std::holds_alternative<control::NotRunning>(*r)) {
    not_running = true;
    co_return fail("not running");
  }
  co_return std::move(std::get<Client>(*r));
}

// The engine this task launched (or found, launched by an earlier run), and
// since when its pipe has been missing (nothing once it was served).
struct Launched {
  EngineProcess process;
  std::optional<Clock::time_point> missing_since;
};

std::string duration_text(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms % 60000 == 0) return std::to_string(ms / 60000) + (ms == 60000 ? " minute" : " minutes");
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return std::to_string(ms) + " ms";
}

// Ends the engine we launched that has gone without its pipe for the whole
// bound, and waits until it is gone, so the next launch never runs beside it.
// The attempt fails with what was done.
asio::awaitable<Error> end_hung(const TaskContext& ctx, std::optional<Launched>& launched) {
  const std::string what = "the engine started before (process " + std::to_string(launched->process.pid()) +
                           ") had not opened its pipe after " + duration_text(ctx.options.hung_limit);
  if (auto ended = launched->process.end(); !ended)
    co_return ended.error().context(what + ", and ending it failed").context(kDidNotStart);
  const auto give_up = Clock::now() + ctx.options.launch_deadline;
  while (launched->process.running()) {
    if (Clock::now() >= give_up) co_return Error(what + ", and it was told to end but still runs").context(kDidNotStart);
    co_await runtime::sleep_for(ctx.options.launch_retry);
  }
  launched.reset();
  co_return Error(what + ", so it was ended and is launched again").context(kDidNotStart);
}

// Connect, launching the engine when its pipe is missing, unless the engine
// this task launched still runs: then wait for its pipe again, up to the
// bound after which it counts as hung and is ended.
asio::awaitable<Result<Client>> connect_or_launch(const TaskContext& ctx, const std::string& name,
                                                  std::optional<Launched>& launched) {
  bool not_running = false;
  auto client = co_await connect_once(name, not_running);
  if (client && launched) launched->missing_since.reset();
  if (client || !not_running) co_return client;

  bool earlier = launched && launched->process.running();
  if (!earlier) {
    launched.reset();
    // One that an earlier run of Zarn launched and that still runs is ours
    // to wait for and end: counted from now, when its pipe is first found
    // missing, as for one we launched and lost.
    if (auto found = find_remembered_engine()) {
      launched.emplace(Launched{std::move(*found), std::nullopt});
      earlier = true;
    }
  }
  if (!earlier) {
    auto started = ctx.options.spawn ? ctx.options.spawn() : spawn_daemon();
    if (!started) co_return fail(started.error());
    remember_engine(*started);
    launched.emplace(Launched{std::move(*started), Clock::now()});
  } else if (!launched->missing_since) {
    launched->missing_since = Clock::now();
  }
  const auto hung_at = *launched->missing_since + ctx.options.hung_limit;
  const auto deadline = std::min(Clock::now() + ctx.options.launch_deadline, hung_at);
  for (;;) {
    if (Clock::now() >= deadline) {
      if (Clock::now() >= hung_at) co_return fail(co_await end_hung(ctx, launched));
      if (!earlier) co_return fail(kDidNotStart);
      co_return fail(Error("still waiting for the engine started before (process " +
                           std::to_string(launched->process.pid()) + ") to open its pipe")
                         .context(kDidNotStart));
    }
    co_await runtime::sleep_for(ctx.options.launch_retry);
    client = co_await connect_once(name, not_running);
    if (client) launched->missing_since.reset();
    if (client || !not_running) co_return client;
  }
}

enum class Ending { lost, ended };

// One connection to the engine: subscribes and lists, then serves the four
// inputs one at a time until the connection is lost or the task ends.
class Connection {
 public:
  Connection(TaskContext& ctx, Client client, std::uint64_t& limit_seen)
      : ctx_(ctx), client_(std::move(client)), limit_seen_(limit_seen) {}

  asio::awaitable<Ending> run() {
    auto subscribe = client_.request(control::ClientMsg(msg::Subscribe{}));
    if (!co_await std::move(subscribe)) co_return Ending::lost;
    auto listing = client_.request(control::ClientMsg(msg::List{}));
    auto list = co_await std::move(listing);
    if (!list) co_return Ending::lost;
    if (auto* listed = std::get_if<control::reply::Streams>(&*list)) {
      // A repeated id keeps its first occurrence.
      for (const auto& info : listed->streams)
        streams_.try_emplace(info.stream, StreamEntry{info.url, info.name, std::nullopt, 0});
    }
    ctx_.snapshot->set_ready();

    next_tick_ = Clock::now();  // the first tick is due at once
    for (;;) {
      Selected next = co_await select_next(
          Inputs{*ctx_.commands, client_, *ctx_.limit, limit_seen_, next_tick_, ctx_.options.stats_period});
      auto ending = co_await std::visit([this](auto& input) { return on(input); }, next);
      if (ending) co_return *ending;
    }
  }

 private:
  using Step = std::optional<Ending>;  // nothing: serve the next input

  asio::awaitable<Step> on(Command& command) {
    co_return co_await std::visit([this](auto& c) { return carry_out(c); }, command);
  }
  asio::awaitable<Step> on(selected::QueueClosed&) { co_return Ending::ended; }
  asio::awaitable<Step> on(control::ServerMsg& message) {
    if (auto* stopped = std::get_if<control::server_msg::Stopped>(&message)) {
      streams_.erase(stopped->stream);
      ctx_.snapshot->stream_stopped(stopped->stream, stopped->reason);
    }
    co_return std::nullopt;  // Viewer events change nothing
  }
  asio::awaitable<Step> on(selected::EndOfStream&) { co_return Ending::lost; }
  asio::awaitable<Step> on(selected::ReadError&) { co_return Ending::lost; }
  asio::awaitable<Step> on(selected::LimitChanged& changed) {
    co_await limit_steps(changed.value);
    co_return std::nullopt;
  }
  asio::awaitable<Step> on(selected::Tick&) {
    co_await refresh_stats(client_, streams_, *ctx_.snapshot);
    co_return std::nullopt;
  }

  asio::awaitable<Step> carry_out(PlayCommand& cmd) {
    const auto cap = ctx_.limit->get();
    ctx_.snapshot->clear_notice();
    auto call = client_.request(control::ClientMsg(msg::Play{cmd.ticket, cap}));
    auto reply = co_await std::move(call);
    if (!reply) {
      cmd.reply.send(tl::unexpected(play_error_text(reply.error())));
      co_return std::nullopt;
    }
    auto* playing = std::get_if<control::reply::Playing>(&*reply);
    if (!playing) {
      cmd.reply.send(tl::unexpected(std::string(kUnexpected)));
      co_return std::nullopt;
    }
    streams_.try_emplace(playing->stream, StreamEntry{playing->url, playing->name, std::nullopt, 0});
    co_await refresh_stats(client_, streams_, *ctx_.snapshot);
    cmd.reply.send({});
    co_return std::nullopt;
  }

  asio::awaitable<Step> carry_out(StopCommand& cmd) {
    auto call = client_.request(control::ClientMsg(msg::Stop{cmd.stream}));
    auto reply = co_await std::move(call);
    // The row goes when the engine reports the stream stopped.
    if (reply)
      cmd.reply.send({});
    else
      cmd.reply.send(tl::unexpected(reply.error().message()));
    co_return std::nullopt;
  }

  asio::awaitable<Step> carry_out(ShutdownCommand& cmd) {
    auto call = client_.request(control::ClientMsg(msg::Shutdown{}));
    (void)co_await std::move(call);
    cmd.reply.send(std::monostate{});
    co_return Ending::ended;
  }

  asio::awaitable<void> limit_steps(std::optional<std::uint64_t> value) {
    std::vector<std::string> ids;
    ids.reserve(streams_.size());
    for (const auto& [id, entry] : streams_) ids.push_back(id);
    bool applied = true;
    for (const auto& id : ids) {
      auto call = client_.request(control::ClientMsg(msg::SetUploadCap{id, value}));
      auto outcome = co_await std::move(call);
      applied = limit_applied(outcome) && applied;
    }
    ctx_.snapshot->set_limit_notice(applied);
  }

  TaskContext& ctx_;
  Client client_;
  std::uint64_t& limit_seen_;
  StreamMap streams_;
  Clock::time_point next_tick_;
};

// A failed attempt is shown and logged in full.
void attempt_failed(TaskContext& ctx, const Error& error) {
  const auto text = error.full_text();
  write_error_log(text);
  ctx.snapshot->set_failed(text);
}

}  // namespace

std::string play_error_text(const Error& error) {
  if (error.code() == control::ErrorCode::BadTicket) return "That doesn't look like a Zarn ticket.";
  return "Couldn't start the stream: " + error.message();
}

bool limit_applied(const Result<control::Reply>& outcome) {
  // A stream that ended meanwhile needs no cap.
  return outcome || outcome.error().code() == control::ErrorCode::UnknownStream;
}

asio::awaitable<void> refresh_stats(Client& client, StreamMap& streams, SharedSnapshot& snapshot) {
  std::vector<std::string> ids;
  ids.reserve(streams.size());
  for (const auto& [id, entry] : streams) ids.push_back(id);
  std::vector<StreamView> rows;
  rows.reserve(streams.size());
  for (const auto& id : ids) {
    auto call = client.request(control::ClientMsg(msg::Stats{id}));
    auto reply = co_await std::move(call);
    if (!reply) continue;
    auto* stats = std::get_if<control::reply::Stats>(&*reply);
    if (!stats) continue;
    auto it = streams.find(id);
    if (it == streams.end()) continue;
    const auto decoded = StreamStats::decode(stats->stats);
    it->second.upload_bps = it->second.update_rate(decoded);
    rows.push_back(stream_view(id, it->second, decoded));
  }
  snapshot.set_streams(std::move(rows));
}

asio::awaitable<Selected> select_next(Inputs in) {
  auto ex = co_await asio::this_coro::executor;
  bool limit_enabled = true;
  asio::steady_timer timer(ex);
  for (;;) {
    const unsigned start = random_start();
    for (unsigned i = 0; i < 4; ++i) {
      switch ((start + i) % 4) {
        case 0: {
          auto polled = in.commands.try_receive();
          if (polled.index() == 0) co_return Selected(std::in_place_index<0>, std::move(std::get<0>(polled)));
          if (polled.index() == 2) co_return selected::QueueClosed{};
          break;
        }
        case 1: {
          auto event = in.client.try_next_event();
          if (!event) break;
          if (!*event) co_return selected::ReadError{event->error()};
          if (!**event) co_return selected::EndOfStream{};
          co_return std::move(***event);
        }
        case 2: {
          if (!limit_enabled) break;
          if (auto value = in.limit.take_new(in.limit_seen)) co_return selected::LimitChanged{*value};
          if (in.limit.exhausted(in.limit_seen)) limit_enabled = false;
          break;
        }
        case 3: {
          if (Clock::now() >= in.next_tick) {
            // Missed ticks come one per call until the schedule is caught up.
            in.next_tick += in.period;
            co_return selected::Tick{};
          }
          break;
        }
      }
    }
    // Nothing ready: sleep until any input may have something. The waits
    // only signal; what they signal stays in its input for the next poll.
    timer.expires_at(in.next_tick);
    co_await asio::experimental::make_parallel_group(
        in.commands.ready().async_wait(asio::experimental::deferred),
        in.client.async_wait_input(asio::experimental::deferred),
        in.limit.bell().async_wait(asio::experimental::deferred), timer.async_wait(asio::experimental::deferred))
        .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  }
}

asio::awaitable<void> run_engine(TaskContext ctx) {
  std::uint64_t limit_seen = 0;  // the initial value counts as seen
  std::optional<Launched> launched;
  for (;;) {
    // Whatever an attempt throws costs that attempt, not the task.
    std::optional<Error> thrown;
    try {
      ctx.snapshot->set_starting();
      const auto name = control::control_pipe_name();
      auto client = co_await connect_or_launch(ctx, name, launched);
      if (!client) {
        attempt_failed(ctx, client.error());
      } else {
        Connection connection(ctx, std::move(*client), limit_seen);
        if (co_await connection.run() == Ending::ended) co_return;  // dropping ctx closes the command queue
      }
    } catch (const std::exception& e) {
      thrown = Error(e.what()).context("the engine task failed");
    } catch (...) {
      thrown = Error("the engine task failed");
    }
    if (thrown) attempt_failed(ctx, *thrown);
    co_await runtime::sleep_for(ctx.options.retry_pause);
  }
}

}  // namespace zarn::engine
