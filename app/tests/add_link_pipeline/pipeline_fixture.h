/*
 * Gives pipeline tests a temporary download folder, a controller, a local server and scripted
 * dialogs, all rebuilt for each test. A test sets the answers, clipboard or settings it needs and
 * then calls the pipeline through pipe(), which builds it on first use. The dialogs and the notice
 * sink append to one shared log, so a test can check the order of events across both, while their
 * arguments are kept in fields for closer checks. Waiting goes through finish() or processUntil
 * with a common limit, and TearDown takes the parts down in order of dependence.
 */
#pragma once

// The add pipeline on real parts: the real controller over the native engine, the real link
// probe and page fetch against the project's test server, and dialogs that answer from a
// script and write down what they were asked.
#include "../download_controller_e2e/controller_rig.h"
#include "download/data/download_engine_factory.h"
#include "download/screen/add_link/add_link_pipeline.h"
#include "l10n/lookup_app_l10n.h"
#include "shell_api/shell_state.h"
#include "test_http_server.h"

#include "../forge/qt_await.h"

#include <QDirIterator>
#include <QPromise>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::add_link_test {

using testing_support::awaitFinished;
using testing_support::failureOf;
using testing_support::messageOf;
using testing_support::processUntil;

inline constexpr qint64 kMiB = 1024 * 1024;
// Every wait is for an event; this only bounds a fault.
inline constexpr std::chrono::milliseconds kWaitLimit{45000};

// Wraps a value in a future that is already finished, so a scripted dialog answers at once. The
// promise is local, but the future shares its state and stays valid after it; finish() comes first
// because destroying an unfinished promise cancels its future.
template <class T>
QFuture<T> ready(T value) {
  QPromise<T> promise;
  promise.start();
  promise.addResult(std::move(value));
  promise.finish();
  return promise.future();
}

// What the dialogs were asked, in order, next to the notices: "addUrl", "batch", "preparing",
// "prepared", "request", "duplicate", "lowDisk", "pageUrl", "grabAll", "notice".
class ScriptedDialogs final : public AddLinkDialogs {
 public:
  // Keeps a reference to the log, which therefore has to outlive this object.
  explicit ScriptedDialogs(std::vector<std::string>& log) : _log(log) {}

  QFuture<AddUrlDialogOutcome> showAddUrlDialog(const AddUrlDialogOpening& o) override {
    _log.push_back("addUrl");
    opening = o;
    // Without a script the default outcome is returned, which carries no request, like a dismissed
    // dialog.
    return ready(addUrlAnswer ? addUrlAnswer() : AddUrlDialogOutcome{});
  }
  QFuture<std::optional<BatchDownloadSelection>> showBatchReview(
      const std::vector<ParsedDownloadInput>& inputs, const QString& folder) override {
    _log.push_back("batch");
    batchInputs = inputs;
    batchFolder = folder;
    return ready(batchAnswer ? batchAnswer(inputs, folder) : std::optional<BatchDownloadSelection>());
  }
  void openPreparing() override { _log.push_back("preparing"); }
  void closePreparing() override { _log.push_back("prepared"); }
  QFuture<std::optional<DownloadRequestSelection>> showDownloadRequestDialog(
      const DownloadRequestDialogParams& params) override {
    _log.push_back("request");
    // Stored before the answer is worked out, so a test can inspect the offer even while a delayed
    // answer keeps the dialog open.
    requestParams = params;
    if (requestAnswerLater) return requestAnswerLater(params);
    return ready(requestAnswer ? requestAnswer(params) : std::optional<DownloadRequestSelection>());
  }
  QFuture<bool> confirmDuplicateDownload(const DuplicateDownloadConflict& conflict) override {
    _log.push_back("duplicate");
    duplicateTarget = conflict.targetPath();
    return ready(duplicateAnswer);
  }
  QFuture<bool> confirmLowDiskSpace(qint64 neededBytes, qint64 freeBytes) override {
    _log.push_back("lowDisk");
    lowDisk = std::make_pair(neededBytes, freeBytes);
    return ready(lowDiskAnswer);
  }
  QFuture<std::optional<QString>> promptForPageUrl(const QString& initialText) override {
    _log.push_back("pageUrl");
    pageInitial = initialText;
    return ready(pageAnswer);
  }
  QFuture<std::optional<GrabAllResult>> showGrabAllSheet(const std::vector<GrabbedLink>& links) override {
    _log.push_back("grabAll");
    grabOffered = links;
    return ready(grabAnswer ? grabAnswer(links) : std::optional<GrabAllResult>());
  }

  // Answers; absent: dismissed.
  std::function<AddUrlDialogOutcome()> addUrlAnswer;
  std::function<std::optional<BatchDownloadSelection>(const std::vector<ParsedDownloadInput>&,
                                                      const QString&)>
      batchAnswer;
  std::function<std::optional<DownloadRequestSelection>(const DownloadRequestDialogParams&)> requestAnswer;
  // Wins over requestAnswer: the dialog stays open until the future completes.
  std::function<QFuture<std::optional<DownloadRequestSelection>>(const DownloadRequestDialogParams&)>
      requestAnswerLater;
  // Both confirmations refuse unless a test says otherwise, so going ahead has to be asked for
  // explicitly.
  bool duplicateAnswer = false;
  bool lowDiskAnswer = false;
  std::optional<QString> pageAnswer;
  std::function<std::optional<GrabAllResult>(const std::vector<GrabbedLink>&)> grabAnswer;

