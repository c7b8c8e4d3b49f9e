#pragma once

#include "core/async.h"
#include "core/clock.h"
#include "core/state_notifier.h"
#include "debrid/application/debrid_torrent_item.h"
#include "debrid/data/debrid_provider.h"

#include <QFuture>
#include <QObject>
#include <QSet>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrin {

// Runs magnets through debrid services: adds each one, polls it until its files can be chosen,
// asks for the chosen files and hands their direct links to the download queue. The state is the
// item list in the order of adding; nothing of it is stored. Polls run on the injected clock and
// end, unfinished, when the controller goes away.
class DebridTorrentController : public StateNotifier<DebridTorrentItems> {
 public:
  struct Callbacks {
    // The service a new magnet goes to; none: no suitable account.
    std::function<std::optional<DebridProviderId>()> pick;
    std::function<DebridTorrentProvider*(DebridProviderId)> providerFor;
    std::function<QFuture<std::optional<QString>>(DebridProviderId)> tokenFor;
    std::function<QString(DebridProviderId)> displayName;
    std::function<void(const QString&)> log;
    // Queues one ready file as a download.
    std::function<QFuture<void>(const DebridReadyDownload&)> onReady;
  };

  static constexpr std::chrono::milliseconds kPollInterval{3000};
  static constexpr int kPollLimit = 600;  // readings per waiting stage

  DebridTorrentController(Callbacks callbacks, Clock& clock,
                          std::chrono::milliseconds pollInterval = kPollInterval, int pollLimit = kPollLimit);
  ~DebridTorrentController() override;

  // The local id of the new item (also when the service refused the magnet: that item is in phase
  // error); none when no service, client or token is at hand. Errors other than DebridException
  // reach the caller and add no item.
  QFuture<std::optional<QString>> addMagnet(const QString& magnet);
  QFuture<void> selectAndStart(const QString& id, const QList<qint64>& fileIds);
  QFuture<void> retry(const QString& id);
  // Stops whatever still runs for the id at its next check.
  void removeItem(const QString& id);

  std::optional<DebridTorrentItem> find(const QString& id) const;

  // "Movie/part1.mkv" and "Movie\\part1.mkv" give "part1.mkv"; none without a non-empty part.
  static std::optional<QString> fileBaseName(const QString& path);

 private:
  struct Token {
    DebridTorrentProvider* client = nullptr;
    QString token;
  };
  Async<std::optional<Token>> clientAndToken(DebridProviderId id);
  Async<std::optional<QString>> addMagnetImpl(QString magnet);
  Async<void> selectAndStartImpl(QString id, QList<qint64> fileIds);
  Async<void> retryImpl(QString id);
  Async<void> pollUntilSelectable(QString id, DebridTorrentProvider* client, QString token, QString remoteId);
  Async<void> pollUntilReady(QString id, DebridTorrentProvider* client, QString token, QString remoteId);
  QFuture<void> delay();
  void update(const QString& id, const std::function<DebridTorrentItem(const DebridTorrentItem&)>& change);
  void set(DebridTorrentItem item);
  void resetForRetry(const QString& id, const QString& remoteId);
  // The item stops in the error phase with message.
  void fail(const QString& id, const QString& message);
  bool cancelled(const QString& id) const { return _cancelled.contains(id); }
  void log(const QString& line) const;

  Callbacks _callbacks;
  Clock& _clock;
  std::chrono::milliseconds _pollInterval;
  int _pollLimit;
  QSet<QString> _cancelled;
  int _counter = 0;
  // Every wait resumes through it, so nothing resumes once the controller is gone.
  std::unique_ptr<QObject> _context;
};

}  // namespace kestrin
