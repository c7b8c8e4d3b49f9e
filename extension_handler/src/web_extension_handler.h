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
    // Tells the running program that the queue may hold entries; true when a program answered
    // (none listening: the note is lost, the entry waits for the program's next start).
    std::function<bool()> notifyHost;
    // Whether a program of this user answers on its socket.
    std::function<bool()> programAnswers;
    // One error-level log entry.
    std::function<void(const std::string&)> logError;
  };

  explicit WebExtensionHandler(Environment environment);

  // One message, nullopt when the browser's frame held no JSON. Accepted when it is a map whose
  // "url" is a text and that the program can take as a download (the app's own hand-off check):
  // then it is appended, unchanged, to the end of the queue (the newest 100 stay) and the
  // program is told, even when the store is out of reach. The reply is {"ok": true,
  // "appRunning": whether a program answered}, or {"ok": false, "error": the reason,
  // "appRunning": ...} with nothing queued.
  nlohmann::ordered_json beginRequest(const std::optional<nlohmann::json>& message);

  // The reply to a frame that could not be read as a message (too long, not JSON).
  nlohmann::ordered_json refuse();

 private:
  nlohmann::ordered_json refuse(const std::string& reason);
  // Sets the store's flag to what the program's socket told, when the flag says otherwise (a
  // program that was killed leaves it true).
  bool correctedAppRunning(bool answered) const;

  Environment _environment;
};

// Parses one frame's bytes: nullopt for invalid UTF-8, invalid JSON, or JSON nested deeper than
// any hand-off is (the store's readers could not take it back).
std::optional<nlohmann::json> parseMessage(const std::string& bytes);

}  // namespace kestrin::handoff
