/*
 * Encodes and decodes the one-line JSON launch message, reads the primary's reply, and hashes text
 * into 16 hex digits for the endpoint name. SingleInstance::acquire turns the result of
 * detail::acquire into a primary that owns its Impl or into HandedOver.
 */
#include "desktop/facilities/single_instance.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "desktop/facilities/single_instance_impl.hpp"

namespace zarn::desktop {

std::string encode_launch_message(const LaunchMessage& message) {
  nlohmann::ordered_json j;
  j["args"] = message.args;
  j["cwd"] = message.cwd;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Result<LaunchMessage> decode_launch_message(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("a launch message must be a JSON object", ErrorKind::invalid_data);
  auto args = j.find("args");
  auto cwd = j.find("cwd");
  // Other members of the object are ignored; only these two are checked.
  if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string()) {
    return fail("a launch message needs \"args\" and \"cwd\"", ErrorKind::invalid_data);
  }
  LaunchMessage out;
  for (const auto& a : *args) {
    if (!a.is_string()) return fail("launch arguments must be strings", ErrorKind::invalid_data);
    out.args.push_back(a.get<std::string>());
  }
  out.cwd = cwd->get<std::string>();
  return out;
}

namespace detail {

Result<Answer> read_answer(std::string_view reply) {
  if (reply == kTaken) return Answer::taken;
  if (reply == kClosing) return Answer::closing;
  // An ending primary may close a connection it no longer serves.
  if (reply.empty()) return fail("the running instance closed the connection unanswered", ErrorKind::unexpected_eof);
  // Any other non-empty reply counts as a refusal.
  return fail("the running instance refused the launch", ErrorKind::permission_denied);
}

std::string hash_hex(std::string_view text) {
  // FNV-1a: the name only has to differ between data folders, not resist
  // anyone; the peer checks are what keep other users out.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  static const char digits[] = "0123456789abcdef";
  std::string out(16, '0');
  // Digits are filled from the right, four bits at a time, so the lowest nibble ends up last.
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = digits[h & 0xF];
  return out;
}

}  // namespace detail

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because the unique_ptr deleter needs the full type.
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

Result<std::variant<SingleInstance, HandedOver>> SingleInstance::acquire(Options options, Callback callback) {
  auto got = detail::acquire(options, std::move(callback));
  if (!got) return fail(got.error());
  // A null Impl from detail::acquire means the launch was handed to the running primary.
  if (!*got) return HandedOver{};
  return SingleInstance(std::move(*got));
}

}  // namespace zarn::desktop
