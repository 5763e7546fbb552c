#include "desktop/facilities/deep_link.hpp"

#include <nlohmann/json.hpp>

namespace zarn::desktop {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string payload_of(const std::string& url) {
  return nlohmann::json::array({url}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<std::string> scheme_url(std::string_view text, std::string_view scheme) {
  if (text.size() <= scheme.size() || text[scheme.size()] != ':' || scheme.empty() || !is_alpha(scheme[0])) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (lower(text[i]) != lower(scheme[i])) return std::nullopt;
  }
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return std::nullopt;
  }
  std::string out(text);
  for (std::size_t i = 0; i < scheme.size(); ++i) out[i] = lower(out[i]);
  return out;
}

DeepLinkService::DeepLinkService(std::string scheme, const std::vector<std::string>& process_args)
    : scheme_(std::move(scheme)) {
  for (std::size_t i = 1; i < process_args.size(); ++i) {
    if (auto url = scheme_url(process_args[i], scheme_)) launch_.push_back(std::move(*url));
  }
}

Result<std::optional<std::vector<std::string>>> DeepLinkService::launch_urls() {
  if (launch_.empty()) return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(launch_);
}

void DeepLinkService::on_open_url(std::function<void(const std::string& payload)> handler) {
  std::vector<std::string> pending;
  {
    std::lock_guard lock(mutex_);
    handlers_.push_back(handler);
    if (handlers_.size() == 1) pending.swap(pending_);
  }
  for (const auto& p : pending) handler(p);
}

void DeepLinkService::handle_cli_arguments(const std::vector<std::string>& args) {
  if (args.size() != 2) return;
  auto url = scheme_url(args[1], scheme_);
  if (!url) return;
  auto payload = payload_of(*url);
  std::vector<std::function<void(const std::string&)>> handlers;
  {
    std::lock_guard lock(mutex_);
    if (handlers_.empty()) {
      pending_.push_back(std::move(payload));
      return;
    }
    handlers = handlers_;
  }
  for (const auto& h : handlers) h(payload);
}

}  // namespace zarn::desktop
