/*
 * Keeps the list of visited pages as published state and mirrors it in the preferences, one JSON
 * text per entry. Construction reads the stored list once; after that add() builds a complete new
 * list, publishes it and has persist() write what state() then holds. So the state has to be set
 * before persist() runs, and a failed write leaves the new list in memory.
 */
#include "browser/browser_history_controller.h"

#include "browser/browser_address.h"
#include "download/domain/download_item.h"

#include <QStringList>
#include <QUrl>

namespace kestrin {

QString BrowserHistoryEntry::displayTitle() const {
  const QString trimmed = title.value_or(QString()).trimmed();
  if (!trimmed.isEmpty()) return trimmed;
  const QUrl parsed(url);
  if (parsed.isValid() && !parsed.host().isEmpty()) return parsed.host();
  return url;
}

Json BrowserHistoryEntry::toJson() const {
  Json json{{"url", toUtf8(url)}, {"visitedAt", toUtf8(isoDateTimeText(visitedAt.toLocalTime()))}};
  json["title"] = title ? Json(toUtf8(*title)) : Json(nullptr);
  return json;
}

// A missing title reads the same as a null one, while a title of another kind rejects the whole
// entry.
BrowserHistoryEntry BrowserHistoryEntry::fromJson(const Json& json) {
  if (!json.is_object()) throw RecordReadError("history entry is not an object");
  const auto url = json.find("url");
  if (url == json.end() || !url->is_string()) throw RecordReadError("history entry has no url");
  const auto visited = json.find("visitedAt");
  if (visited == json.end() || !visited->is_string()) throw RecordReadError("history entry has no visitedAt");
  const std::optional<QDateTime> visitedAt = parseIsoDateTime(fromUtf8(visited->get<std::string>()));
  if (!visitedAt) throw RecordReadError("history entry has an unreadable visitedAt");
  std::optional<QString> title;
  if (const auto t = json.find("title"); t != json.end() && !t->is_null()) {
    if (!t->is_string()) throw RecordReadError("history entry title is not a text");
    title = fromUtf8(t->get<std::string>());
  }
  return {.url = fromUtf8(url->get<std::string>()), .visitedAt = visitedAt->toLocalTime(), .title = title};
}

BrowserHistoryController::BrowserHistoryController(PreferencesStore& preferences, const Clock& clock)
    : StateNotifier({}), _preferences(preferences), _clock(clock) {
  load();
}

std::optional<BrowserHistoryEntry> BrowserHistoryController::decodeEntry(const QString& text) {
  const std::optional<Json> json = parseJson(text);
  if (!json) return std::nullopt;
  try {
    return BrowserHistoryEntry::fromJson(*json);
  } catch (const RecordReadError&) {
    return std::nullopt;
  }
}

void BrowserHistoryController::load() {
  std::optional<QStringList> stored;
  try {
    stored = _preferences.getStringList(QString::fromLatin1(kBrowserHistoryKey));
  } catch (const PreferencesTypeError&) {
    // A value of another kind under the key holds no history.
  }
  std::vector<BrowserHistoryEntry> entries;
  for (const QString& element : stored.value_or(QStringList())) {
    // One unreadable element costs only itself, but it is gone from the store too once the next
    // add() writes the list back.
    if (auto entry = decodeEntry(element)) entries.push_back(std::move(*entry));
  }
  setState(std::move(entries));
}

void BrowserHistoryController::add(const QString& url, const std::optional<QString>& title) {
  const QString trimmed = url.trimmed();
  // Strict parsing leaves a malformed address invalid, where Qt's default mode would try to repair
  // it.
  if (!isHttpAddress(QUrl(trimmed, QUrl::StrictMode))) return;
  std::vector<BrowserHistoryEntry> next;
  next.push_back({.url = trimmed, .visitedAt = _clock.now().toLocalTime(), .title = title});
  for (const BrowserHistoryEntry& entry : state()) {
    // The new entry already counts, so with 200 others in the list 199 are copied and the oldest
    // falls off.
    if (static_cast<int>(next.size()) >= kBrowserHistoryCapacity) break;
    if (entry.url != trimmed) next.push_back(entry);
  }
  setState(std::move(next));
  persist();
}

void BrowserHistoryController::persist() {
  QStringList texts;
  for (const BrowserHistoryEntry& entry : state()) texts.push_back(compactJson(entry.toJson()));
  _preferences.setStringList(QString::fromLatin1(kBrowserHistoryKey), texts);
}

}  // namespace kestrin
