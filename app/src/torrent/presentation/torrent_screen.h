#pragma once

// The torrent destination of the main window: "My torrents" (bulk actions, filter tabs, the
// debrid cards, the table or the tiles, the status bar) and "Search". It tells the controller
// when it is shown, so the engine's updates are only consumed while somebody looks.
#include "core/state_notifier.h"
#include "l10n/app_l10n.h"
#include "torrent/domain/torrent_item.h"
#include "torrent/presentation/torrent_view_services.h"
#include "torrent/screen/torrent_page_state.h"

#include <QFuture>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStackedWidget;
class QVBoxLayout;

namespace kestrin {
class PixelIconButton;
}

namespace kestrin::torrent {

class KitLabel;
class TorrentController;
class TorrentSearchController;
class TorrentSearchView;
class TorrentTableHeader;
class TorrentTableRow;
class TorrentTile;
struct TorrentSearchResult;

class TorrentScreen : public QWidget {
  Q_OBJECT

 public:
  struct Deps {
    TorrentController& torrents;
    TorrentSearchController& search;
    std::function<AppL10n()> l10n;
    // Absent: no debrid service, no cards.
    std::shared_ptr<TorrentDebridRoute> debrid;
    // Absent: the clipboard, folders and open panel of this desktop.
    std::shared_ptr<TorrentDesktop> desktop;
    // The torrent save folder, resolved once; absent: the open-folder actions do nothing.
    std::function<QFuture<QString>()> saveDir;
    // Absent: the window's notice card for both.
    std::function<void(QWidget*, const QString&, KestrinNoticeType)> notify;
    std::function<void(QWidget*, const QString&)> message;
    // Moves the bars of checking torrents; absent: they stand still.
    Clock* clock = nullptr;
  };

  explicit TorrentScreen(Deps deps, QWidget* parent = nullptr);
  ~TorrentScreen() override;

  const TorrentPageState& pageState() const { return _page; }
  TorrentFilter filter() const { return _filter; }
  const std::optional<TorrentSort>& sort() const { return _sort; }
  void setFilter(TorrentFilter filter);
  void setSearchMode(bool searchMode);
  std::shared_ptr<TorrentViewContext> context() const { return _context; }

  PixelIconButton* addButton() const { return _addButton; }
  PixelIconButton* pauseButton() const { return _pauseButton; }
  PixelIconButton* resumeButton() const { return _resumeButton; }
  PixelIconButton* removeButton() const { return _removeButton; }
  TorrentTableHeader* tableHeader() const { return _header; }
  const std::vector<TorrentTableRow*>& rows() const { return _rows; }
  const std::vector<TorrentTile*>& tiles() const { return _tiles; }
  TorrentSearchView* searchView() const { return _searchView; }
  QWidget* filterTabs() const { return _filterTabs; }
  QWidget* statusBar() const { return _statusBar; }
  QWidget* emptyView() const { return _emptyView; }
  KitLabel* noMatchLabel() const { return _noMatch; }
  // The status bar's texts: the counts, the two rates and the ratio.
  QStringList statusTexts() const;
  // Reads the texts of the current language again.
  void retranslate();
  // The adds of search hits, for the page's own callback.
  QFuture<void> addSearchHit(const TorrentSearchResult& hit);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void syncActive(bool active);
  void render();
  void renderList(const std::vector<TorrentItem>& visible);
  void dispatchRowEntry(const TorrentItem& item, int entry);
  void removeWithNotice(const QString& id, bool deleteFiles, bool asMessage);
  void openSaveFolder();
  void pauseTapped();
  void resumeTapped();
  void removeTapped();

  std::shared_ptr<TorrentViewContext> _context;
  TorrentSearchController& _search;
  AppL10n _l10n;
  TorrentPageState _page;
  TorrentFilter _filter = TorrentFilter::all;
  std::optional<TorrentSort> _sort;
  std::optional<QString> _saveDir;
  bool _active = false;
  PixelIconButton* _addButton = nullptr;
  PixelIconButton* _pauseButton = nullptr;
  PixelIconButton* _resumeButton = nullptr;
  PixelIconButton* _removeButton = nullptr;
  QWidget* _toggle = nullptr;
  QWidget* _filterTabs = nullptr;
  std::vector<QWidget*> _tabs;
  QStackedWidget* _modes = nullptr;
  TorrentSearchView* _searchView = nullptr;
  QWidget* _area = nullptr;
  QStackedWidget* _areaStack = nullptr;
  QWidget* _emptyView = nullptr;
  KitLabel* _noMatch = nullptr;
  KitLabel* _emptyTitle = nullptr;
  KitLabel* _emptyBody = nullptr;
  QWidget* _emptyAdd = nullptr;
  KitLabel* _ratioLabel = nullptr;
  QWidget* _listPage = nullptr;
  QWidget* _listContent = nullptr;
  QVBoxLayout* _listLayout = nullptr;
  TorrentTableHeader* _header = nullptr;
  std::vector<TorrentTableRow*> _rows;
  std::vector<TorrentTile*> _tiles;
  // What the list was built for: the layout and the ids in order.
  std::optional<std::pair<bool, std::vector<QString>>> _builtFor;
  QWidget* _statusBar = nullptr;
  KitLabel* _statusCount = nullptr;
  KitLabel* _statusDown = nullptr;
  KitLabel* _statusUp = nullptr;
  KitLabel* _statusRatio = nullptr;
  Subscription _listSubscription;
};

}  // namespace kestrin::torrent
