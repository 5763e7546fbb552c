#include "zarn/control/client.hpp"

#include <array>
#include <cstring>
#include <deque>
#include <tuple>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "zarn/control/log.hpp"
#include "zarn/control/utf8.hpp"

namespace zarn::control {

namespace {

constexpr std::string_view kLogTarget = "zarn_control::client";
constexpr std::size_t kReadBuffer = 8192;
// A partial-line buffer that grew beyond this for one line is released.
constexpr std::size_t kKeepPendingBelow = 64 * 1024;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// How many bytes at the start of `s` are ASCII, eight at a time: engine lines
// nearly always are, and then need no closer UTF-8 check.
std::size_t ascii_prefix(std::string_view s) {
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  std::size_t i = 0;
  for (; s.size() - i >= 8; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & kHigh) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

void log_unexpected(const ServerMsg& msg) {
  if (log::enabled()) log::emit(log::Level::debug, kLogTarget, "unexpected reply", "other", debug_text(msg));
}

}  // namespace

// What the reader hands out next: a line (valid only until the next call),
// a line-level or read error, the end of the stream (nullopt inside).
using LineItem = Result<std::optional<std::string_view>>;
// What read_message gives: a message, the end of the stream, or an error.
using MessageItem = Result<std::optional<ServerMsg>>;

struct Client::Impl {
  explicit Impl(transport::Pipe p) : pipe(std::move(p)) {}

  transport::Pipe pipe;

  // The reader: bytes [begin, end) of `buffer` are received but not yet
  // looked at; `pending` holds the start of a line whose end has not come.
  std::array<char, kReadBuffer> buffer;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string pending;
  bool oversized = false;       // the pending line passed the bound: skipping to its end
  bool clear_pending = false;   // `pending` was handed out as the last line
  bool eof = false;
  std::optional<Error> failure;  // a read failure not yet reported

  std::uint64_t next_id = 1;
  std::deque<ServerMsg> events;

  void append(const char* data, std::size_t n) {
    if (oversized) return;
    if (pending.size() + n > kMaxLineBytes) {
      oversized = true;
      std::string().swap(pending);
      return;
    }
    pending.append(data, n);
  }

  LineItem finish(std::string_view line, bool had_lf) {
    if (oversized) {
      oversized = false;
      return fail("a line from the daemon is longer than " + std::to_string(kMaxLineBytes) + " bytes",
                  ErrorKind::invalid_data);
    }
    if (had_lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto bad = ascii_prefix(line) == line.size() ? std::nullopt : first_invalid_utf8(line)) {
      return fail("a line from the daemon is not valid UTF-8: invalid sequence at byte " + std::to_string(*bad),
                  ErrorKind::invalid_data);
    }
    return std::optional<std::string_view>(line);
  }

  // The next item, or nothing when more input is needed.
  std::optional<LineItem> next_line() {
    if (clear_pending) {
      // The capacity of an unusually long line is given back, not kept.
      if (pending.capacity() > kKeepPendingBelow)
        std::string().swap(pending);
      else
        pending.clear();
      clear_pending = false;
    }
    const char* data = buffer.data();
    if (begin < end) {
      const void* lf = std::memchr(data + begin, '\n', end - begin);
      if (lf != nullptr) {
        std::size_t at = static_cast<const char*>(lf) - data;
        std::size_t from = begin;
        begin = at + 1;
        if (pending.empty() && !oversized) return finish(std::string_view(data + from, at - from), true);
        append(data + from, at - from);
        clear_pending = true;
        return finish(pending, true);
      }
      append(data + begin, end - begin);
    }
    begin = end = 0;
    if (failure) {
      Error e = std::move(*failure);
      failure.reset();
      return LineItem(fail(std::move(e)));
    }
    if (eof) {
      if (!pending.empty() || oversized) {
        clear_pending = true;
        return finish(pending, false);
      }
      return LineItem(std::nullopt);
    }
    return std::nullopt;
  }

