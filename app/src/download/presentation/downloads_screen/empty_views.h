#pragma once

#include "download/domain/download_item.h"
#include "kit/kit_icons.h"
#include "l10n/app_l10n.h"

#include <QScrollArea>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kestrin {

class PixelPanel;

// The list area with no downloads at all, or with none that the filters let through. Both have
// a wide form (an icon, content at the top) and a narrow one (the mascot, centred vertically).
class EmptyDownloadsView : public QScrollArea {
 public:
  enum class Kind { noDownloads, filtered };

  explicit EmptyDownloadsView(Kind kind, QWidget* parent = nullptr);

  // The filtered view names status; the clear callback drops the status and tag filters.
  void apply(const AppL10n& l10n, DownloadStatus status, bool wide, std::function<void()> onClear);
  // The debrid hint shows while no debrid account is connected.
  void setDebridHintShown(bool shown);

  QString title() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();

  Kind _kind;
  AppL10n _l10n;
  DownloadStatus _status = DownloadStatus::pending;
  bool _wide = true;
  bool _debridHint = true;
  std::function<void()> _onClear;
  PixelPanel* _panel = nullptr;
  QLabel* _title = nullptr;
  bool _built = false;
};

// The glyph of a status, shared by the status chips and the filtered-empty view.
KitIcon statusGlyph(DownloadStatus status);

}  // namespace kestrin
