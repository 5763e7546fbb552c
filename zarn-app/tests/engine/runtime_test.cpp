// The small async helpers the engine task leans on: bounded queue, one-shot
// reply, latest-value channel and the time limit.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "runtime/bounded_queue.hpp"
#include "runtime/latest.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/timeout.hpp"

using namespace zarn::runtime;
using namespace std::chrono_literals;

namespace {

// Runs the context on its own thread for the whole test. The work guard keeps `run()` from
// returning while nothing is queued, and `thread` is declared last, so `io` and `work` exist
// before it starts.
struct Runtime : ::testing::Test {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread{[this] { io.run(); }};
  // Releasing the guard alone would leave `run()` busy with any coroutine still parked, such as a
  // send that never got a slot. `stop()` makes it return anyway, so `join()` cannot hang.
  ~Runtime() override {
    work.reset();
    io.stop();
    thread.join();
  }
  template <typename T>
  std::future<T> spawn(asio::awaitable<T> a) {
    // Starts the coroutine on the context's thread. The returned future's `get()` blocks the test
    // thread until the coroutine finishes, and rethrows anything it threw.
    return asio::co_spawn(io, std::move(a), asio::use_future);
  }
};

template <typename T>
bool pending(std::future<T>& f, std::chrono::milliseconds d = 100ms) {
  return f.wait_for(d) == std::future_status::timeout;
}

}  // namespace

// With capacity 16, sixteen sends finish at once and the seventeenth waits for a slot. The items
// come out as 0..16 in send order.
TEST_F(Runtime, QueueWaitsForASlotAndKeepsOrder) {
  auto q = std::make_shared<BoundedQueue<int>>(io.get_executor(), 16);
  QueueSender<int> tx(q);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(spawn(tx.send(i)).get());
  auto seventeenth = spawn(tx.send(16));
  EXPECT_TRUE(pending(seventeenth));
  for (int i = 0; i < 17; ++i) {
    auto got = q->try_receive();
    ASSERT_EQ(got.index(), 0u) << i;
    EXPECT_EQ(std::get<0>(got), i);
    // Receiving item 0 has just freed a slot, so the waiting seventeenth send can finish. `get()`
    // waits for it before the loop reaches item 16.
    if (i == 0) {
      EXPECT_TRUE(seventeenth.get());
    }
  }
  // From the checks here and below, `try_receive` gives a variant: index 0 is an item, 1 is empty
  // while a sender remains, and 2 is closed.
  EXPECT_EQ(q->try_receive().index(), 1u);  // empty, senders remain
}

TEST_F(Runtime, QueueClosesForTheReceiverOnlyWhenSendersAreGoneAndItIsEmpty) {
  auto q = std::make_shared<BoundedQueue<int>>(io.get_executor(), 2);
  {
    QueueSender<int> tx(q);
    // A copy counts as a second sender. Closing needs both gone, which happens when the block
    // ends.
    QueueSender<int> copy(tx);
    ASSERT_TRUE(spawn(copy.send(7)).get());
  }
  auto got = q->try_receive();
  ASSERT_EQ(got.index(), 0u);
  // The queued 7 was still delivered after both senders left. Only once the queue is empty does it
  // report closed.
  EXPECT_EQ(q->try_receive().index(), 2u);
}

TEST_F(Runtime, ClosingDropsQueuedAndWaitingItemsAndRefusesLaterSends) {
  // Capacity 1 with one-shot senders as items, so dropping an item can be seen through its
  // receiver.
  auto q = std::make_shared<BoundedQueue<OneShotSender<int>>>(io.get_executor(), 1);
  QueueSender<OneShotSender<int>> tx(q);
  auto [a_tx, a_rx] = make_oneshot<int>(io.get_executor());
  auto [b_tx, b_rx] = make_oneshot<int>(io.get_executor());
  ASSERT_TRUE(spawn(tx.send(std::move(a_tx))).get());
  auto waiting = spawn(tx.send(std::move(b_tx)));
  EXPECT_TRUE(pending(waiting));
  { QueueReceiver<OneShotSender<int>> rx(q); }  // the receiver leaves
  // The receiver leaving ends the blocked send with false. The queued `a_tx` and the waiting
  // `b_tx` are both dropped, which is why both receivers below get `nullopt`.
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(spawn(a_rx.receive()).get(), std::nullopt);
  EXPECT_EQ(spawn(b_rx.receive()).get(), std::nullopt);
  auto [c_tx, c_rx] = make_oneshot<int>(io.get_executor());
  EXPECT_FALSE(spawn(tx.send(std::move(c_tx))).get());
}