  // read_message, without waiting: nothing when more input is needed.
  std::optional<MessageItem> try_read_message() {
    auto item = next_line();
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
    if (!*item) return Result<Reply>(fail("the daemon closed the connection", ErrorKind::unexpected_eof));
    ServerMsg& msg = **item;
    return std::visit(Overloaded{
                          [&](server_msg::Ok& ok) -> std::optional<Result<Reply>> {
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
                            events.push_back(std::move(msg));
                            return std::nullopt;
                          },
                      },
                      msg);
  }

  std::string request_line(std::uint64_t id, const ClientMsg& msg) {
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

bool Client::input_ready() const { return impl_->begin < impl_->end || impl_->eof || impl_->failure.has_value(); }

asio::mutable_buffer Client::read_space() {
  // Only asked for once everything buffered has been looked at.
  impl_->begin = impl_->end = 0;
  return asio::buffer(impl_->buffer);
}

void Client::commit(const std::error_code& ec, std::size_t bytes) {
  impl_->end += bytes;
  if (!ec || ec == asio::error::operation_aborted) return;
  if (transport::is_end_of_stream(ec)) {
    impl_->eof = true;
  } else {
    impl_->failure = transport::io_error(ec);
  }
}

asio::awaitable<Result<ConnectOutcome>> Client::connect(std::string name) {
  co_return co_await connect(std::move(name), kHandshakeLimit);
}

asio::awaitable<Result<ConnectOutcome>> Client::connect(std::string name, std::chrono::milliseconds handshake_limit) {
  using asio::experimental::deferred;
  using asio::experimental::make_parallel_group;
  using asio::experimental::wait_for_one;

  auto opened = co_await transport::connect_pipe(name);
  if (!opened) co_return fail(opened.error().context("connecting to the daemon"));
  if (!*opened) co_return ConnectOutcome(NotRunning{});

  Client client(std::make_unique<Impl>(std::move(**opened)));
  Impl& impl = *client.impl_;
  asio::steady_timer deadline(co_await asio::this_coro::executor);
  deadline.expires_after(handshake_limit);
  const std::uint64_t id = impl.next_id++;
  const std::string line = impl.request_line(id, client_msg::Hello{});
  bool expired = false;

  auto [write_order, write_ec, written, write_timer_ec] =
      co_await make_parallel_group(asio::async_write(impl.pipe, asio::buffer(line), deferred),
                                   deadline.async_wait(deferred))
          .async_wait(wait_for_one(), asio::use_awaitable);
  (void)write_order;
  (void)written;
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
    if (expired) co_return fail("the daemon did not answer", ErrorKind::timed_out);
    auto [order, input_ec, timer_ec] =
        co_await make_parallel_group(client.async_wait_input(deferred), deadline.async_wait(deferred))
            .async_wait(wait_for_one(), asio::use_awaitable);
    (void)order;
    (void)input_ec;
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
    if (!impl.pipe.non_blocking()) impl.pipe.non_blocking(true, ec);
    if (!ec) done = impl.pipe.write_some(asio::buffer(line), ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return fail(transport::io_error(ec));
  }
#endif
  if (done < line.size()) {
    auto [ec, written] = co_await asio::async_write(impl.pipe, asio::buffer(line) + done,
                                                    asio::experimental::as_tuple(asio::use_awaitable));
    (void)written;
    if (ec) co_return fail(transport::io_error(ec));
  }
  for (;;) {
    while (auto item = impl.try_read_message()) {
      if (auto outcome = impl.answer(std::move(*item), id)) co_return std::move(*outcome);
    }
    co_await async_wait_input(asio::use_awaitable);
  }
}

std::optional<EventOutcome> Client::try_next_event() {
  Impl& impl = *impl_;
  if (!impl.events.empty()) {
    ServerMsg msg = std::move(impl.events.front());
    impl.events.pop_front();
    return EventOutcome(std::move(msg));
  }
  while (auto item = impl.try_read_message()) {
    if (!*item) return EventOutcome(fail(item->error()));
    if (!**item) return EventOutcome(std::nullopt);
    ServerMsg& msg = ***item;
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
