/*
 * Tests PanelState's single ticket slot, where a later put replaces an earlier one and a take
 * empties it, and checks that a Guarded value whose holder throws half-way through an update
 * aborts on the next access with the lock's name in the message.
 */
#include <gtest/gtest.h>

#include "shell/panel_state.hpp"

namespace {

TEST(PanelState, TicketIsTakenWholeAndOnce) {
  zarn::shell::PanelState state;
  EXPECT_EQ(state.take_ticket(), std::nullopt);
  state.put_ticket("zarn1first");
  state.put_ticket("zarn1second");
  EXPECT_EQ(state.take_ticket(), "zarn1second");
  EXPECT_EQ(state.take_ticket(), std::nullopt);
  EXPECT_EQ(state.hidden(), std::nullopt);
}

TEST(GuardedDeathTest, AThrowingHolderPoisonsTheLock) {
  EXPECT_DEATH(
      {
        zarn::runtime::Guarded<int> g("ticket lock", 1);
        try {
          g.with([](int& v) {
            v = 2;
            throw std::runtime_error("half-way");
          });
        } catch (...) {
        }
        g.get();
      },
      "ticket lock");
}

}  // namespace
