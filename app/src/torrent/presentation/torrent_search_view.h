#pragma once

// The torrent page's search mode: the query field, a chip per failed index, category pills and
// the sort toggle, and one tile per hit with an Add button whose meaning the page decides.
#include "core/state_notifier.h"
#include "l10n/app_l10n.h"
#include "torrent/search/torrent_search_controller.h"

#include <QFuture>
#include <QWidget>

#include <functional>

class QLineEdit;
class QStackedWidget;
class QVBoxLayout;
class QHBoxLayout;

namespace kestrin::torrent {

class KitLabel;
class KitPill;

class TorrentSearchView : public QWidget {
  Q_OBJECT

 public:
  using OnAdd = std::function<QFuture<void>(const TorrentSearchResult&)>;
  TorrentSearchView(TorrentSearchController& controller, std::function<AppL10n()> l10n, OnAdd onAdd,
                    QWidget* parent = nullptr);
  ~TorrentSearchView() override;

  // Reads the texts of the current language again.
  void retranslate();
  QLineEdit* queryField() const { return _field; }
  // What the body shows now.
  QWidget* currentBody() const;
  // The hit tiles in display order.
  std::vector<QWidget*> hitTiles() const;
  std::vector<KitLabel*> errorChips() const;
  KitLabel* blockedHint() const { return _blockedHint; }
  QWidget* categoryRow() const { return _categoryRow; }

  static constexpr int kMaxTileWidth = 920;

 private:
  void render(const TorrentSearchState& state);

  TorrentSearchController& _controller;
  std::function<AppL10n()> _l10n;
  OnAdd _onAdd;
  QLineEdit* _field;
  QWidget* _chips;
  QHBoxLayout* _chipsLayout;
  KitLabel* _blockedHint;
  QWidget* _categoryRow;
  std::vector<KitPill*> _categoryPills;  // all first, then the categories in order
  KitPill* _sortSeeds;
  KitPill* _sortEpisode;
  QStackedWidget* _body;
  QWidget* _loading;
  QWidget* _list;
  QVBoxLayout* _listLayout;
  KitLabel* _noResults;
  QWidget* _nothing;
  Subscription _subscription;
};

}  // namespace kestrin::torrent