TEST_F(Runtime, ASenderThatGivesUpIsNotQueued) {
  auto q = std::make_shared<BoundedQueue<int>>(io.get_executor(), 1);
  QueueSender<int> tx(q);
  ASSERT_TRUE(spawn(tx.send(1)).get());
  // The inner lambda is called at once with `tx` by reference; `with_timeout` gives false when 50
  // ms pass before the send of 2 finishes.
  auto timed = [](QueueSender<int>& tx) -> asio::awaitable<bool> {
    co_return co_await with_timeout([](QueueSender<int>& tx) -> asio::awaitable<void> { co_await tx.send(2); }(tx),
                                    50ms);
  };
  EXPECT_FALSE(spawn(timed(tx)).get());
  // The timed-out send left nothing behind: only 1 is in the queue, then it is empty (index 1)
  // because `tx` still lives.
  EXPECT_EQ(std::get<0>(q->try_receive()), 1);
  EXPECT_EQ(q->try_receive().index(), 1u);
}

TEST_F(Runtime, OneShotCarriesAValueOrTellsOfADroppedSender) {
  auto [tx, rx] = make_oneshot<std::string>(io.get_executor());
  auto got = spawn(rx.receive());
  EXPECT_TRUE(pending(got, 20ms));
  tx.send("yes");
  EXPECT_EQ(got.get(), "yes");

  auto [tx2, rx2] = make_oneshot<std::string>(io.get_executor());
  auto got2 = spawn(rx2.receive());
  { auto gone = std::move(tx2); }
  EXPECT_EQ(got2.get(), std::nullopt);
}

TEST_F(Runtime, LatestValueMarksEveryStoreAsNew) {
  // The initial 5 does not count as new for `seen` = 0. Two stores of the same 5 are taken once,
  // and a second take without a store gives nothing.
  Latest<std::optional<int>> ch(io.get_executor(), 5);
  std::uint64_t seen = 0;
  EXPECT_EQ(ch.take_new(seen), std::nullopt);
  ch.store(5);
  ch.store(5);
  EXPECT_EQ(ch.take_new(seen), std::optional<std::optional<int>>(5));
  EXPECT_EQ(ch.take_new(seen), std::nullopt);
  ch.store(std::nullopt);
  // `exhausted` needs the sender closed and no unseen value. Here it is false before closing,
  // false with the `nullopt` store unseen, and true after that store is taken.
  EXPECT_FALSE(ch.exhausted(seen));
  ch.close_sender();
  EXPECT_FALSE(ch.exhausted(seen));  // an unseen value is left
  EXPECT_EQ(ch.take_new(seen), std::make_optional(std::optional<int>{}));
  EXPECT_TRUE(ch.exhausted(seen));
  EXPECT_EQ(ch.get(), std::nullopt);
}

