#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kestrin {

// A magnet at a service as this app sees it.
enum class DebridTorrentPhase { converting, awaitingSelection, downloading, ready, error };

// "DebridTorrentPhase.awaitingSelection"
QString debridTorrentPhaseText(DebridTorrentPhase phase);

// One file inside a remote torrent.
struct DebridTorrentFile {
  qint64 id = 0;  // the service's file number, used to select the file
  QString path;   // inside the torrent, possibly with folders
  qint64 size = 0;

  friend bool operator==(const DebridTorrentFile&, const DebridTorrentFile&) = default;
};

// One status reading of a remote torrent.
struct DebridTorrentStatus {
  DebridTorrentPhase phase = DebridTorrentPhase::converting;
  double progress = 0.0;  // 0..1
  std::optional<QString> name;
  std::optional<QList<DebridTorrentFile>> files;  // absent when the service lists none
  std::optional<QString> errorMessage;            // only in phase error

  friend bool operator==(const DebridTorrentStatus&, const DebridTorrentStatus&) = default;
};

}  // namespace kestrin
