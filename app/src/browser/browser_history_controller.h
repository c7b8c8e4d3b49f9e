#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "core/preferences_store.h"
#include "core/state_notifier.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace kestrin {

// One page the in-app browser finished loading.
struct BrowserHistoryEntry {
  QString url;          // trimmed http(s) address
  QDateTime visitedAt;  // local time
  std::optional<QString> title;

  // The trimmed title, else the address's host, else the address.
  QString displayTitle() const;

  Json toJson() const;
  // Throws RecordReadError unless "url" is a text, "visitedAt" a date-time text and "title" a
  // text or null.
  static BrowserHistoryEntry fromJson(const Json& json);

  friend bool operator==(const BrowserHistoryEntry&, const BrowserHistoryEntry&) = default;
};

inline constexpr int kBrowserHistoryCapacity = 200;
inline constexpr const char* kBrowserHistoryKey = "browser_history";

// The browser's visited pages, newest first, each address once, at most 200; kept in the
// preferences as one JSON text per entry. The only reader and writer of that key.
class BrowserHistoryController : public StateNotifier<std::vector<BrowserHistoryEntry>> {
 public:
  // Loads the stored list at once.
  BrowserHistoryController(PreferencesStore& preferences, const Clock& clock);

  // Reads the stored list again; elements that do not decode are left out.
  void load();
  // Puts the address first with the time of now; an address that does not parse or is not
  // http(s) is ignored. Throws PreferencesWriteError after the list has changed when it cannot
  // be saved.
  void add(const QString& url, const std::optional<QString>& title = std::nullopt);

  static std::optional<BrowserHistoryEntry> decodeEntry(const QString& text);

 private:
  void persist();

  PreferencesStore& _preferences;
  const Clock& _clock;
};

}  // namespace kestrin
