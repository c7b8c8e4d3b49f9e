#pragma once

#include "debrid/application/debrid_torrent_item.h"
#include "kit/notice_center.h"
#include "l10n/app_l10n.h"

#include <QFuture>
#include <QWidget>

#include <functional>
#include <vector>

class QVBoxLayout;

namespace kestrin {

class DebridTorrentController;
class SettingsController;

// The title of a card: the torrent's name, else the service's.
QString debridCardTitle(const DebridTorrentItem& item);
// The line under the title: the failure in phase error, else the preparing line with the
// progress rounded to a whole percent.
QString debridCardStatus(const DebridTorrentItem& item, const AppL10n& l10n);

// One card per magnet on its way through a debrid service, above the torrent list. Empty list:
// the section hides and takes no space. Cards are rebuilt from the controller's list whenever
// it changes.
class DebridTorrentSection final : public QWidget {
 public:
  struct Deps {
    DebridTorrentController& controller;
    SettingsController& settings;
    std::function<AppL10n()> l10n;
    // Hands the magnet to the app's own torrent session.
    std::function<QFuture<QString>(const QString& magnet)> addMagnetP2P;
    std::function<void(QWidget* context, const QString& text, KestrinNoticeType type)> notify;
    // Where the file dialog opens; absent: this section's window.
    std::function<QWidget*()> dialogHost;
  };
  explicit DebridTorrentSection(Deps deps, QWidget* parent = nullptr);
  ~DebridTorrentSection() override;

  // Opens the file choice of an item; a confirmed choice goes to selectAndStart.
  void selectFiles(const QString& id);

 private:
  void rebuild(const DebridTorrentItems& items);
  QWidget* makeCard(const DebridTorrentItem& item);
  void downloadViaP2P(const DebridTorrentItem& item);
  void disableProvider(const DebridTorrentItem& item);
  void notify(const QString& text, KestrinNoticeType type);

  Deps _d;
  QVBoxLayout* _column;
  std::vector<QWidget*> _cards;
};

}  // namespace kestrin
