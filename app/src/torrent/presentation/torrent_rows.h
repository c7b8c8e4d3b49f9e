#pragma once

// The torrent list's two layouts: the table (header and one row per torrent) for wide pages and
// the tiles for narrow ones. They show one TorrentItem each and report what the user does.
#include "l10n/app_l10n.h"
#include "torrent/domain/torrent_item.h"
#include "torrent/screen/torrent_actions.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QCheckBox;
class QHBoxLayout;
#include <QMenu>

namespace kestrin {
class Clock;
class PixelIconButton;
}  // namespace kestrin

namespace kestrin::torrent {

class FlowBox;
class KitLabel;
class KitIconView;
class KitPill;
class StatusBadge;
class ThinProgressBar;

// Column widths shared by the header and the rows; 0 takes the remaining width.
inline constexpr int kTorrentColumnGap = 10;
inline constexpr std::array<int, 10> kTorrentColumnWidths = {22, 0, 64, 150, 64, 64, 48, 56, 92, 26};

// The action menu of a row or tile: one entry per TorrentMenuEntry given, named by its fixed
// identifier; picking one runs onEntry with it. The menu deletes itself once closed.
QMenu* buildTorrentMenu(const AppL10n& l10n, const std::vector<TorrentMenuEntry>& entries,
                        std::function<void(TorrentMenuEntry)> onEntry, QWidget* parent);

class TorrentTableHeader : public QWidget {
  Q_OBJECT

 public:
  TorrentTableHeader(const AppL10n& l10n, std::function<void(bool)> onSelectAll,
                     std::function<void(TorrentSortKey)> onSortTapped, QWidget* parent = nullptr);
  void setState(bool allSelected, const std::optional<TorrentSort>& sort);
  QCheckBox* selectAllBox() const { return _selectAll; }
  // The heading of a key, as shown ("NAME ▲").
  KitLabel* heading(TorrentSortKey key) const;

 private:
  const AppL10n _l10n;
  QCheckBox* _selectAll;
  std::array<KitLabel*, 8> _headings{};
  std::array<QString, 8> _labels;
  std::function<void(bool)> _onSelectAll;
};

class TorrentTableRow : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void(bool)> onSelectedChanged;
    std::function<void()> onTap;
    std::function<void(TorrentMenuEntry)> onMenuEntry;
  };
  TorrentTableRow(const AppL10n& l10n, const TorrentItem& item, bool selected, Actions actions,
                  Clock* clock = nullptr, QWidget* parent = nullptr);
  void setItem(const TorrentItem& item, bool selected);
  const TorrentItem& item() const { return _item; }
  bool isSelected() const { return _selected; }
  bool hovered() const { return _hovered; }
  QCheckBox* checkBox() const { return _check; }
  PixelIconButton* menuButton() const { return _menuButton; }
  KitLabel* nameLabel() const { return _name; }
  ThinProgressBar* progressCell() const { return _progress; }
  KitLabel* downSpeedLabel() const { return _down; }
  KitLabel* upSpeedLabel() const { return _up; }
  // Opens the action menu for the item shown now; the menu stays open until picked or closed.
  QMenu* openMenu();
  QMenu* lastMenu() const { return _menu; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  const AppL10n _l10n;
  TorrentItem _item;
  bool _selected;
  bool _hovered = false;
  Actions _actions;
  QWidget* _checkColumn;
  QCheckBox* _check;
  KitLabel* _name;
  KitLabel* _size;
  ThinProgressBar* _progress;
  KitLabel* _down;
  KitLabel* _up;
  KitLabel* _seeds;
  KitLabel* _peers;
  KitIconView* _statusDot;
  KitLabel* _status;
  PixelIconButton* _menuButton;
  QPointer<QMenu> _menu;
};

class TorrentTile : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> onTap;
    std::function<void()> onPause;   // only for active torrents
    std::function<void()> onResume;  // only for paused torrents
    std::function<void()> onRemove;
    std::function<void()> onRemoveWithData;
    std::function<void()> onOpenFolder;  // only once the save folder is known
    std::function<void()> onCopyMagnet;
  };
  TorrentTile(const AppL10n& l10n, const TorrentItem& item, Actions actions, Clock* clock = nullptr,
              QWidget* parent = nullptr);
  void setItem(const TorrentItem& item, Actions actions);
  const TorrentItem& item() const { return _item; }
  KitLabel* nameLabel() const { return _name; }
  KitLabel* errorLabel() const { return _error; }
  PixelIconButton* primaryButton() const { return _primary; }
  ThinProgressBar* progressBar() const { return _bar; }
  KitLabel* percentLabel() const { return _percent; }
  // The figures shown under the bar, each as its text and tooltip.
  std::vector<std::pair<QString, QString>> figures() const;
  QMenu* openMenu();
  QMenu* lastMenu() const { return _menu; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void rebuildFigures();

  const AppL10n _l10n;
  TorrentItem _item;
  Actions _actions;
  QHBoxLayout* _headerLayout = nullptr;
  KitIconView* _icon;
  KitLabel* _name;
  KitPill* _pill;
  PixelIconButton* _primary;
  PixelIconButton* _menuButton;
  KitLabel* _error;
  ThinProgressBar* _bar;
  KitLabel* _percent;
  FlowBox* _figures;
  QPointer<QMenu> _menu;
};

}  // namespace kestrin::torrent
