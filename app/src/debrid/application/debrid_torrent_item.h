#pragma once

#include "debrid/domain/debrid_provider_id.h"
#include "debrid/domain/debrid_torrent_status.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrin {

// One magnet on its way through a debrid service. Immutable; every change makes a new item.
struct DebridTorrentItem {
  QString id;  // "dt0", "dt1", ...: never reused within a run
  DebridProviderId providerId = DebridProviderId::realDebrid;
  QString providerName;
  QString remoteId;  // empty while a retry adds the magnet again, and after a refused first add
  DebridTorrentPhase phase = DebridTorrentPhase::converting;
  QString magnet;
  std::optional<QString> name;
  double progress = 0.0;
  std::optional<QList<DebridTorrentFile>> files;
  std::optional<QList<qint64>> selectedFileIds;
  std::optional<QString> errorMessage;

  // Absent values keep the old ones, so a reading without a name or file list clears neither.
  struct Changes {
    std::optional<QString> name;
    std::optional<double> progress;
    std::optional<QList<DebridTorrentFile>> files;
    std::optional<QList<qint64>> selectedFileIds;
    std::optional<QString> errorMessage;
  };
  DebridTorrentItem copyWith(DebridTorrentPhase nextPhase, const Changes& changes = {}) const {
    DebridTorrentItem next = *this;
    next.phase = nextPhase;
    if (changes.name) next.name = changes.name;
    if (changes.progress) next.progress = *changes.progress;
    if (changes.files) next.files = changes.files;
    if (changes.selectedFileIds) next.selectedFileIds = changes.selectedFileIds;
    if (changes.errorMessage) next.errorMessage = changes.errorMessage;
    return next;
  }

  friend bool operator==(const DebridTorrentItem&, const DebridTorrentItem&) = default;
};

// One finished file handed to the download queue.
struct DebridReadyDownload {
  QString url;
  QString providerName;
  std::optional<QString> fileName;
  std::optional<qint64> size;

  friend bool operator==(const DebridReadyDownload&, const DebridReadyDownload&) = default;
};

using DebridTorrentItems = QList<DebridTorrentItem>;

}  // namespace kestrin
