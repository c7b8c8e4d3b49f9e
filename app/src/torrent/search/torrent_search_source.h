#pragma once

// The three public torrent indexes. A source sends its request(s) through the client it is
// given and turns the answer into hits; it never filters, merges, sorts or bounds time.
#include "core/http_client.h"
#include "torrent/search/torrent_search_result.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace kestrin {
class AppSettings;
}

namespace kestrin::torrent {

// Search answers are small; a larger body is refused rather than held in memory.
inline constexpr qint64 kMaxSearchBodyBytes = 8'000'000;

class TorrentSearchSource {
 public:
  virtual ~TorrentSearchSource() = default;
  virtual QString id() const = 0;
  virtual QString name() const = 0;
  // The query is trimmed and not empty. Continues on context's event loop; the client must
  // outlive the search.
  virtual QFuture<std::vector<TorrentSearchResult>> search(const QString& query, HttpClient& client,
                                                           QObject* context) const = 0;
};

// Where the indexes are reached, read at each search.
struct TorrentSearchEndpoints {
  QString apibay;
  QString nyaa;
  QStringList ytsMirrors;

  static TorrentSearchEndpoints fromSettings(const AppSettings& settings);
};
using EndpointsProvider = std::function<TorrentSearchEndpoints()>;

class ApibaySource final : public TorrentSearchSource {
 public:
  explicit ApibaySource(EndpointsProvider endpoints) : _endpoints(std::move(endpoints)) {}
  QString id() const override { return QStringLiteral("apibay"); }
  QString name() const override { return QStringLiteral("The Pirate Bay"); }
  QFuture<std::vector<TorrentSearchResult>> search(const QString& query, HttpClient& client,
                                                   QObject* context) const override;

 private:
  EndpointsProvider _endpoints;
};

// Mirrors in their order: the first 200 answers; only when all fail does the search fail, with
// the last mirror's error.
class YtsSource final : public TorrentSearchSource {
 public:
  explicit YtsSource(EndpointsProvider endpoints) : _endpoints(std::move(endpoints)) {}
  QString id() const override { return QStringLiteral("yts"); }
  QString name() const override { return QStringLiteral("YTS"); }
  QFuture<std::vector<TorrentSearchResult>> search(const QString& query, HttpClient& client,
                                                   QObject* context) const override;

 private:
  EndpointsProvider _endpoints;
};

class NyaaSource final : public TorrentSearchSource {
 public:
  explicit NyaaSource(EndpointsProvider endpoints) : _endpoints(std::move(endpoints)) {}
  QString id() const override { return QStringLiteral("nyaa"); }
  QString name() const override { return QStringLiteral("Nyaa"); }
  QFuture<std::vector<TorrentSearchResult>> search(const QString& query, HttpClient& client,
                                                   QObject* context) const override;

 private:
  EndpointsProvider _endpoints;
};

using TorrentSearchSources = std::vector<std::shared_ptr<const TorrentSearchSource>>;

// apibay, yts, nyaa, in this order.
TorrentSearchSources torrentSearchSources(EndpointsProvider endpoints);

// A source's display name by id; the id itself when it is unknown.
QString searchSourceName(const TorrentSearchSources& sources, const QString& id);

}  // namespace kestrin::torrent
