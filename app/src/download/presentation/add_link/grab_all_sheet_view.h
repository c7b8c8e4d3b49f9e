#pragma once

#include "core/http_client.h"
#include "download/application/page_link_scanner.h"
#include "download/screen/add_link/add_link_dialogs.h"
#include "download/screen/add_link/grab_all_selection.h"
#include "l10n/app_l10n.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kestrin {

class ChoicePill;
class ElidedLabel;

// A poster's image as the page names it, fetched and decoded with bounds: the body is capped,
// the decoder may allocate only so much and the picture may be only so large. Any failure
// leaves the kind icon in place. A few fetches run at once; the rest wait their turn.
class PosterLoader : public QObject {
 public:
  static constexpr qint64 kMaxPosterBytes = 4LL * 1024 * 1024;
  static constexpr int kMaxPosterSide = 4096;
  static constexpr int kDecodeAllocationLimitMiB = 64;
  static constexpr int kParallelFetches = 4;

  PosterLoader(std::function<std::unique_ptr<HttpClient>()> clientFactory, QObject* parent = nullptr);
  ~PosterLoader() override;

  // done runs on this thread with the decoded picture, or none on any failure; never after the
  // loader is gone.
  void load(const QString& url, std::function<void(std::optional<QImage>)> done);

  // The bounded decode on its own: none for bytes that are no picture, or one too large.
  static std::optional<QImage> decode(const QByteArray& bytes);

 private:
  struct Job {
    QString url;
    std::function<void(std::optional<QImage>)> done;
  };
  void pump();

  std::function<std::unique_ptr<HttpClient>()> _clientFactory;
  std::unique_ptr<HttpClient> _client;
  std::deque<Job> _waiting;
  int _running = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The leading mark of a row: the poster when it loaded, else the kind's icon.
class GrabLinkLeading : public QWidget {
 public:
  GrabLinkLeading(GrabKind kind, QWidget* parent = nullptr);
  // The poster's fetch answered: with the picture, or none when it stays the kind icon.
  void setPosterResult(const std::optional<QImage>& image);
  void setAwaitingPoster() { _awaiting = true; }
  bool showsPoster() const { return !_poster.isNull(); }
  bool awaitingPoster() const { return _awaiting; }
  QSize sizeHint() const override { return {36, 36}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  GrabKind _kind;
  QImage _poster;
  bool _awaiting = false;
};

// The grab-all sheet's content: header with counter, kind chips, select all and none, the
// rows and the two actions. It shows GrabAllSelection and answers once.
class GrabAllSheetView : public QWidget {
 public:
  GrabAllSheetView(std::vector<GrabbedLink> links, AppL10n l10n,
                   std::function<std::unique_ptr<HttpClient>()> posterClient, QWidget* parent = nullptr);

  void setOnDone(std::function<void(std::optional<GrabAllResult>)> onDone) { _onDone = std::move(onDone); }
  const GrabAllSelection<GrabbedLink>& selection() const { return _selection; }

  static constexpr int kMaxWidth = 560;
  static constexpr double kMaxHeightShare = 0.82;

 private:
  struct Row {
    QWidget* frame = nullptr;
    QCheckBox* check = nullptr;
  };
  void setSelection(GrabAllSelection<GrabbedLink> selection);
  void refresh();
  void applyRowState(size_t i);
  void addRow(size_t i);
  // Builds the next rows, then leaves the event loop a turn before the ones after them.
  void addMoreRows();
  void answer(std::optional<GrabAllResult> result);

  GrabAllSelection<GrabbedLink> _selection;
  AppL10n _l10n;
  std::function<void(std::optional<GrabAllResult>)> _onDone;
  PosterLoader* _posters = nullptr;
  QWidget* _list = nullptr;
  QVBoxLayout* _rowsLayout = nullptr;
  std::vector<Row> _rows;
  std::vector<ChoicePill*> _chips;
  QLabel* _counter = nullptr;
  QPushButton* _queue = nullptr;
  QPushButton* _download = nullptr;
};

}  // namespace kestrin
