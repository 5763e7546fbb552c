#pragma once
// The shell's own shared state: the link ticket waiting for the page, and
// when the panel last hid itself because it lost the focus. Each field has a
// lock of its own, held only to read or replace it.

#include <chrono>
#include <optional>
#include <string>

#include "runtime/guarded.hpp"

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

 private:
  runtime::Guarded<std::optional<std::string>> ticket_{"ticket lock"};
  runtime::Guarded<std::optional<Clock::time_point>> hidden_{"hidden lock"};
};

}  // namespace zarn::shell
