#pragma once

#include "core/preferences_store.h"

#include <QString>
#include <QUrl>

#include <array>

namespace kestrin {

// Where the in-app browser starts and where typed words are searched. The search goes to the
// endpoint's "/search" with the words in "q".
struct BrowserSettings {
  static constexpr const char* kDefaultStartPageUrl = "https://www.bing.com/";
  static constexpr const char* kDefaultSearchEndpoint = "https://www.bing.com";
  static constexpr const char* kStartPageKey = "browser_start_page_url";
  static constexpr const char* kSearchEndpointKey = "browser_search_endpoint";

  QString startPageUrl = QString::fromLatin1(kDefaultStartPageUrl);
  QString searchEndpoint = QString::fromLatin1(kDefaultSearchEndpoint);

  // The stored values; a key that is absent, blank, of another type or not an http(s) address
  // keeps its default.
  static BrowserSettings from(const PreferencesStore& preferences);
};

// The path endings the browser treats as files to download rather than pages to show.
inline constexpr std::array<const char*, 18> kBrowserDownloadExtensions{
    ".apk", ".bin", ".dmg",  ".doc", ".docx", ".exe", ".iso", ".mp3",  ".mp4",
    ".pdf", ".ppt", ".pptx", ".rar", ".tar",  ".wav", ".xls", ".xlsx", ".zip"};

// Whether typed text names an address rather than words to search for: no white space, and
// either an http(s) scheme or a dotted name whose part after the first dot has two characters.
bool addressLooksLikeUrl(const QString& text);

// What to load for text typed into the address field: an http(s) address as typed, a host with
// "https://" put in front, anything else a search at the endpoint.
QString resolveBrowserAddress(const QString& input, const QString& searchEndpoint);

// Whether an address leads to a file: its lower-cased path, without query or fragment, ends
// with one of the download extensions.
bool looksLikeBrowserDownload(const QString& address);
bool looksLikeBrowserDownload(const QUrl& url);

// Only http and https addresses are downloaded or remembered.
bool isHttpAddress(const QUrl& url);

}  // namespace kestrin