  // What they were opened with.
  std::optional<AddUrlDialogOpening> opening;
  std::vector<ParsedDownloadInput> batchInputs;
  QString batchFolder;
  std::optional<DownloadRequestDialogParams> requestParams;
  QString duplicateTarget;
  // Bytes needed first, bytes free second.
  std::optional<std::pair<qint64, qint64>> lowDisk;
  std::optional<QString> pageInitial;
  std::vector<GrabbedLink> grabOffered;

 private:
  std::vector<std::string>& _log;
};

// The defaulted comparison lets tests compare whole lists of notices, with text and type both
// having to match.
struct ShownNotice {
  QString text;
  KestrinNoticeType type;
  friend bool operator==(const ShownNotice&, const ShownNotice&) = default;
};

// Writes a plain "notice" to the shared log for ordering and keeps the text and type separately.
class RecordingNotices final : public DownloadsNoticeSink {
 public:
  explicit RecordingNotices(std::vector<std::string>& log) : _log(log) {}
  void showNotice(const QString& message, KestrinNoticeType type) override {
    _log.push_back("notice");
    shown.push_back({message, type});
  }
  std::vector<ShownNotice> shown;

 private:
  std::vector<std::string>& _log;
};

// The confirmation as a user gives it without changing anything.
inline DownloadRequestSelection acceptAsOffered(const DownloadRequestDialogParams& params) {
  DownloadRequestSelection s;
  s.destinationDirectory = params.defaultDirectory;
  s.fileName = params.fileName;
  // The connection count and the start mode are fixed here and not read from the offer; a test
  // that wants queueing changes the returned selection.
  s.preferredConnectionCount = 1;
  s.startMode = DownloadStartMode::downloadNow;
  return s;
}

// Owns all the parts and their lifetimes. SetUp leaves a loaded controller, but the pipeline does
// not exist until the first pipe() call.
class PipelineTest : public ::testing::Test {
 protected:
  // What a test needs to check a download: its address, length and hash. The hash is hex text and
  // stays empty for files over 16 MiB.
  struct Served {
    QString url;
    qint64 size = 0;
    QByteArray sha256;
  };

  void SetUp() override {
    ASSERT_NO_THROW(e2e::initEngineLibrary());
    ASSERT_TRUE(dir.isValid());
    downloads = dir.filePath(QStringLiteral("Downloads"));
    QDir().mkpath(downloads);
    // The database lies beside the download folder, not in it, so filesOnDisk() never counts it.
    rig = std::make_unique<e2e::ControllerRig>(dir.filePath(QStringLiteral("db")), downloads,
                                               createDownloadEngine(std::nullopt));
    finish(controller().load());
  }
  void TearDown() override {
    // The pipeline goes first because it holds raw pointers to the controller, dialogs and
    // notices. The gates follow, since their listeners call back into this fixture and its rig.
    pipeline.reset();
    gates.clear();
    // TearDown also runs when SetUp failed early, and then there may be no rig.
    if (rig) {
      auto stopping = controller().cancelAll();
      awaitFinished(stopping, kWaitLimit);
      // The end of cancelAll and the end of running transfers are awaited separately, so the
      // controller is destroyed only after it reports nothing running or the limit has passed.
      processUntil([this] { return !anyRunning(); }, kWaitLimit);
    }
    rig.reset();
  }

  bool anyRunning() const {
    for (const auto& item : rig->controller->state())
      if (rig->controller->isRunning(item.id())) return true;
    return false;
  }

  // The pipeline with the fixture's parts; a test changes a service before it is built.
  AddLinkPipeline& pipe() {
    if (!pipeline) {
      // Works on a copy, so later changes to the services member have no effect on a built
      // pipeline. The fixture overwrites controller, dialogs, notices, shell, settings and l10n;
      // isActive and clipboardText are filled in only where the test left them unset.
      AddLinkPipeline::Services s = services;
      s.controller = rig->controller.get();
      s.dialogs = &dialogs;
      s.notices = &notices;
      s.shell = &shell;
      // Read on each call, so a test may replace the rig's settings between two operations.
      s.settings = [this] { return rig->settings; };
      s.l10n = [] { return lookupAppL10n("en"); };
      if (!s.isActive) s.isActive = [this] { return active; };
      if (!s.clipboardText) s.clipboardText = [this] { return clipboard; };
      pipeline = std::make_unique<AddLinkPipeline>(std::move(s));
    }
    return *pipeline;
  }

  DownloadController& controller() { return *rig->controller; }
  AppL10n l10n() const { return lookupAppL10n("en"); }

