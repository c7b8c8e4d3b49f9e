// Names from peers' metadata and from public indexes reach tooltips as they were written: Qt
// would render a tooltip that looks like markup as rich text (links, images, styles).
#include "torrent_views_fixture.h"

#include "torrent/presentation/torrent_kit_widgets.h"
#include "torrent/presentation/torrent_search_view.h"

#include <QTextDocument>

namespace kestrin::torrent::views_testing {
namespace {

// What a tooltip shows: Qt reads a text that might be rich text as HTML.
QString shownToolTip(const QString& tip) {
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

// Every label in root whose text is name shows name in its tooltip too.
void expectToolTipsShow(QWidget* root, const QString& name, const char* where) {
  int seen = 0;
  for (auto* label : root->findChildren<QLabel*>()) {
    if (label->text() != name || label->toolTip().isEmpty()) continue;
    ++seen;
    EXPECT_EQ(shownToolTip(label->toolTip()), name) << where << " " << label->objectName().toStdString();
  }
  EXPECT_GT(seen, 0) << where << ": no label with a tooltip shows " << name.toStdString();
}

TEST_F(TorrentViewsTest, HostileNamesShowAsWrittenInEveryTooltip) {
  const std::vector<const char*> names{
      "<b>Bold</b> release",
      "<img src=\"file:///etc/passwd\">",
      "<a href=\"https://evil.test\">click me</a>",
      "Tom &amp; Jerry &lt;2024&gt;",
      "<font color=red>RED</font> <br> 1080p",
      "<table><tr><td>cell</td></tr></table>",
  };
  const QSize table(1280, 760);
  const QSize tiles(760, 760);
  std::vector<TorrentItem> items;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string id(1, static_cast<char>('a' + i));
    auto item = torrent(id.c_str(), TorrentState::downloading, names[i]);
    item.files = {file(0, names[i], 10)};
    items.push_back(item);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const QString name = QString::fromUtf8(names[i]);
    const TorrentItem& item = items[i];
    for (const QSize size : {table, tiles}) {
      delete window;
      window = nullptr;
      auto& page = open(items, size);
      expectToolTipsShow(&page, name, size == table ? "table row" : "tile");
      auto* dialog = showTorrentDetailsDialog(&page, page.context(), item, false);
      expectToolTipsShow(dialog, name, "details dialog");
      dialog->dismiss();
    }
    yts->hits = std::vector<TorrentSearchResult>{TorrentSearchResult{
        .title = name,
        .magnet = QStringLiteral("magnet:?xt=urn:btih:eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"),
        .infoHash = QStringLiteral("eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"),
        .sourceName = QStringLiteral("YTS"),
        .seeders = 1,
    }};
    apibay->hits = std::vector<TorrentSearchResult>{};
    nyaa->hits = std::vector<TorrentSearchResult>{};
    screen->setSearchMode(true);
    (void)search->search(QStringLiteral("x"));
    ASSERT_TRUE(processUntil([&] { return screen->searchView()->hitTiles().size() == 1; }));
    expectToolTipsShow(screen->searchView(), name, "search hit");
    screen->setSearchMode(false);
  }
}

}  // namespace
}  // namespace kestrin::torrent::views_testing
