/*
 * Runs the client side of the daemon's line protocol over one transport pipe. Impl holds the pipe,
 * a line reader bounded by kMaxLineBytes, the next request id, and a queue of events that arrived
 * while a request was waiting. Bytes enter through read_space and commit, which feed the reader.
 * try_read_message decodes whole lines, and answer sends each message on: the matching Ok or Error
 * ends a request, and other kinds are queued. connect sends a Hello under a deadline before
 * handing out the client; request writes one line and waits for its reply; next_event empties the
 * queue before the reader.
 */
#include "zarn/control/client.hpp"

#include <deque>
#include <tuple>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "line_reader.hpp"
#include "memory.hpp"
#include "zarn/log.hpp"

namespace zarn::control {

namespace {

constexpr std::string_view kLogTarget = "zarn_control::client";

// Joins several lambdas into one visitor for the std::visit in answer.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void log_unexpected(const ServerMsg& msg) {
  if (zarn::log::enabled()) zarn::log::emit(zarn::log::Level::debug, kLogTarget, "unexpected reply", "other", debug_text(msg));
}

}  // namespace

// What read_message gives: a message, the end of the stream, or an error.
using MessageItem = Result<std::optional<ServerMsg>>;

struct Client::Impl {
  explicit Impl(transport::Pipe p) : pipe(std::move(p)) {}

  transport::Pipe pipe;
  detail::LineReader reader{kMaxLineBytes};

  // Ids start at 1 and only grow; answer also takes an Error with id 0 as meant for the request
  // now waiting.
  std::uint64_t next_id = 1;
  // Messages that are neither Ok nor Error, in arrival order, until try_next_event hands them out.
  std::deque<ServerMsg> events;

  // read_message, without waiting: nothing when more input is needed.
  std::optional<MessageItem> try_read_message() {
    // There are four outcomes: nothing (no whole line yet), an error, end of stream (an empty
    // optional), or a line. They are unwrapped in that order.
    auto item = reader.next_line();
    if (!item) return std::nullopt;
    if (!*item) return MessageItem(fail(item->error()));
    if (!**item) return MessageItem(std::nullopt);
    auto msg = decode_server_msg(***item);
    if (!msg) return MessageItem(fail(msg.error().context("bad message from the daemon")));
    return MessageItem(std::move(*msg));
  }

  // Whether `item` ends the request `id`; queues events, drops strays.
  std::optional<Result<Reply>> answer(MessageItem&& item, std::uint64_t id) {
    if (!item) return Result<Reply>(fail(item.error()));
    // End of stream before the reply is an unexpected_eof error, never an empty reply.
    if (!*item) return Result<Reply>(fail("the daemon closed the connection", ErrorKind::unexpected_eof));
    ServerMsg& msg = **item;
    return std::visit(Overloaded{
                          [&](server_msg::Ok& ok) -> std::optional<Result<Reply>> {
                            // An Ok for another id is logged and dropped; the wait goes on.
                            if (ok.id == id) return Result<Reply>(std::move(ok.result));
                            log_unexpected(msg);
                            return std::nullopt;
                          },
                          [&](server_msg::Error& err) -> std::optional<Result<Reply>> {
                            if (err.id == id || err.id == 0) {
                              return Result<Reply>(
                                  fail(Error(err.message + " (" + std::string(name(err.code)) + ")").with_code(err.code)));
                            }
                            log_unexpected(msg);
                            return std::nullopt;
                          },
                          [&](auto&) -> std::optional<Result<Reply>> {
                            // Any other kind is an event: it is queued, and the caller keeps
                            // reading for its reply.
                            events.push_back(std::move(msg));
                            return std::nullopt;
                          },
                      },
                      msg);
  }

