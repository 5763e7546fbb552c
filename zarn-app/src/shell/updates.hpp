#pragma once
// The updater's shared state: the last update a check found. Replaced by each
// later find, never emptied.

#include <optional>
#include <string>

#include "desktop/app.hpp"
#include "runtime/guarded.hpp"

namespace zarn::shell {

class Updates {
 public:
  void store(desktop::UpdateRecord record) { pending_.set(std::move(record)); }
  std::optional<desktop::UpdateRecord> pending() { return pending_.get(); }
  std::optional<std::string> pending_version() {
    return pending_.with([](const std::optional<desktop::UpdateRecord>& r) -> std::optional<std::string> {
      if (!r) return std::nullopt;
      return r->version;
    });
  }

 private:
  runtime::Guarded<std::optional<desktop::UpdateRecord>> pending_{"update lock"};
};

}  // namespace zarn::shell
