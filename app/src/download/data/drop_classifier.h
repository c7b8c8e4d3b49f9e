#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace kestrin {

struct DroppedFile {
  QString name;
  QByteArray bytes;
};

// What one drop on the window delivered.
struct DroppedContent {
  std::optional<QString> text;
  QList<DroppedFile> files;
};

struct DropClassification {
  QList<QByteArray> torrentFiles;
  QStringList magnets;
  QStringList urls;

  bool isEmpty() const { return torrentFiles.isEmpty() && magnets.isEmpty() && urls.isEmpty(); }
};

// Sorts a drop into torrent files, magnet links and web addresses, each link once, in order.
DropClassification classifyDroppedContent(const DroppedContent& content);

}  // namespace kestrin
