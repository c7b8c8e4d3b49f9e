/*
 * Decides whether a browser message may be queued, queues it in the shared store, contacts the
 * running program and builds the reply. parseMessage turns a frame into JSON or nullopt, and
 * beginRequest passes that through refusal before touching the queue. Both outcomes end in
 * correctedAppRunning, which brings the store's running flag in line with the program's answer.
 */
#include "web_extension_handler.h"

#include <kestrin/shared_store/handoff_format.h>
#include <kestrin/shared_store/shared_store.h>

#include <exception>
#include <string_view>
#include <utility>

namespace kestrin::handoff {

namespace {

using nlohmann::json;

// A hand-off is a flat map of texts; a little room is left for what an extension may add.
constexpr int kMaxMessageNesting = 32;

// The reason a message is refused, nullopt when it is queued. Every entry of the queue carries
// a text "url" (a media hand-off too, beside its "videoUrl").
std::optional<std::string> refusal(const std::optional<json>& message) {
  // The order matters: find needs an object, and the url has to be known as a text before the
  // format check sees it.
  if (!message || !message->is_object()) return kHandoffNotObject;
  const auto url = message->find("url");
  if (url == message->end() || !url->is_string()) return kHandoffNotWebUrl;
  return handoffFormatProblem(*message);
}

}  // namespace

std::string storeUnavailableLog(const std::string& suite) {
  return "Kestrin Safari handoff: App Group " + suite + " unavailable";
}

std::optional<json> parseMessage(const std::string& bytes) {
  // Depth is measured on the raw bytes, before a parsed tree exists; 40 nested lists inside a map
  // exceed the 32 allowed.
  if (!jsonNestsWithin(bytes, kMaxMessageNesting)) return std::nullopt;
  // The false turns exceptions off, so invalid input comes back as a discarded value.
  json parsed = json::parse(bytes, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

WebExtensionHandler::WebExtensionHandler(Environment environment) : _environment(std::move(environment)) {}

nlohmann::ordered_json WebExtensionHandler::beginRequest(const std::optional<json>& message) {
  if (const std::optional<std::string> reason = refusal(message)) return refuse(*reason);
  try {
    SharedStore store(_environment.storeFolder(), kAppGroupSuite);
    store.appendPendingHandoff(*message);
  } catch (const std::exception& e) {
    _environment.logError(storeUnavailableLog(kAppGroupSuite));
    _environment.logError(std::string("Kestrin Safari handoff: ") + e.what());
  }
  const bool answered = _environment.notifyHost();
  return nlohmann::ordered_json{{"ok", true}, {"appRunning", correctedAppRunning(answered)}};
}

nlohmann::ordered_json WebExtensionHandler::refuse() { return refuse(kHandoffNotObject); }

nlohmann::ordered_json WebExtensionHandler::refuse(const std::string& reason) {
  _environment.logError(std::string(kInvalidPayloadLog) + ": " + reason);
  // Nothing was queued, so the program is only asked whether it answers.
  const bool answered = _environment.programAnswers();
  return nlohmann::ordered_json{
      {"ok", false}, {"error", kHandoffErrorPrefix + reason}, {"appRunning", correctedAppRunning(answered)}};
}

bool WebExtensionHandler::correctedAppRunning(bool answered) const {
  try {
    SharedStore store(_environment.storeFolder(), kAppGroupSuite);
    // The flag is written only on a mismatch, such as a stored true when nobody answered.
    if (store.appRunning() != answered) store.setAppRunning(answered);
  } catch (const std::exception& e) {
    _environment.logError(std::string("Kestrin Safari handoff: cannot correct the running flag: ") +
                          e.what());
  }
  // The socket's answer is returned even when the store threw, so the reply doesn't depend on the
  // flag.
  return answered;
}

}  // namespace kestrin::handoff