  std::string request_line(std::uint64_t id, const ClientMsg& msg) {
    // The newline ends the request, as the daemon's replies are read line by line.
    std::string line = encode_request(id, msg);
    line.push_back('\n');
    return line;
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::uint64_t Client::next_id() const { return impl_->next_id; }

transport::Pipe& Client::pipe() { return impl_->pipe; }

bool Client::input_ready() const { return impl_->reader.input_ready(); }

asio::mutable_buffer Client::read_space() {
  std::span<char> space = impl_->reader.space();
  return asio::buffer(space.data(), space.size());
}

// Bytes are committed even when the read failed, so a partial read is kept. A cancelled wait
// (operation_aborted) counts as neither an error nor end of stream.
void Client::commit(const std::error_code& ec, std::size_t bytes) {
  impl_->reader.commit(bytes);
  if (!ec || ec == asio::error::operation_aborted) return;
  if (transport::is_end_of_stream(ec)) {
    impl_->reader.end_of_stream();
  } else {
    impl_->reader.read_failed(transport::io_error(ec));
  }
}

asio::awaitable<Result<ConnectOutcome>> Client::connect(std::string name) {
  co_return co_await connect(std::move(name), kHandshakeLimit);
}

asio::awaitable<Result<ConnectOutcome>> Client::connect(std::string name, std::chrono::milliseconds handshake_limit) {
  using asio::experimental::deferred;
  using asio::experimental::make_parallel_group;
  using asio::experimental::wait_for_one;

  // An error, nothing (no daemon to connect to, giving NotRunning), or an open pipe.
  auto opened = co_await transport::connect_pipe(name);
  if (!opened) co_return fail(opened.error().context("connecting to the daemon"));
  if (!*opened) co_return ConnectOutcome(NotRunning{});

  Client client(std::make_unique<Impl>(std::move(**opened)));
  Impl& impl = *client.impl_;
  asio::steady_timer deadline(co_await asio::this_coro::executor);
  deadline.expires_after(handshake_limit);
  // The Hello takes the first id, 1.
  const std::uint64_t id = impl.next_id++;
  const std::string line = impl.request_line(id, client_msg::Hello{});
  bool expired = false;

  // The write races the deadline, and the one that finishes first cancels the other, so a write
  // ending in operation_aborted means the timer won.
  auto [write_order, write_ec, written, write_timer_ec] =
      co_await make_parallel_group(asio::async_write(impl.pipe, asio::buffer(line), deferred),
                                   deadline.async_wait(deferred))
          .async_wait(wait_for_one(), asio::use_awaitable);
  (void)write_order;
  (void)written;
  // An error-free timer completion means the deadline passed; this is remembered because the timer
  // will not complete again.
  if (!write_timer_ec) expired = true;
  if (write_ec == asio::error::operation_aborted) co_return fail("the daemon did not answer", ErrorKind::timed_out);
  if (write_ec) co_return fail(transport::io_error(write_ec));

  for (;;) {
    // Lines already here are looked at before the deadline: an answer that
    // is complete when it passes is taken.
    while (auto item = impl.try_read_message()) {
      if (auto outcome = impl.answer(std::move(*item), id)) {
        if (!*outcome) co_return fail(outcome->error());
        co_return ConnectOutcome(std::move(client));
      }
    }
    // Checked only after the buffered lines are drained, so a reply that arrived in time is still
    // taken.
    if (expired) co_return fail("the daemon did not answer", ErrorKind::timed_out);
    auto [order, input_ec, timer_ec] =
        co_await make_parallel_group(client.async_wait_input(deferred), deadline.async_wait(deferred))
            .async_wait(wait_for_one(), asio::use_awaitable);
    (void)order;
    (void)input_ec;
    // Input arriving just sends the loop back to decode it.
    if (!timer_ec) expired = true;
  }
}

asio::awaitable<Result<Reply>> Client::request(ClientMsg msg) {
  Impl& impl = *impl_;
  const std::uint64_t id = impl.next_id++;
  const std::string line = impl.request_line(id, msg);
  std::size_t done = 0;
#if !defined(_WIN32)
  // The socket nearly always takes the whole line at once: writing it here
  // saves the round through the io_context that an asynchronous write's
  // completion costs. What it does not take is written asynchronously.
  {
    std::error_code ec;
    // Non-blocking mode is set once and stays on for later requests.
    if (!impl.pipe.non_blocking()) impl.pipe.non_blocking(true, ec);
    if (!ec) done = impl.pipe.write_some(asio::buffer(line), ec);
    // would_block and try_again only mean the socket is full; done then stays at what was taken,
    // and the rest is written asynchronously.
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return fail(transport::io_error(ec));
  }
#endif
  if (done < line.size()) {
    // The buffer is offset by done, so bytes already written are not sent twice.
    auto [ec, written] = co_await asio::async_write(impl.pipe, asio::buffer(line) + done,
                                                    asio::experimental::as_tuple(asio::use_awaitable));
    (void)written;
    if (ec) co_return fail(transport::io_error(ec));
  }
  for (;;) {
    while (auto item = impl.try_read_message()) {
      // Events and stray replies met while waiting are queued or dropped by answer; only this id
      // ends the loop, and there is no deadline here.
      if (auto outcome = impl.answer(std::move(*item), id)) co_return std::move(*outcome);
    }
    co_await async_wait_input(asio::use_awaitable);
  }
}

std::optional<EventOutcome> Client::try_next_event() {
  Impl& impl = *impl_;
  // Queued events go out first, so arrival order is kept.
  if (!impl.events.empty()) {
    ServerMsg msg = std::move(impl.events.front());
    impl.events.pop_front();
    return EventOutcome(std::move(msg));
  }
  while (auto item = impl.try_read_message()) {
    if (!*item) return EventOutcome(fail(item->error()));
    // End of stream is an outcome holding no message.
    if (!**item) return EventOutcome(std::nullopt);
    ServerMsg& msg = ***item;
    // Here only Viewer and Stopped are events; any other message, such as a reply with no request
    // waiting, is logged and skipped.
    if (std::holds_alternative<server_msg::Viewer>(msg) || std::holds_alternative<server_msg::Stopped>(msg)) {
      return EventOutcome(std::move(msg));
    }
    log_unexpected(msg);
  }
  return std::nullopt;
}

asio::awaitable<EventOutcome> Client::next_event() {
  for (;;) {
    if (auto outcome = try_next_event()) co_return std::move(*outcome);
    // Throws operation_aborted when abandoned; what arrived stays buffered.
    co_await async_wait_input(asio::use_awaitable);
  }
}

}  // namespace zarn::control