TEST_F(Runtime, TimeoutReportsWhichCameFirst) {
  EXPECT_TRUE(spawn(with_timeout(sleep_for(1ms), 5s)).get());
  const auto t0 = std::chrono::steady_clock::now();
  // On timeout the ten-second sleep must be abandoned. The elapsed-time check shows the call
  // returned long before it.
  EXPECT_FALSE(spawn(with_timeout(sleep_for(10s), 50ms)).get());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

// A context being destroyed drops its pending work in an order of its own:
// the task that held a reply may go after the task that waited for it. Each
// case parks the waiter on the reply, leaves the sender's holder pending in a
// different place, and destroys the context: the waiter is dropped unrun and
// the sender's drop wakes nothing.
TEST(RuntimeShutdown, RepliesDroppedWhileTheContextGoesWakeNothingThatIsGone) {
  struct Waiter {
    bool* dropped;
    // Set when the waiter's frame is destroyed, whether or not it ever resumed.
    ~Waiter() { *dropped = true; }
  };
  auto wait_for_reply = [](OneShotReceiver<int> rx, bool* resumed, bool* dropped) -> asio::awaitable<void> {
    Waiter w{dropped};
    (void)co_await rx.receive();
    *resumed = true;
  };
  // Keeps `held` alive in a frame that waits an hour, so the holder is still pending when the
  // context goes.
  auto sleeper = [](auto held) -> asio::awaitable<void> {
    (void)held;
    co_await sleep_for(1h);
  };
  using Sender = OneShotSender<int>;
  struct Case {
    const char* name;
    std::function<void(asio::io_context&, Sender)> hold;
    bool run_holder;  // false: the holder stays queued, never run
  };
  const Case cases[] = {
      {"a task the context never ran",
       [](asio::io_context& io, Sender tx) { asio::post(io, [tx = std::move(tx)] {}); }, false},
      {"a task waiting on a timer",
       [&](asio::io_context& io, Sender tx) { asio::co_spawn(io, sleeper(std::move(tx)), asio::detached); }, true},
      {"a task waiting on another reply",
       [](asio::io_context& io, Sender tx) {
         auto [other_tx, other_rx] = make_oneshot<int>(io.get_executor());
         // The task holds both ends of the other reply and waits on it, so it can never be woken
         // before the context is destroyed.
         auto task = [](Sender held, OneShotReceiver<int> rx, Sender kept) -> asio::awaitable<void> {
           (void)held;
           (void)kept;
           (void)co_await rx.receive();
         };
         asio::co_spawn(io, task(std::move(tx), std::move(other_rx), std::move(other_tx)), asio::detached);
       },
       true},
      {"a queued command whose receiving task goes",
       [&](asio::io_context& io, Sender tx) {
         auto q = std::make_shared<BoundedQueue<Sender>>(io.get_executor(), 1);
         auto queued = std::make_shared<QueueSender<Sender>>(q);
         asio::co_spawn(io, queued->send(std::move(tx)), asio::detached);
         // The sleeper keeps the queue's receiver and sender alive, so the command stays queued
         // while no task receives it.
         asio::co_spawn(io, sleeper(std::make_pair(std::make_shared<QueueReceiver<Sender>>(q), queued)), asio::detached);
       },
       true},
      {"a queued command whose receiving task was never run",
       [](asio::io_context& io, Sender tx) {
         auto q = std::make_shared<BoundedQueue<Sender>>(io.get_executor(), 1);
         QueueSender<Sender> queued(q);
         asio::co_spawn(io, queued.send(std::move(tx)), asio::detached);
         // Runs the send, so `tx` sits in the queue before its only receiver is parked in a
         // handler that never runs.
         io.poll();
         asio::post(io, [rx = std::make_shared<QueueReceiver<Sender>>(q)] {});
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool resumed = false, dropped = false;
    {
      asio::io_context io;
      auto [tx, rx] = make_oneshot<int>(io.get_executor());
      asio::co_spawn(io, wait_for_reply(std::move(rx), &resumed, &dropped), asio::detached);
      // `poll` runs only ready handlers and does not block. After it, the waiter is suspended
      // inside `receive`.
      io.poll();  // the waiter parks on its reply
      c.hold(io, std::move(tx));
      // The context is destroyed at the closing brace with both tasks still pending. The waiter
      // must be destroyed without resuming.
      if (c.run_holder) io.poll();
    }
    EXPECT_TRUE(dropped);
    EXPECT_FALSE(resumed);
  }
}

// The engine handle, with its side of the queue and of the limit channel,
// lives in state that outlasts the runtime: dropping and ringing them then
// touches nothing of the context.
TEST(RuntimeShutdown, HelpersOutlivingTheirContextCanStillBeRungAndDropped) {
  // The optional lets the context be destroyed while the helpers made from its executor are still
  // alive.
  std::optional<asio::io_context> io(std::in_place);
  auto q = std::make_shared<BoundedQueue<int>>(io->get_executor(), 1);
  auto tx = std::make_unique<QueueSender<int>>(q);
  auto limit = std::make_unique<Latest<int>>(io->get_executor(), 0);
  auto [reply_tx, reply_rx] = make_oneshot<int>(io->get_executor());
  io.reset();
  // The context is already gone. Each store, close, send and drop below must finish without it;
  // reaching `SUCCEED` is the check.
  limit->store(1);
  limit->close_sender();
  limit.reset();
  tx.reset();
  reply_tx.send(1);
  q.reset();
  SUCCEED();
}
