/*
 * Turns a drag's data into text and file bytes, and hands classified links on to the shell.
 * readDroppedContent passes local files through readFile, which filters by name and size, and
 * gathers everything else as lines of text. routeDroppedLinks works on the later classification,
 * not on the raw drop.
 */
#include "app/desktop/dropped_content_reader.h"

#include "shell_api/shell_state.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <vector>

namespace kestrin {

namespace {

// Case and outer spaces are ignored, so "List.TXT" passes.
bool classifierReadsFile(const QString& name) {
  const QString lower = name.trimmed().toLower();
  return lower.endsWith(QLatin1String(".torrent")) || lower.endsWith(QLatin1String(".txt")) ||
         lower.endsWith(QLatin1String(".csv"));
}

// A file the classifier will look at, or nothing: other names, folders, files over the limit
// and read errors.
std::optional<DroppedFile> readFile(const QUrl& url) {
  const QString path = url.toLocalFile();
  QString name = QFileInfo(path).fileName();
  if (name.isEmpty()) name = QStringLiteral("dropped");
  // Checked before opening, so a file with another name is never touched.
  if (!classifierReadsFile(name)) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // The size asked of the open file, and a read bounded by it, so a file that grows meanwhile
  // cannot push past the limit.
  if (!file.isSequential() && file.size() > kMaxDroppedFileBytes) return std::nullopt;
  // The one extra byte tells a file at the limit from one over it: 33554432 bytes pass, 33554433
  // are refused. It also bounds sequential files, which skip the size check above.
  QByteArray bytes = file.read(kMaxDroppedFileBytes + 1);
  if (bytes.size() > kMaxDroppedFileBytes) return std::nullopt;
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return DroppedFile{.name = name, .bytes = std::move(bytes)};
}

}  // namespace

bool dragOffersContent(const QMimeData& data) { return data.hasText() || data.hasUrls(); }

DroppedContent readDroppedContent(const QMimeData& data) {
  DroppedContent content;
  QStringList texts;
  // Blank entries are dropped, so they leave no empty lines in the joined text.
  const auto keep = [&texts](const QString& text) {
    if (!text.trimmed().isEmpty()) texts << text;
  };
  if (data.hasUrls()) {
    for (const QUrl& url : data.urls()) {
      if (url.isLocalFile()) {
        if (auto file = readFile(url)) content.files.push_back(std::move(*file));
        continue;
      }
      keep(url.toString());
    }
  } else if (data.hasText()) {
    keep(data.text());
  }
  if (!texts.isEmpty()) content.text = texts.join(QLatin1Char('\n'));
  return content;
}

void routeDroppedLinks(const DropClassification& classification, ShellState& shell) {
  if (classification.isEmpty()) return;
  if (!classification.torrentFiles.isEmpty()) {
    shell.pendingTorrentFiles().set(
        std::vector<QByteArray>(classification.torrentFiles.begin(), classification.torrentFiles.end()));
  }
  for (const QString& magnet : classification.magnets) shell.incomingLinkInbox().add(magnet);
  // One address goes to the inbox and two or more go to the batch. With none, the loop does
  // nothing.
  if (classification.urls.size() < 2) {
    for (const QString& url : classification.urls) shell.incomingLinkInbox().add(url);
  } else {
    shell.pendingDropBatch().set(classification.urls);
  }
}

}  // namespace kestrin
