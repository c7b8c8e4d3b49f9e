#include "web_extension_handler.h"

#include <kestrin/shared_store/shared_store.h>

#include <exception>
#include <string_view>
#include <utility>

namespace kestrin::handoff {

namespace {

using nlohmann::json;

// A hand-off is a flat map of texts; a little room is left for what an extension may add.
constexpr int kMaxMessageNesting = 32;

bool isAccepted(const std::optional<json>& message) {
  if (!message || !message->is_object()) return false;
  const auto url = message->find("url");
  return url != message->end() && url->is_string();
}

}  // namespace

std::string storeUnavailableLog(const std::string& suite) {
  return "Kestrin Safari handoff: App Group " + suite + " unavailable";
}

std::optional<json> parseMessage(const std::string& bytes) {
  if (!jsonNestsWithin(bytes, kMaxMessageNesting)) return std::nullopt;
  json parsed = json::parse(bytes, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

WebExtensionHandler::WebExtensionHandler(Environment environment) : _environment(std::move(environment)) {}

nlohmann::ordered_json WebExtensionHandler::beginRequest(const std::optional<json>& message) {
  if (!isAccepted(message)) return refuse();
  try {
    SharedStore store(_environment.storeFolder(), kAppGroupSuite);
    store.appendPendingHandoff(*message);
  } catch (const std::exception& e) {
    _environment.logError(storeUnavailableLog(kAppGroupSuite));
    _environment.logError(std::string("Kestrin Safari handoff: ") + e.what());
  }
  _environment.notifyHost();
  return nlohmann::ordered_json{{"ok", true}, {"appRunning", appRunning()}};
}

nlohmann::ordered_json WebExtensionHandler::refuse() {
  _environment.logError(kInvalidPayloadLog);
  return nlohmann::ordered_json{{"ok", false}, {"appRunning", appRunning()}};
}

bool WebExtensionHandler::appRunning() const {
  try {
    return SharedStore(_environment.storeFolder(), kAppGroupSuite).appRunning();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kestrin::handoff
