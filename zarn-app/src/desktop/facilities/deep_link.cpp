/*
 * Picks scheme URLs out of command-line arguments and passes them on: the first launch's links are
 * stored at construction, and those a second launch hands over go to every subscribed handler, or
 * wait in a queue until the first subscription. A mutex guards the handler list and the queue;
 * handlers run outside it.
 */
#include "desktop/facilities/deep_link.hpp"

namespace zarn::desktop {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The URL's text form when `text` is a URL of `scheme`, else nothing.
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

}  // namespace

std::vector<std::string> launch_links(const std::vector<std::string>& args, std::string_view scheme) {
  std::vector<std::string> urls;
  // Starts at 1 to skip the program path.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (auto url = scheme_url(args[i], scheme)) urls.push_back(std::move(*url));
  }
  return urls;
}

std::vector<std::string> second_launch_links(const std::vector<std::string>& args, std::string_view scheme) {
  // The system opens a link by starting the program with it alone; a link
  // among other arguments is not such an opening.
  if (args.size() != 2) return {};
  return launch_links(args, scheme);
}

DeepLinkService::DeepLinkService(std::string scheme, const std::vector<std::string>& process_args)
    : scheme_(std::move(scheme)), launch_(launch_links(process_args, scheme_)) {}

Result<std::optional<std::vector<std::string>>> DeepLinkService::launch_urls() {
  if (launch_.empty()) return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(launch_);
}

void DeepLinkService::on_open_url(std::function<void(const std::vector<std::string>& urls)> handler) {
  std::vector<std::vector<std::string>> pending;
  {
    std::lock_guard lock(mutex_);
    handlers_.push_back(handler);
    // Only the first subscriber takes the queued links; it gets them after the lock is released,
    // one call per earlier second launch.
    if (handlers_.size() == 1) pending.swap(pending_);
  }
  for (const auto& urls : pending) handler(urls);
}

std::vector<std::string> DeepLinkService::handle_cli_arguments(const std::vector<std::string>& args) {
  auto urls = second_launch_links(args, scheme_);
  if (urls.empty()) return urls;
  std::vector<std::function<void(const std::vector<std::string>&)>> handlers;
  {
    std::lock_guard lock(mutex_);
    if (handlers_.empty()) {
      pending_.push_back(urls);
      return urls;
    }
    handlers = handlers_;
  }
  // Handlers are copied under the lock and called after it, so a handler may subscribe again
  // without blocking on the non-recursive mutex.
  for (const auto& h : handlers) h(urls);
  return urls;
}

}  // namespace zarn::desktop