  // Fails the test on a timeout or when the future carries an exception. A failed ASSERT leaves
  // only this helper, so the calling test carries on with the failure recorded.
  template <class T>
  void finish(QFuture<T> future) {
    ASSERT_TRUE(awaitFinished(future, kWaitLimit)) << "operation did not complete";
    const auto error = failureOf(future);
    ASSERT_FALSE(error) << messageOf(error);
  }

  // Runs the single-link pipeline on the link text as the add dialog hands it over.
  void add(const QString& rawInput, AddUrlRequest request = {}) {
    // Replaces any raw input already in the request; the other fields, such as header lines, are
    // passed on.
    request.rawInput = rawInput;
    finish(pipe().beginAddFromRawInput(request));
  }

  Served serve(const std::string& path, qint64 size, std::uint64_t bytesPerSecond = 0, bool ranges = true) {
    kestrin::testing::Resource r;
    r.content = kestrin::testing::Content::generated(static_cast<std::uint64_t>(size), 7);
    r.throttle_bytes_per_second = bytesPerSecond;
    r.ranges = ranges;
    server.add(path, r);
    Served served{url(path), size, {}};
    // Hashing needs the whole content in memory, hence the bound: a file of exactly 16,777,216
    // bytes still gets a hash, one byte more does not.
    if (size <= 16 * kMiB) {
      const std::string bytes = r.content.all();
      served.sha256 =
          QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                   QCryptographicHash::Sha256)
              .toHex();
    }
    return served;
  }
  QString url(const std::string& path) const { return QString::fromStdString(server.url(path)); }

  // Returns a copy of the first match, a snapshot that does not follow later progress, so waiting
  // code has to call it again.
  std::optional<DownloadItem> itemFor(const QString& link) const {
    for (const auto& item : rig->controller->state())
      if (item.url() == link) return item;
    return std::nullopt;
  }
  // Regular files anywhere under the download folder.
  QStringList filesOnDisk() const {
    // Hidden files are included so that a leftover with a leading dot is noticed too.
    QStringList files;
    QDirIterator it(downloads, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    return files;
  }
  // The early start is gone once the list is empty and no file of it is left.
  void expectNothingLeft() {
    // Both conditions must hold in the same poll, because the list entry and the files need not
    // disappear at the same moment.
    EXPECT_TRUE(
        processUntil([this] { return controller().state().empty() && filesOnDisk().isEmpty(); }, kWaitLimit))
        << controller().state().size()
        << " items, files: " << filesOnDisk().join(QLatin1Char(' ')).toStdString();
  }
  void waitUntilCompleted(const QString& link) {
    ASSERT_TRUE(processUntil(
        [&] {
          // Looked up afresh on each poll; an item that is missing counts as not completed and is
          // reported as "gone" on timeout.
          const auto item = itemFor(link);
          return item && item->status() == DownloadStatus::completed;
        },
        kWaitLimit))
        << "not completed: " << (itemFor(link) ? enumName(itemFor(link)->status()).toStdString() : "gone");
  }
  // The answer, given once the link's download has received bytes: an early start is then a
  // live transfer in the engine, which is what its removal has to stop. `first` runs just before.
  template <class T>
  QFuture<T> onceReceiving(const QString& link, T value, std::function<void()> first = {}) {
    // Shared because the promise can only be moved, while the listener that captures it must be
    // copyable. The flag is shared so that all copies see the same answer.
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    auto answered = std::make_shared<bool>(false);
    gates.push_back(controller().listen(
        [this, link, promise, answered, value, first](const std::vector<DownloadItem>&) {
          if (*answered) return;
          const auto item = itemFor(link);
          if (!item || item->receivedBytes() <= 0) return;
          *answered = true;
          // The flag is already set at this point, so if this callback changes the list and
          // triggers the listener again, the promise is not answered twice.
          if (first) first();
          promise->addResult(value);
          promise->finish();
        },
        true));
    return promise->future();
  }

  // Filters the log without reordering it or merging repeats: addUrl, preparing, prepared, request
  // filtered by addUrl and request gives addUrl, request.
  std::vector<std::string> logOf(std::initializer_list<const char*> keep) const {
    std::vector<std::string> out;
    for (const auto& entry : log)
      for (const char* k : keep)
        if (entry == k) out.push_back(entry);
    return out;
  }

  kestrin::testing::TestHttpServer server;
  QTemporaryDir dir;
  QString downloads;
  std::unique_ptr<e2e::ControllerRig> rig;
  // Declared before the dialogs and notices that refer to it, since members are built in this
  // order and destroyed in reverse.
  std::vector<std::string> log;
  ScriptedDialogs dialogs{log};
  RecordingNotices notices{log};
  ShellState shell;
  bool active = true;
  std::optional<QString> clipboard;
  // A test's own overrides, such as a shorter page timeout, go here before the first pipe() call.
  AddLinkPipeline::Services services;
  std::unique_ptr<AddLinkPipeline> pipeline;
  // Holds the listeners of onceReceiving() until TearDown clears them.
  std::vector<Subscription> gates;
};

}  // namespace kestrin::add_link_test
