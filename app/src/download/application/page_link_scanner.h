#pragma once

#include "download/application/page_html_parser.h"
#include "download/application/proxy_config.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace kestrin {

// What a grabbed link is; the order is the order of the grab-all list.
enum class GrabKind { video, audio, image, archive, document, other };

// "GrabKind." and the member name.
QString toString(GrabKind kind);

// One link of a page worth offering as a download.
struct GrabbedLink {
  QString url;
  GrabKind kind = GrabKind::other;
  std::optional<QString> suggestedName;
  std::optional<QString> poster;

  friend bool operator==(const GrabbedLink&, const GrabbedLink&) = default;
};

// Turns a web page into the list of its likely downloads. Stateless.
class PageLinkScannerService {
 public:
  static constexpr std::chrono::milliseconds kPageFetchTimeout{20000};
  // A page is read up to this size; links further down are not looked at.
  static constexpr qint64 kMaxPageBytes = 8 * 1024 * 1024;
  static constexpr const char* kUserAgent = "Mozilla/5.0 (compatible; Kestrin)";

  // Fetches an http(s) page through the proxy (direct without one) and lists its likely
  // downloads. Never fails: a bad address, an error status, an answer that is not text, a
  // network failure or the time limit give an empty list. Completes on the calling thread,
  // which needs an event loop.
  static QFuture<QList<GrabbedLink>> grabFromPageUrl(const QString& pageUrl,
                                                     const std::optional<ProxyConfig>& proxy,
                                                     std::chrono::milliseconds timeout = kPageFetchTimeout);

  // Keeps the likely downloads and media of a page, once per address (host case ignored),
  // named and sorted by kind, then by name.
  static QList<GrabbedLink> fromRawCandidates(const QList<RawGrabCandidate>& candidates);

  static bool isLikelyDownloadUrl(const QString& text);
  static GrabKind classify(const QString& url);
};

}  // namespace kestrin
