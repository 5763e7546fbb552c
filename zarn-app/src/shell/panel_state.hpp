#pragma once
// The shell's own shared state: the link ticket waiting for the page, when
// the panel last hid itself because it lost the focus, and the settings saves
// under way. Each field has a lock of its own, held only to read or replace it.

#include <chrono>
#include <optional>
#include <string>

#include "runtime/guarded.hpp"
#include "runtime/in_order.hpp"

namespace zarn::shell {

class PanelState {
 public:
  using Clock = std::chrono::steady_clock;

  // Replaces any waiting ticket.
  void put_ticket(std::string ticket) { ticket_.set(std::move(ticket)); }
  // Takes the waiting ticket out, leaving none.
  std::optional<std::string> take_ticket() { return ticket_.take(); }

  void set_hidden(Clock::time_point when) { hidden_.set(when); }
  std::optional<Clock::time_point> hidden() { return hidden_.get(); }

  // Settings saves run here: off the UI thread, one at a time, in order.
  runtime::InOrder& settings_saves() { return settings_saves_; }

 private:
  runtime::Guarded<std::optional<std::string>> ticket_{"ticket lock"};
  runtime::Guarded<std::optional<Clock::time_point>> hidden_{"hidden lock"};
  runtime::InOrder settings_saves_;
};

}  // namespace zarn::shell
