// The small async helpers the engine task leans on: bounded queue, one-shot
// reply, latest-value channel and the time limit.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "runtime/bounded_queue.hpp"
#include "runtime/latest.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/timeout.hpp"

using namespace zarn::runtime;
using namespace std::chrono_literals;

namespace {

struct Runtime : ::testing::Test {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread{[this] { io.run(); }};
  ~Runtime() override {
    work.reset();
    io.stop();
    thread.join();
  }
  template <typename T>
  std::future<T> spawn(asio::awaitable<T> a) {
    return asio::co_spawn(io, std::move(a), asio::use_future);
  }
};

template <typename T>
bool pending(std::future<T>& f, std::chrono::milliseconds d = 100ms) {
  return f.wait_for(d) == std::future_status::timeout;
}

}  // namespace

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
    if (i == 0) {
      EXPECT_TRUE(seventeenth.get());
    }
  }
  EXPECT_EQ(q->try_receive().index(), 1u);  // empty, senders remain
}

TEST_F(Runtime, QueueClosesForTheReceiverOnlyWhenSendersAreGoneAndItIsEmpty) {
  auto q = std::make_shared<BoundedQueue<int>>(io.get_executor(), 2);
  {
    QueueSender<int> tx(q);
    QueueSender<int> copy(tx);
    ASSERT_TRUE(spawn(copy.send(7)).get());
  }
  auto got = q->try_receive();
  ASSERT_EQ(got.index(), 0u);
  EXPECT_EQ(q->try_receive().index(), 2u);
}

TEST_F(Runtime, ClosingDropsQueuedAndWaitingItemsAndRefusesLaterSends) {
  auto q = std::make_shared<BoundedQueue<OneShotSender<int>>>(io.get_executor(), 1);
  QueueSender<OneShotSender<int>> tx(q);
  auto [a_tx, a_rx] = make_oneshot<int>(io.get_executor());
  auto [b_tx, b_rx] = make_oneshot<int>(io.get_executor());
  ASSERT_TRUE(spawn(tx.send(std::move(a_tx))).get());
  auto waiting = spawn(tx.send(std::move(b_tx)));
  EXPECT_TRUE(pending(waiting));
  { QueueReceiver<OneShotSender<int>> rx(q); }  // the receiver leaves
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
  auto timed = [](QueueSender<int>& tx) -> asio::awaitable<bool> {
    co_return co_await with_timeout([](QueueSender<int>& tx) -> asio::awaitable<void> { co_await tx.send(2); }(tx),
                                    50ms);
  };
  EXPECT_FALSE(spawn(timed(tx)).get());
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
  Latest<std::optional<int>> ch(io.get_executor(), 5);
  std::uint64_t seen = 0;
  EXPECT_EQ(ch.take_new(seen), std::nullopt);
  ch.store(5);
  ch.store(5);
  EXPECT_EQ(ch.take_new(seen), std::optional<std::optional<int>>(5));
  EXPECT_EQ(ch.take_new(seen), std::nullopt);
  ch.store(std::nullopt);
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
  EXPECT_FALSE(spawn(with_timeout(sleep_for(10s), 50ms)).get());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}
