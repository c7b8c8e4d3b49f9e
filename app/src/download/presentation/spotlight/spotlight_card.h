#pragma once

#include "download/screen/downloads_screen_state.h"
#include "download/screen/spotlight/spotlight_card_view.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMenu;

namespace kestrin {

class SpeedSparklineWidget;

// The dashboard's spotlight card: the download in focus with its progress, the total speed with
// its line, the time and bytes left, the transfer button and the global speed-limit chip. It
// changes its controls in place for every new view; it holds no state of its own.
class SpotlightCard : public QWidget {
 public:
  struct Handlers {
    std::function<void(spotlight::TransferAction)> transfer;
    std::function<void(qint64 bytesPerSecond)> setSpeedLimit;
  };

  explicit SpotlightCard(QWidget* parent = nullptr);
  ~SpotlightCard() override;

  void setHandlers(Handlers handlers);
  // Shows the card for the dashboard's view, or hides it: in the workbench layout and when no
  // download is in focus.
  void render(const AppL10n& l10n, const DownloadsScreenView& view, const SpeedHistory& history);
  // Shows this card view as it is.
  void apply(const SpotlightCardView& view);
  const std::optional<SpotlightCardView>& view() const;

  SpeedSparklineWidget* sparkline() const;
  // Opens the speed-limit menu at its chip, the current limit as its initial entry.
  QMenu* openSpeedLimitMenu();
  // The one-row arrangement from this width on.
  static constexpr int kWideFromWidth = 720;
  bool isWideArrangement() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void arrange(bool wide);

  struct Impl;
  std::unique_ptr<Impl> _d;
};

}  // namespace kestrin
