/*
 * Turns a drop into download candidates. Torrent files are passed on as bytes, while the dropped
 * text and the contents of .txt and .csv files are cut into lines and sorted into magnets and web
 * addresses; other files and lines are left out.
 */
#include "download/data/drop_classifier.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace kestrin {
namespace {

QStringList candidateLinks(const QString& text) {
  static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
  QStringList links;
  for (const QString& raw : text.split(lineBreaks)) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    // Only the part after the first bar counts, so "name|link" gives "link"; with nothing after
    // the bar the line gives no link.
    const int bar = line.indexOf(QLatin1Char('|'));
    if (bar >= 0) {
      const QString after = line.mid(bar + 1).trimmed();
      if (!after.isEmpty()) links.append(after);
      continue;
    }
    links.append(line);
  }
  return links;
}

bool isAbsoluteWebAddress(const QString& link) {
  const QUrl url(link, QUrl::StrictMode);
  // An address with a fragment is turned away here, as is one without a scheme.
  if (!url.isValid() || url.scheme().isEmpty() || url.hasFragment()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace

DropClassification classifyDroppedContent(const DroppedContent& content) {
  DropClassification result;
  QSet<QString> seen;
  QStringList texts;
  if (content.text && !content.text->trimmed().isEmpty()) texts.append(*content.text);
  for (const DroppedFile& file : content.files) {
    const QString name = file.name.trimmed().toLower();
    if (name.endsWith(QLatin1String(".torrent"))) {
      result.torrentFiles.append(file.bytes);
    } else if (name.endsWith(QLatin1String(".txt")) || name.endsWith(QLatin1String(".csv"))) {
      texts.append(QString::fromUtf8(file.bytes));
    }
  }
  for (const QString& text : texts) {
    for (const QString& link : candidateLinks(text)) {
      if (link.toLower().startsWith(QLatin1String("magnet:"))) {
        // The prefix keeps both kinds apart in one set. The link keeps its case, so two that
        // differ only in case both stay.
        const QString key = QStringLiteral("m:") + link;
        if (!seen.contains(key)) {
          seen.insert(key);
          result.magnets.append(link);
        }
      } else if (isAbsoluteWebAddress(link)) {
        const QString key = QStringLiteral("u:") + link;
        if (!seen.contains(key)) {
          seen.insert(key);
          result.urls.append(link);
        }
      }
    }
  }
  return result;
}

}  // namespace kestrin
