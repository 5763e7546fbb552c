#include "engine/task.hpp"

#include <cstdint>
#include <random>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "engine/launch.hpp"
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

// Connect, launching the engine when its pipe is missing.
asio::awaitable<Result<Client>> connect_or_launch(const TaskContext& ctx, const std::string& name) {
  bool not_running = false;
  auto client = co_await connect_once(name, not_running);
  if (client || !not_running) co_return client;

  auto launched = ctx.options.spawn ? ctx.options.spawn() : spawn_daemon();
  if (!launched) co_return fail(launched.error());
  const auto deadline = Clock::now() + ctx.options.launch_deadline;
  for (;;) {
    if (Clock::now() >= deadline) co_return fail(kDidNotStart);
    co_await runtime::sleep_for(ctx.options.launch_retry);
    client = co_await connect_once(name, not_running);
    if (client || !not_running) co_return client;
  }
}

enum class Ending { lost, ended };

asio::awaitable<void> play_steps(TaskContext& ctx, Client& client, StreamMap& streams, PlayCommand& cmd) {
  const auto cap = ctx.limit->get();
  ctx.snapshot->clear_notice();
  auto call = client.request(control::ClientMsg(msg::Play{cmd.ticket, cap}));
  auto reply = co_await std::move(call);
  if (!reply) {
    cmd.reply.send(tl::unexpected(play_error_text(reply.error())));
    co_return;
  }
  auto* playing = std::get_if<control::reply::Playing>(&*reply);
  if (!playing) {
    cmd.reply.send(tl::unexpected(std::string(kUnexpected)));
    co_return;
  }
  streams.try_emplace(playing->stream, StreamEntry{playing->url, playing->name, std::nullopt, 0});
  co_await refresh_stats(client, streams, *ctx.snapshot);
  cmd.reply.send({});
}

asio::awaitable<void> limit_steps(TaskContext& ctx, Client& client, StreamMap& streams,
                                  std::optional<std::uint64_t> value) {
  std::vector<std::string> ids;
  ids.reserve(streams.size());
  for (const auto& [id, entry] : streams) ids.push_back(id);
  bool applied = true;
  for (const auto& id : ids) {
    auto call = client.request(control::ClientMsg(msg::SetUploadCap{id, value}));
    auto outcome = co_await std::move(call);
    applied = limit_applied(outcome) && applied;
  }
  ctx.snapshot->set_limit_notice(applied);
}

asio::awaitable<Ending> run_connected(TaskContext& ctx, Client client, std::uint64_t& limit_seen) {
  StreamMap streams;
  auto subscribe = client.request(control::ClientMsg(msg::Subscribe{}));
  if (!co_await std::move(subscribe)) co_return Ending::lost;
  auto listing = client.request(control::ClientMsg(msg::List{}));
  auto list = co_await std::move(listing);
  if (!list) co_return Ending::lost;
  if (auto* listed = std::get_if<control::reply::Streams>(&*list)) {
    // A repeated id keeps its first occurrence.
    for (const auto& info : listed->streams)
      streams.try_emplace(info.stream, StreamEntry{info.url, info.name, std::nullopt, 0});
  }
  ctx.snapshot->set_ready();

  Clock::time_point next_tick = Clock::now();  // the first tick is due at once
  for (;;) {
    Selected next = co_await select_next(
        Inputs{*ctx.commands, client, *ctx.limit, limit_seen, next_tick, ctx.options.stats_period});
    switch (next.index()) {
      case 0: {  // a command
        auto& command = std::get<Command>(next);
        if (auto* play = std::get_if<PlayCommand>(&command)) {
          co_await play_steps(ctx, client, streams, *play);
        } else if (auto* stop = std::get_if<StopCommand>(&command)) {
          auto call = client.request(control::ClientMsg(msg::Stop{stop->stream}));
          auto reply = co_await std::move(call);
          if (reply)
            stop->reply.send({});
          else
            stop->reply.send(tl::unexpected(reply.error().message()));
        } else {
          auto call = client.request(control::ClientMsg(msg::Shutdown{}));
          (void)co_await std::move(call);
          std::get<ShutdownCommand>(command).reply.send(std::monostate{});
          co_return Ending::ended;
        }
        break;
      }
      case 1:  // the queue is closed
        co_return Ending::ended;
      case 2: {  // a stream event
        if (auto* stopped = std::get_if<control::server_msg::Stopped>(&std::get<control::ServerMsg>(next))) {
          streams.erase(stopped->stream);
          ctx.snapshot->stream_stopped(stopped->stream, stopped->reason);
        }
        break;
      }
      case 3:  // end of stream
      case 4:  // read error
        co_return Ending::lost;
      case 5:
        co_await limit_steps(ctx, client, streams, std::get<selected::LimitChanged>(next).value);
        break;
      case 6:
        co_await refresh_stats(client, streams, *ctx.snapshot);
        break;
    }
  }
}

}  // namespace

std::string play_error_text(const Error& error) {
  if (error.message().find("BadTicket") != std::string::npos) return "That doesn't look like a Zarn ticket.";
  return "Couldn't start the stream: " + error.message();
}

bool limit_applied(const Result<control::Reply>& outcome) {
  if (outcome) return true;
  return outcome.error().message().find("UnknownStream") != std::string::npos;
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
    it->second.upload_bps = it->second.update_rate(stats->stats);
    rows.push_back(stream_view(id, it->second, stats->stats));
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
  for (;;) {
    ctx.snapshot->set_starting();
    const auto name = control::control_pipe_name();
    auto client = co_await connect_or_launch(ctx, name);
    if (!client) {
      const auto text = client.error().full_text();
      write_error_log(text);
      ctx.snapshot->set_failed(text);
    } else if (co_await run_connected(ctx, std::move(*client), limit_seen) == Ending::ended) {
      co_return;  // dropping ctx closes the command queue
    }
    co_await runtime::sleep_for(ctx.options.retry_pause);
  }
}

}  // namespace zarn::engine
