#pragma once

// The browser hand-off host's one job: take a message that the Kestrin browser extension sent,
// queue it in the shared store for the kestrin program, tell the program, and say whether that
// worked and whether the program runs.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrin::handoff {

// The error-level log entries, as a reader of the system log finds them.
inline constexpr const char* kInvalidPayloadLog = "Kestrin Safari handoff: missing or invalid payload";
std::string storeUnavailableLog(const std::string& suite);

class WebExtensionHandler {
 public:
  struct Environment {
    // Where the shared store lives; throws when there is no such place.
    std::function<std::filesystem::path()> storeFolder;
    // Tells the running program that the queue may hold entries; lost when none listens.
    std::function<void()> notifyHost;
    // One error-level log entry.
    std::function<void(const std::string&)> logError;
  };

  explicit WebExtensionHandler(Environment environment);

  // One message, nullopt when the browser's frame held no JSON. Accepted when it is a map whose
  // "url" is a text: then it is appended, unchanged, to the end of the queue (the newest 100
  // stay) and the program is told, even when the store is out of reach. The reply is
  // {"ok": accepted, "appRunning": the store's flag}.
  nlohmann::ordered_json beginRequest(const std::optional<nlohmann::json>& message);

  // The reply to a frame that could not be read as a message (too long, not JSON).
  nlohmann::ordered_json refuse();

 private:
  bool appRunning() const;

  Environment _environment;
};

// Parses one frame's bytes: nullopt for invalid UTF-8, invalid JSON, or JSON nested deeper than
// any hand-off is (the store's readers could not take it back).
std::optional<nlohmann::json> parseMessage(const std::string& bytes);

}  // namespace kestrin::handoff
