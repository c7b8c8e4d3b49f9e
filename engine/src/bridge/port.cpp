#include "bridge/port.h"

#include <atomic>
#include <charconv>
#include <limits>
#include <mutex>

namespace bridge {
namespace {

int32_t refuse_every_message(int64_t, const uint8_t*, int32_t) { return 0; }
// Once the app runtime is gone, engine threads that are still running post into nothing.
int32_t drop_every_message(int64_t, const uint8_t*, int32_t) { return 1; }

std::atomic<forge_bridge_post_fn> g_post{&refuse_every_message};

std::mutex g_runtimes_mutex;
int g_attached_runtimes = 0;

void detach_app_runtime() {
  std::lock_guard<std::mutex> lock(g_runtimes_mutex);
  if (g_attached_runtimes > 0) --g_attached_runtimes;
  if (g_attached_runtimes == 0) g_post.store(&drop_every_message);
}

}  // namespace

void store_post_function(forge_bridge_post_fn post) { g_post.store(post ? post : &refuse_every_message); }

bool post_message(int64_t port, const std::vector<uint8_t>& message) {
  if (message.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  forge_bridge_post_fn post = g_post.load();
  return post(port, message.data(), static_cast<int32_t>(message.size())) != 0;
}

forge_bridge_shutdown_fn create_shutdown_hook() {
  std::lock_guard<std::mutex> lock(g_runtimes_mutex);
  ++g_attached_runtimes;
  return &detach_app_runtime;
}

std::optional<int64_t> parse_port_text(std::string_view text) {
  // from_chars takes a leading '-' but not '+'; a lone sign or an empty text is refused.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace bridge
