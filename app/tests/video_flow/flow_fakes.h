#pragma once

// Dialogs and notices that answer as the test scripts them, and record what they were asked.
#include "download/screen/add_link/add_link_dialogs.h"
#include "download/screen/downloads_screen_actions.h"
#include "video/youtube_download_flow.h"

#include <QPromise>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::video_test {

// The result is added before finish, because a finished promise takes no more results. The future
// shares the promise's state, so it stays valid after the local promise is gone.
template <class T>
QFuture<T> readyFuture(T value) {
  QPromise<T> promise;
  promise.start();
  promise.addResult(std::move(value));
  promise.finish();
  return promise.future();
}

struct ShownNotice {
  QString text;
  KestrinNoticeType type;
  friend bool operator==(const ShownNotice&, const ShownNotice&) = default;
};

class RecordingNotices final : public DownloadsNoticeSink {
 public:
  void showNotice(const QString& message, KestrinNoticeType type) override {
    shown.push_back({message, type});
  }
  std::vector<ShownNotice> shown;
};

// The add dialogs; only the two the video paths use answer anything.
class FakeAddDialogs final : public AddLinkDialogs {
 public:
  // The log is kept by reference, so it has to outlive the fake.
  explicit FakeAddDialogs(std::vector<std::string>& log) : _log(log) {}

  QFuture<AddUrlDialogOutcome> showAddUrlDialog(const AddUrlDialogOpening&) override {
    return readyFuture(AddUrlDialogOutcome{});
  }
  QFuture<std::optional<BatchDownloadSelection>> showBatchReview(const std::vector<ParsedDownloadInput>&,
                                                                 const QString&) override {
    return readyFuture(std::optional<BatchDownloadSelection>());
  }
  void openPreparing() override {}
  void closePreparing() override {}
  QFuture<std::optional<DownloadRequestSelection>> showDownloadRequestDialog(
      const DownloadRequestDialogParams& params) override {
    _log.push_back("request");
    requestParams.push_back(params);
    // An unset requestAnswer gives an empty optional, which stands for a cancelled dialog. The
    // parameters are recorded either way.
    return readyFuture(requestAnswer ? requestAnswer(params) : std::optional<DownloadRequestSelection>());
  }
  QFuture<bool> confirmDuplicateDownload(const DuplicateDownloadConflict& conflict) override {
    _log.push_back("duplicate");
    duplicateTargets.push_back(conflict.targetPath());
    return readyFuture(duplicateAnswer);
  }
  QFuture<bool> confirmLowDiskSpace(qint64, qint64) override { return readyFuture(false); }
  QFuture<std::optional<QString>> promptForPageUrl(const QString&) override {
    return readyFuture(std::optional<QString>());
  }
  QFuture<std::optional<GrabAllResult>> showGrabAllSheet(const std::vector<GrabbedLink>&) override {
    return readyFuture(std::optional<GrabAllResult>());
  }

  std::function<std::optional<DownloadRequestSelection>(const DownloadRequestDialogParams&)> requestAnswer;
  bool duplicateAnswer = false;
  std::vector<DownloadRequestDialogParams> requestParams;
  std::vector<QString> duplicateTargets;

 private:
  std::vector<std::string>& _log;
};

class FakeFlowDialogs final : public YoutubeFlowDialogs {
 public:
  explicit FakeFlowDialogs(std::vector<std::string>& log) : _log(log) {}

  QFuture<void> openFetchingProgress() override {
    _log.push_back("progress");
    // Each opening gets a new promise, since a finished one cannot be used again.
    _closed = std::make_shared<QPromise<void>>();
    _closed->start();
    QFuture<void> future = _closed->future();
    // The future is taken before this close, so the caller receives one that is already finished.
    if (userClosesAtOnce) closeByUser();
    return future;
  }
  void closeFetchingProgress() override {
    // Does nothing when no dialog was opened or the user has closed it, so "progressClosed" in the
    // log means the flow itself closed an open dialog.
    if (!_closed || _closed->future().isFinished()) return;
    _log.push_back("progressClosed");
    _closed->finish();
  }
  // Needs an earlier openFetchingProgress, which makes the promise that is finished here.
  void closeByUser() {
    _log.push_back("progressDismissed");
    _closed->finish();
  }
  QFuture<std::optional<YtdlpFormatOption>> showQualityPicker(
      const YoutubeQualityPickerModel& model) override {
    _log.push_back("picker");
    pickers.push_back(model);
    return readyFuture(pick ? pick(model) : std::optional<YtdlpFormatOption>());
  }

  bool userClosesAtOnce = false;
  std::function<std::optional<YtdlpFormatOption>(const YoutubeQualityPickerModel&)> pick;
  std::vector<YoutubeQualityPickerModel> pickers;

 private:
  std::vector<std::string>& _log;
  std::shared_ptr<QPromise<void>> _closed;
};

}  // namespace kestrin::video_test
