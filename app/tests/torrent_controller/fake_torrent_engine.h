#pragma once

// A scripted torrent engine: every call is recorded; calls complete at once unless the test
// holds them, and fail when told to.
#include "torrent/data/torrent_engine.h"

#include <QPromise>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

namespace kestrin::torrent::testing {

template <class T>
QFuture<T> failedFuture(const std::string& message) {
  QPromise<T> promise;
  promise.start();
  promise.setException(std::make_exception_ptr(std::runtime_error(message)));
  promise.finish();
  return promise.future();
}

inline QFuture<void> doneFuture() {
  QPromise<void> promise;
  promise.start();
  promise.finish();
  return promise.future();
}

class FakeTorrentEngine final : public TorrentEngine {
 public:
  // Scripting.
  std::optional<std::string> initFailure;
  bool holdInit = false;
  bool holdSnapshot = false;
  bool holdFiles = false;
  QString nextId = QStringLiteral("aaaa");
  std::vector<TorrentItem> snapshot;
  std::set<QString> failPauseFor;
  std::optional<std::string> addFileFailure;

  // Records.
  std::vector<std::pair<QString, QString>> initCalls;
  std::vector<QString> magnets;
  std::vector<QByteArray> files;
  std::vector<std::pair<QString, bool>> removes;
  std::vector<QString> calls;        // "pause:id", "resume:id" in call order
  std::vector<int64_t> chosenFiles;  // the last file selection sent
  std::vector<std::pair<uint64_t, uint64_t>> rateLimits;
  int snapshotCalls = 0;
  int subscriptionsOpened = 0;
  int openSubscriptions = 0;

  std::vector<std::shared_ptr<QPromise<void>>> heldInits;
  std::vector<std::shared_ptr<QPromise<void>>> heldFiles;
  std::vector<std::shared_ptr<QPromise<std::vector<TorrentItem>>>> heldSnapshots;

  QFuture<void> init(const QString& saveDir, const QString& sessionDir) override {
    initCalls.emplace_back(saveDir, sessionDir);
    if (initFailure) return failedFuture<void>(*initFailure);
    if (holdInit) {
      auto p = std::make_shared<QPromise<void>>();
      p->start();
      heldInits.push_back(p);
      return p->future();
    }
    return doneFuture();
  }
  QFuture<QString> addMagnet(const QString& magnet, const std::vector<int64_t>&, bool paused) override {
    magnets.push_back(magnet);
    lastPaused = paused;
    return QtFuture::makeReadyFuture(nextId);
  }
  QFuture<QString> addFile(const QByteArray& bytes, const std::vector<int64_t>&, bool paused) override {
    files.push_back(bytes);
    lastPaused = paused;
    if (addFileFailure) return failedFuture<QString>(*addFileFailure);
    return QtFuture::makeReadyFuture(nextId);
  }
  QFuture<void> remove(const QString& id, bool deleteFiles) override {
    removes.emplace_back(id, deleteFiles);
    return doneFuture();
  }
  QFuture<void> pause(const QString& id) override {
    calls.push_back(QStringLiteral("pause:") + id);
    if (failPauseFor.count(id)) return failedFuture<void>("pause failed for " + id.toStdString());
    return doneFuture();
  }
  QFuture<void> resume(const QString& id) override {
    calls.push_back(QStringLiteral("resume:") + id);
    return doneFuture();
  }
  QFuture<void> setFilePriorities(const QString& id, const std::vector<int64_t>& indices) override {
    calls.push_back(QStringLiteral("files:") + id);
    chosenFiles = indices;
    if (holdFiles) {
      auto p = std::make_shared<QPromise<void>>();
      p->start();
      heldFiles.push_back(p);
      return p->future();
    }
    return doneFuture();
  }
  QFuture<void> setRateLimits(uint64_t down, uint64_t up) override {
    rateLimits.emplace_back(down, up);
    return doneFuture();
  }
  QFuture<std::vector<TorrentItem>> listSnapshot() override {
    ++snapshotCalls;
    if (holdSnapshot) {
      auto p = std::make_shared<QPromise<std::vector<TorrentItem>>>();
      p->start();
      heldSnapshots.push_back(p);
      return p->future();
    }
    return QtFuture::makeReadyFuture(snapshot);
  }
  Subscription events(OnUpdate onUpdate, OnError) override {
    ++subscriptionsOpened;
    ++openSubscriptions;
    const auto token = std::make_shared<int>(++_nextToken);
    _handlers[*token] = std::move(onUpdate);
    return Subscription([this, token] {
      _handlers.erase(*token);
      --openSubscriptions;
    });
  }

  // Delivers one update to every open subscription.
  void push(const TorrentItem& item) {
    auto handlers = _handlers;
    for (auto& [_, handler] : handlers) handler(TorrentUpdateDto{item});
  }

  bool lastPaused = false;

 private:
  int _nextToken = 0;
  std::map<int, OnUpdate> _handlers;
};

}  // namespace kestrin::torrent::testing
