/*
 * Collects the addresses a live page offers and turns them into likely downloads. The script runs
 * inside the page and hands back text; linksFromScanResult() takes that text, or an equivalent
 * list, checks each entry and passes the remaining candidates to PageLinkScannerService. Both
 * sides share the member names url, tag and poster and the limit kMaxGrabCandidates, so a renamed
 * member has to change in both.
 */
#include "browser/browser_link_scan.h"

#include "download/application/page_html_parser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariantList>
#include <QVariantMap>

namespace kestrin {

QString browserLinkScanScript() {
  // The first find of an address wins, so one that is both a link and a video source keeps the tag
  // 'a'. A blob: address is dropped because its text does not begin with http. The %1 is filled in
  // by arg(), so no other percent sign followed by a digit may appear in the script.
  return QStringLiteral(R"JS((function () {
  try {
    var limit = %1;
    var out = [];
    var seen = {};
    var base = document.baseURI;
    function add(value, tag, poster) {
      if (out.length >= limit || !value) return;
      var resolved;
      try { resolved = new URL(String(value), base).href; } catch (e) { return; }
      if (resolved.indexOf('http') !== 0 || seen[resolved]) return;
      seen[resolved] = true;
      out.push({url: resolved, tag: tag, poster: poster || ''});
    }
    var i, j, el, sources;
    var anchors = document.querySelectorAll('a[href]');
    for (i = 0; i < anchors.length; i++) add(anchors[i].href, 'a', '');
    var media = [['video', 'video'], ['audio', 'audio']];
    for (var m = 0; m < media.length; m++) {
      var elements = document.getElementsByTagName(media[m][0]);
      for (i = 0; i < elements.length; i++) {
        el = elements[i];
        var poster = media[m][0] === 'video' ? (el.poster || '') : '';
        add(el.currentSrc || el.getAttribute('src'), media[m][1], poster);
        sources = el.querySelectorAll('source[src]');
        for (j = 0; j < sources.length; j++) add(sources[j].src, 'source', poster);
      }
    }
    var images = document.querySelectorAll('img[src]');
    for (i = 0; i < images.length; i++) add(images[i].src, 'img', '');
    return JSON.stringify(out);
  } catch (e) {
    return '[]';
  }
})())JS")
      .arg(kMaxGrabCandidates);
}

namespace {

// A missing member and one that is not text both read as empty.
QString textMember(const QVariantMap& map, const char* key) {
  const QVariant value = map.value(QString::fromLatin1(key));
  return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

}  // namespace

QList<GrabbedLink> linksFromScanResult(const QVariant& result) {
  QVariantList entries;
  if (result.typeId() == QMetaType::QVariantList) {
    entries = result.toList();
  } else if (result.typeId() == QMetaType::QString && !result.toString().isEmpty()) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(result.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return {};
    entries = document.array().toVariantList();
  } else {
    return {};
  }
  QList<RawGrabCandidate> candidates;
  for (const QVariant& entry : entries) {
    if (entry.typeId() != QMetaType::QVariantMap) continue;
    const QVariantMap map = entry.toMap();
    const QString url = textMember(map, "url").trimmed();
    if (url.isEmpty()) continue;
    QString tag = textMember(map, "tag");
    if (tag.isEmpty()) tag = QStringLiteral("a");
    const QString poster = textMember(map, "poster");
    candidates.push_back(
        {.url = url, .tag = tag, .poster = poster.isEmpty() ? std::nullopt : std::optional(poster)});
    // A list can also arrive without passing the script's own limit, so the count is capped here
    // as well, over accepted entries only.
    if (candidates.size() >= kMaxGrabCandidates) break;
  }
  return PageLinkScannerService::fromRawCandidates(candidates);
}

}  // namespace kestrin
