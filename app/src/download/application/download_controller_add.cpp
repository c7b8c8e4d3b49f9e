// Every download enters through these operations: typed links, batches, probed metadata and the
// predownload that starts while the add dialog is open; with them the renames, re-downloads,
// folders and the clean-up of temporary downloads.
#include "download/application/download_controller.h"

#include "core/freed_elsewhere.h"
#include "download/domain/download_filename.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <algorithm>

namespace kestrin {

namespace {

// newItem and confirmPredownload append this to the target path, so a temp file lies beside its
// target and its name begins with the target's full name. cleanupOrphanTempFiles relies on that:
// it keeps a file whose path is a listed target followed by a dot.
const QString kTempSuffix = QStringLiteral(".kestrin.part");

// Gives the same text whether or not the folder ends in a slash: "/d" and "/d/" with "a.zip" both
// give "/d/a.zip". The duplicate checks compare target paths as plain text, so two spellings of
// one folder would otherwise pass as different targets.
QString joinPath(const QString& folder, const QString& name) {
  if (folder.endsWith(QLatin1Char('/'))) return folder + name;
  return folder + QLatin1Char('/') + name;
}

// Collapses forbidden name characters and white space into single spaces.
QString collapseForbidden(const QString& text) {
  static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|]+"));
  static const QRegularExpression space(QStringLiteral("\\s+"));
  // The order matters: a forbidden run turns into a space first, and the second pass then merges
  // it with the spaces around it. "a: b" becomes "a  b" and then "a b". A name made up of nothing
  // but forbidden characters ends up empty, which callers must handle.
  QString out = text.trimmed();
  out.replace(forbidden, QStringLiteral(" "));
  out.replace(space, QStringLiteral(" "));
  return out.trimmed();
}

// A missing tag and a blank one both come out as no tag, so an empty text is never stored. The
// length limit is applied after trimming, so leading spaces do not use it up.
std::optional<QString> normalizeTag(const std::optional<QString>& tag) {
  if (!tag) return std::nullopt;
  const QString trimmed = tag->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed.left(DownloadController::kTagMaxLength);
}

// Zero passes through as a value of its own and is not raised to 1. A negative count becomes 1,
// and one above the maximum becomes the maximum.
qint64 clampPreference(qint64 count) {
  if (count == 0) return 0;
  return std::clamp<qint64>(count, 1, DownloadController::kMaxConnectionPreference);
}

// An empty file does not count as taken, so a zero-byte leftover never raises a duplicate. A
// content address is not a file path and cannot be looked up this way, so it reports false.
bool nonEmptyFileAt(const QString& path) {
  if (isContentAddress(path)) return false;
  const QFileInfo info(path);
  return info.isFile() && info.size() >= 1;
}

QString parentFolder(const QString& path) { return QFileInfo(path).absolutePath(); }

// Whole days, truncated: a calendar-day count would call a file from 23:59 a day old at 00:01.
qint64 wholeDaysBetween(const QDateTime& from, const QDateTime& to) { return from.msecsTo(to) / 86400000; }

// Describes a playlist link as a video download. The playlist's size is not that of the video, so
// the total stays 0, and the file is named .mp4 whatever the link ends in: a suggested "clip.m3u8"
// gives the title "clip" and the file "clip.mp4".
DownloadMetadata hlsMetadata(const QUrl& uri, const HeaderMap& headers,
                             const std::optional<QString>& provider) {
  QString title = suggestFileName(uri, QString(), QStringLiteral("hls-video.m3u8"));
  const QString lower = title.toLower();
  // The lower-case copy serves the comparison alone; the title itself is cut, so it keeps its
  // letter case: "Clip.M3U8" becomes "Clip".
  if (lower.endsWith(QLatin1String(".m3u8")) || lower.endsWith(QLatin1String(".mp4")) ||
      lower.endsWith(QLatin1String(".ts")))
    title.truncate(title.lastIndexOf(QLatin1Char('.')));
  title = collapseForbidden(title);
  // Cutting the extension and the forbidden characters can leave nothing, and the file would then
  // be called just ".mp4".
  if (title.isEmpty()) title = QStringLiteral("hls-video");
  const QString text = uri.toString(QUrl::FullyEncoded);
  return DownloadMetadata{
      .url = text,
      .finalUrl = text,
      .fileName = title + QStringLiteral(".mp4"),
      .mimeType = QStringLiteral("video/mp4"),
      .totalBytes = 0,
      .supportsResume = false,
      .requestHeaders = headers,
      .kind = DownloadKind::hls,
      .hlsTask = HlsDownloadTask{.playlistUrl = text,
                                 .title = title,
                                 .quality = QStringLiteral("HLS"),
                                 .preferMp4 = true,
                                 .source = QStringLiteral("HLS"),
                                 .referer = headers.value(QStringLiteral("Referer"))},
      .debridProvider = provider,
  };
}

// The link as an absolute http or https address; fails with DownloadUrlException otherwise.
QUrl webUrlOf(const QString& url) {
  // Strict parsing rejects a malformed link where the tolerant mode would repair it, so a typing
  // error is reported as invalidUrl and not downloaded as some other address.
  const QUrl uri(url.trimmed(), QUrl::StrictMode);
  if (!uri.isValid() || uri.scheme().isEmpty() || uri.isRelative())
    throw DownloadUrlException(DownloadMetadataErrorCode::invalidUrl);
  const QString scheme = uri.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
    throw DownloadUrlException(DownloadMetadataErrorCode::unsupportedScheme);
  return uri;
}

}  // namespace

QFuture<QString> DownloadController::defaultCategoryDirectory(const QString& fileName) {
  // The coroutine lambda takes what it needs as parameters and captures nothing: parameters are
  // copied into the coroutine's frame, while captures would die with the temporary lambda at the
  // first suspension. The other operations here that return a QFuture are built the same way.
  return [](DownloadController* self, QString fileName) -> Async<QString> {
    auto pending1 = self->downloadDirectory();
    const QString root = co_await awaitOn(self->context(), pending1);
    co_return categorySubdirectory(root, detectDownloadCategory(fileName));
  }(this, fileName);
}

// The configured folder wins unless it is unset or blank; otherwise the directories service is
// asked. The setting is trimmed just for the test and is returned as it was stored.
Async<QString> DownloadController::downloadDirectory() {
  const auto configured = settings().defaultDownloadDirectory();
  if (configured && !configured->trimmed().isEmpty()) co_return *configured;
  auto resolving = _c.directories->resolve();
  const QString resolved = co_await awaitOn(context(), resolving);
  co_return resolved;
}

// Works from the link's text alone, with no request to a server, which is why the size is 0 and
// resuming is assumed for plain files. Throws DownloadUrlException for a link that is not http or
// https.
DownloadMetadata DownloadController::plainMetadataForUrl(const QString& url,
                                                         const AddDownloadOptions& options) const {
  const QUrl uri = webUrlOf(url);
  const std::optional<QString> provider = options.knownDebridProvider;
  // The path is tested without the query, so "/live/a.m3u8?token=1" is still seen as a playlist.
  if (uri.path().toLower().endsWith(QLatin1String(".m3u8")))
    return hlsMetadata(uri, options.requestHeaders, provider);
  const QString text = uri.toString(QUrl::FullyEncoded);
  const QString name = suggestFileName(uri);
  return DownloadMetadata{.url = text,
                          .finalUrl = text,
                          .fileName = name,
                          .mimeType = suggestMimeType(name),
                          .totalBytes = 0,
                          .supportsResume = true,
                          .requestHeaders = options.requestHeaders,
                          .kind = DownloadKind::file,
                          .debridProvider = provider};
}

Async<DownloadMetadata> DownloadController::metadataForUrl(QString url, AddDownloadOptions options) {
  if (!_c.debridResolver) co_return plainMetadataForUrl(url, options);
  // Checked outside the try block below, so a malformed link fails the add even when a resolver is
  // present; failures of the resolver itself are swallowed.
  const QUrl uri = webUrlOf(url);

  QString link = uri.toString(QUrl::FullyEncoded);
  HeaderMap headers = options.requestHeaders;
  std::optional<QString> debridName;
  std::optional<qint64> debridSize;
  std::optional<QString> provider;
  // The locals above are assigned after both the resolving and applyDebrid have succeeded. A
  // failure in either leaves the link and the headers as they were given, and name, size and
  // provider empty.
  try {
    auto resolving = _c.debridResolver->resolve(link);
    const DebridResolution resolution = co_await awaitOn(context(), resolving);
    const DebridApplied applied = applyDebrid(headers, resolution.providerName, link, resolution.unlock);
    link = applied.url;
    headers = applied.requestHeaders;
    debridName = applied.fileName;
    debridSize = applied.fileSize;
    provider = applied.providerName;
  } catch (...) {
    // A debrid failure never stops an add: the link itself is downloaded.
  }
  // A provider the caller already knows takes precedence over the one the resolver reported, and
  // it is kept even when the resolving failed.
  if (options.knownDebridProvider) provider = options.knownDebridProvider;
  // The unlocked address is parsed again because it may differ from the link that was checked
  // above. If it does not parse, the original link takes its place.
  QUrl target(link, QUrl::StrictMode);
  if (!target.isValid()) target = uri;

  // Tested on the unlocked address, so a link that merely resolves to a playlist is handled as one
  // too. In that case the name comes from the address, and the resolver's name and size go unused.
  if (target.path().toLower().endsWith(QLatin1String(".m3u8")))
    co_return hlsMetadata(target, headers, provider);
  const QString text = target.toString(QUrl::FullyEncoded);
  const QString name = debridName ? *debridName : suggestFileName(target);
  co_return DownloadMetadata{.url = text,
                             .finalUrl = text,
                             .fileName = name,
                             .mimeType = suggestMimeType(name),
                             .totalBytes = debridSize.value_or(0),
                             .supportsResume = true,
                             .requestHeaders = headers,
                             .kind = DownloadKind::file,
                             .debridProvider = provider};
}

// Runs the two halves of an add: finding the metadata, then listing the item. An exception from
// either ends up in the returned future, including the DuplicateDownloadConflict thrown when the
// duplicate action is ask.
QFuture<void> DownloadController::addUrl(const QString& url, const AddDownloadOptions& options) {
  return [](DownloadController* self, QString url, AddDownloadOptions options) -> Async<void> {
    auto resolving = self->metadataForUrl(url, options);
    const DownloadMetadata metadata = co_await awaitOn(self->context(), resolving);
    auto pending3 = self->addMetadata(metadata, options);
    co_await awaitOn(self->context(), pending3);
  }(this, url, options);
}

namespace {

// The links and target paths already taken, as the duplicate check compares them.
struct TakenKeys {
  // Normalized texts, up to two per item: its link and its final link. They are equal for a link
  // that was not redirected or unlocked, and the set then holds one.
  QSet<QString> links;
  // Target paths exactly as the items hold them, without normalizing; the candidate path must
  // therefore be built by joinPath in the same way.
  QSet<QString> paths;
  void reserve(std::size_t items) {
    links.reserve(static_cast<qsizetype>(2 * items));
    paths.reserve(static_cast<qsizetype>(items));
  }
  // The normalizer is passed in because it belongs to the controller, whose cache makes going over
  // a long list affordable.
  void add(const DownloadItem& item, const std::function<QString(const QString&)>& normalized) {
    links.insert(normalized(item.url()));
    links.insert(normalized(item.finalUrl()));
    paths.insert(item.destinationPath());
  }
};

}  // namespace

// Adds links in the order given, passing over any whose link or target is taken, whatever
// duplicateAction its options hold. New items gather in a group that is stored and listed in one
// go, since rebuilding the list for each link would cost time proportional to the whole history. A
// link that throws is counted as skipped and the batch goes on.
QFuture<BatchAddCounts> DownloadController::addUrlsInOrder(std::vector<OrderedUrlAdd> adds) {
  return [](DownloadController* self, std::vector<OrderedUrlAdd> adds) -> Async<BatchAddCounts> {
    // One turn of the window builds a group and lists it; the building stops in time for the
    // listing (as long as the last one took) to end the turn within this. A group built for a
    // slow listing still gets a few milliseconds, so that the batch goes on. Before the first
    // listing, it is taken to cost as much as the building.
    constexpr qint64 kTurnMillis = 24;
    constexpr qint64 kLeastBuildMillis = 4;
    qint64 buildMillis = kTurnMillis / 2;
    const auto normalized = [self](const QString& url) { return self->normalizedUrl(url); };
    BatchAddCounts counts;
    std::vector<DownloadItem> group;  // added, not yet listed, oldest first
    TakenKeys taken;
    // Empty until the first keys are taken. An empty optional differs from every generation, so
    // the first link that gets as far as the comparison builds the keys.
    std::optional<std::uint64_t> takenFor;  // the list generation the keys were taken from
    QSet<QString> madeFolders;
    QElapsedTimer slice;
    slice.start();
    bool startAfter = false;
    bool groupScheduled = false;
    // Stores and lists the group, then empties it. It returns the store's future without waiting,
    // so the caller must await it before going on. The references it captures stay valid across
    // the waits because they point into the coroutine's frame.
    const auto listGroup = [&]() -> QFuture<void> {
      if (group.empty()) return QtFuture::makeReadyFuture();
      QElapsedTimer listing;
      listing.start();
      auto writing = self->_c.store->upsertAll(group);
      std::vector<DownloadItem> next;
      next.reserve(self->state().size() + group.size());
      // The group is oldest first and the list is newest first, so the group goes in reversed: A,
      // B, C is listed as C, B, A ahead of the older items, just as three single adds would leave
      // them.
      next.insert(next.end(), group.rbegin(), group.rend());
      next.insert(next.end(), self->state().begin(), self->state().end());
      // A long list is not gone over for the next start time unless the group brings one.
      self->setList(std::move(next), groupScheduled);
      groupScheduled = false;
      // Read after setList: the keys already hold this group's items, so they match the list as it
      // now stands. With the old generation kept, the next link would rebuild them from the whole
      // list after each group.
      takenFor = self->_listGeneration;
      group.clear();
      // startAfter is never reset, so once a link in the batch asked to start at once, every later
      // listing of a group starts pending items as well.
      if (startAfter) self->startPending();
      // A listing that took 9 ms leaves 24 - 9 = 15 ms for building the next group. One that took
      // 30 ms would leave -6, so the minimum of 4 applies.
      buildMillis = std::max(kLeastBuildMillis, kTurnMillis - listing.elapsed());
      return writing;
    };
    // The warm-up is already normalizing links. Waiting for it lets normalizedUrl adopt the
    // result, where going ahead would normalize the same texts again in this turn. The future is
    // copied first because adoptWarmUrls resets the member.
    if (self->_warmUrls.isValid() && !self->_warmUrls.isFinished()) {
      auto warming = self->_warmUrls;
      co_await awaitOn(self->context(), warming);
    }
    for (auto& add : adds) {
      try {
        DownloadMetadata metadata;
        if (self->_c.debridResolver) {
          auto resolving = self->metadataForUrl(add.url, add.options);
          metadata = co_await awaitOn(self->context(), resolving);
        } else {
          // Without a resolver there is nothing to wait for, so the metadata is computed in place
          // and a long batch is spared a coroutine for each link.
          metadata = self->plainMetadataForUrl(add.url, add.options);
        }
        const AddDownloadOptions& options = add.options;
        const QString override = options.fileNameOverride.value_or(QString());
        const QString name = sanitizeFileName(override.trimmed().isEmpty() ? metadata.fileName : override);
        QString folder = options.destinationDirectory.value_or(QString()).trimmed();
        if (folder.isEmpty()) {
          auto resolving = self->downloadDirectory();
          folder = co_await awaitOn(self->context(), resolving);
        }
        // Remembers the folders already made, so that a thousand links into one folder touch the
        // disk once for it and not a thousand times.
        if (!isContentAddress(folder) && !madeFolders.contains(folder)) {
          QDir().mkpath(folder);
          madeFolders.insert(folder);
        }
        const QString targetPath = joinPath(folder, name);
        // This must come after the last wait of the step. From here until the item joins the group
        // nothing suspends, so the list cannot change between the duplicate check and the add. A
        // new co_await further down would break that.
        if (takenFor != self->_listGeneration) {
          // The list changed under the batch: take the keys afresh, with the unlisted group.
          taken = TakenKeys{};
          // Room for the whole batch at once: a set of a hundred thousand links that grew by
          // rehashing stalled the turn it crossed a power of two in.
          taken.reserve(self->state().size() + adds.size());
          self->reserveForLinks(self->state().size() + adds.size());
          for (const auto& item : self->state()) taken.add(item, normalized);
          for (const auto& item : group) taken.add(item, normalized);
          takenFor = self->_listGeneration;
        }
        const QString key = normalized(metadata.finalUrl);
        // Any one of the three is enough: the same link, the same target, or a non-empty file on
        // disk. Two different links that both yield "a.zip" in one folder therefore add one item,
        // and the second is passed over by its path.
        if (taken.links.contains(key) || taken.paths.contains(targetPath) || nonEmptyFileAt(targetPath)) {
          ++counts.added;  // a skipped duplicate completes like an add
        } else {
          const DownloadItem item =
              self->newItem(name != metadata.fileName ? metadata.copyWith({.fileName = name}) : metadata,
                            options, name, targetPath, false);
          // The keys are added at once, before the item is listed, so that a link repeated within
          // the same group is found.
          taken.add(item, normalized);
          group.push_back(item);
          groupScheduled = groupScheduled || item.scheduledAt().has_value();
          startAfter =
              startAfter || (options.startMode == DownloadStartMode::downloadNow && !options.scheduledAt);
          ++counts.added;
        }
      } catch (...) {
        ++counts.skipped;
      }
      // Let go of each link as it is done: a hundred thousand of them freed at the end stalled
      // the turn that reported the count.
      add = OrderedUrlAdd{};
      // Ends the turn once the building has used its share: list the group, wait for the store,
      // then let the event loop run before the next slice is timed. Restarting the timer any
      // earlier would charge that wait to the next group.
      if (slice.elapsed() >= buildMillis) {
        auto writing = listGroup();
        co_await awaitOn(self->context(), writing);
        auto turn = nextTurn(self->context());
        co_await awaitOn(self->context(), turn);
        slice.restart();
      }
    }
    // Lists what the last, unfinished slice gathered. With an empty group this is a ready future
    // and the list is left alone.
    auto writing = listGroup();
    co_await awaitOn(self->context(), writing);
    // Takes back the batch's claim on the link cache, so that its size limit follows the list
    // alone again. reserveForLinks only grows tables, so no room is given up here.
    if (takenFor) self->reserveForLinks(0);
    // The keys of a hundred thousand links, and the emptied links themselves, took the turn that
    // ended the batch to free.
    if (taken.paths.size() >= static_cast<qsizetype>(kFreedElsewhereFromItems))
      freeElsewhere(std::move(taken));
    if (adds.size() >= kFreedElsewhereFromItems) freeElsewhere(std::move(adds));
    co_return counts;
  }(this, std::move(adds));
}

// Adds the entries one after another, each finished before the next begins. The result counts the
// entries that did not fail: with one new link, one duplicate and one malformed link it is 2,
// because a skipped duplicate completes normally.
QFuture<int> DownloadController::addManyUrls(const std::vector<BatchDownloadEntry>& entries,
                                             DownloadStartMode startMode,
                                             const std::optional<QString>& destinationDirectory) {
  return [](DownloadController* self, std::vector<BatchDownloadEntry> entries, DownloadStartMode startMode,
            std::optional<QString> folder) -> Async<int> {
    int handled = 0;
    for (const auto& entry : entries) {
      bool ok = true;
      try {
        {
          auto step = self->addUrl(entry.url, AddDownloadOptions{
                                                  .requestHeaders = entry.headers,
                                                  .duplicateAction = DuplicateDownloadAction::skip,
                                                  .destinationDirectory = folder,
                                                  .startMode = startMode,
                                              });
          co_await awaitOn(self->context(), step);
        }
      } catch (...) {
        ok = false;
      }
      if (ok) ++handled;
    }
    co_return handled;
  }(this, entries, startMode, destinationDirectory);
}

// Drops the item that addMetadataItem returns, so a caller cannot tell a skipped duplicate from a
// new download. No temporary file is asked for; predownloads do that by calling addMetadataItem
// themselves.
QFuture<void> DownloadController::addMetadata(const DownloadMetadata& metadata,
                                              const AddDownloadOptions& options) {
  return [](DownloadController* self, DownloadMetadata metadata, AddDownloadOptions options) -> Async<void> {
    auto pending4 = self->addMetadataItem(metadata, options, false);
    co_await awaitOn(self->context(), pending4);
  }(this, metadata, options);
}

// The common path of single adds and predownloads: settle name and folder, deal with a duplicate,
// store the item, list it, start it. Gives nullopt when a duplicate was skipped, and throws the
// conflict when the action is ask.
Async<std::optional<DownloadItem>> DownloadController::addMetadataItem(DownloadMetadata metadata,
                                                                       AddDownloadOptions options,
                                                                       bool useTemporaryFile) {
  const QString override = options.fileNameOverride.value_or(QString());
  const QString name = sanitizeFileName(override.trimmed().isEmpty() ? metadata.fileName : override);
  // The metadata travels inside the conflict, so it must carry the name that will really be used
  // and not the one first suggested.
  if (name != metadata.fileName) metadata = metadata.copyWith({.fileName = name});

  const QString givenFolder = options.destinationDirectory.value_or(QString()).trimmed();
  QString folder = givenFolder;
  if (folder.isEmpty()) {
    auto resolving = downloadDirectory();
    folder = co_await awaitOn(context(), resolving);
  }
  if (!isContentAddress(folder)) QDir().mkpath(folder);
  const QString targetPath = joinPath(folder, name);

  // findDuplicate looks at two links of every item, so it is worth waiting for the table being
  // prepared. The wait stands before the check because the list may change meanwhile.
  if (_warmUrls.isValid() && !_warmUrls.isFinished()) {
    auto warming = _warmUrls;
    co_await awaitOn(context(), warming);
  }
  if (auto conflict = findDuplicate(targetPath, metadata)) {
    switch (options.duplicateAction) {
      case DuplicateDownloadAction::ask:
        throw *conflict;
      case DuplicateDownloadAction::skip:
        co_return std::nullopt;
      case DuplicateDownloadAction::redownload: {
        // Awaited before the new item is made: this removes the old item and deletes the file at
        // the very path the new download is about to use.
        auto step = removeDuplicate(*conflict);
        co_await awaitOn(context(), step);
      } break;
    }
  }

  // A temporary file is given just to plain files with a real path. Other kinds and content
  // addresses get no tempPath, even for a predownload.
  const bool withTemp =
      useTemporaryFile && metadata.kind == DownloadKind::file && !isContentAddress(targetPath);
  const DownloadItem item = newItem(metadata, options, name, targetPath, withTemp);
  // Stored before it is listed: if the write fails, the exception leaves here with the list
  // unchanged.
  auto pending5 = _c.store->upsert(item);
  co_await awaitOn(context(), pending5);
  std::vector<DownloadItem> next;
  // The list is read after the wait, so changes made while the store was writing are kept. A copy
  // taken earlier would undo them.
  next.reserve(state().size() + 1);
  next.push_back(item);
  next.insert(next.end(), state().begin(), state().end());
  setList(std::move(next));
  if (options.startMode == DownloadStartMode::downloadNow && !options.scheduledAt) startPending();
  co_return item;
}

// Builds the item without storing or listing it; both callers do that themselves. Each call makes
// a new id, so downloading the same link again gives a different item.
DownloadItem DownloadController::newItem(const DownloadMetadata& metadata, const AddDownloadOptions& options,
                                         const QString& name, const QString& targetPath,
                                         bool withTemp) const {
  const AppSettings s = settings();
  // The caller's choice comes before the setting, and both go through the same clamp, so an
  // out-of-range setting cannot reach an item either.
  const qint64 preference =
      clampPreference(options.preferredConnectionCount.value_or(s.maxConnectionsPerDownload()));
  // A start time outranks the start mode: an item with scheduledAt is paused even if downloadNow
  // was asked for. Without one, queueOnly gives queued and anything else gives pending.
  const DownloadStatus status = options.scheduledAt                                 ? DownloadStatus::paused
                                : options.startMode == DownloadStartMode::queueOnly ? DownloadStatus::queued
                                                                                    : DownloadStatus::pending;
  const QDateTime t = now();
  return DownloadItem(DownloadItem::Fields{
      .id = QUuid::createUuid().toString(QUuid::WithoutBraces),
      .url = metadata.url,
      .finalUrl = metadata.finalUrl,
      .fileName = name,
      .mimeType = metadata.mimeType,
      .totalBytes = metadata.totalBytes,
      .receivedBytes = 0,
      .status = status,
      .createdAt = t,
      .updatedAt = t,
      .destinationPath = targetPath,
      .supportsResume = metadata.supportsResume,
      .kind = metadata.kind,
      .mediaTask = metadata.mediaTask,
      .ytdlpTask = metadata.ytdlpTask,
      .hlsTask = metadata.hlsTask,
      .requestHeaders = metadata.requestHeaders,
      .bytesPerSecond = 0,
      .speedLimitBytesPerSecond = s.speedLimitBytesPerSecond(),
      .connectionCount = 1,
      .preferredConnectionCount = preference,
      .tempPath = withTemp ? std::optional<QString>(targetPath + kTempSuffix) : std::nullopt,
      .tag = normalizeTag(options.tag),
      .scheduledAt = options.scheduledAt,
      .isTemporary = options.isTemporary,
      .autoExtract = options.autoExtract,
      .debridProvider = metadata.debridProvider,
      .expectedChecksum = options.expectedChecksum,
      .checksumStatus = ChecksumStatus::none,
  });
}

QString normalizeDownloadUrl(const QString& text) {
  const QString trimmed = text.trimmed();
  const QUrl url(trimmed, QUrl::StrictMode);
  if (!url.isValid()) return trimmed;
  return url.toString(QUrl::FullyEncoded);
}

// Makes room in the link caches and the index for that many items, and remembers the number,
// because normalizedUrl derives its size limit from it. For 1000 items the caches get room for 3 *
// 1000 + 64 = 3064 entries. Must be called with 0 when the batch ends, or the raised limit stays.
void DownloadController::reserveForLinks(std::size_t links) const {
  adoptWarmUrls();
  _linksReserved = links;
  // An item brings its link and final link, each a text of its own.
  const auto room = static_cast<qsizetype>(3 * links + 64);
  if (_normalizedUrls.capacity() < room) _normalizedUrls.reserve(room);
  if (_normalizedByStorage.capacity() < room) _normalizedByStorage.reserve(room);
  if (_index.capacity() < static_cast<qsizetype>(links)) _index.reserve(static_cast<qsizetype>(links));
}

// Takes over the table prepared in the background once it is ready, and returns at once while it
// is not. Resetting the future makes sure that the result is merged a single time.
void DownloadController::adoptWarmUrls() const {
  if (!_warmUrls.isValid() || !_warmUrls.isFinished()) return;
  auto warm = _warmUrls.result();
  _warmUrls = {};
  // An empty table with no more room than the warm one is simply replaced, which avoids copying
  // the entries. A table that is roomier, or already in use, is kept and filled, so neither
  // reserved room nor existing entries are lost.
  if (_normalizedByStorage.isEmpty() && _normalizedByStorage.capacity() <= warm.capacity()) {
    _normalizedByStorage = std::move(warm);
  } else {
    for (auto it = warm.constBegin(); it != warm.constEnd(); ++it) _normalizedByStorage.insert(it.key(), *it);
  }
}

// Looks in two caches, first by the text's storage, then by its content, and normalizes just when
// both miss. The reference returned points into the first cache, which a later call may clear or
// grow, so compare it at once or copy it, as the callers here do.
const QString& DownloadController::normalizedUrl(const QString& url) const {
  adoptWarmUrls();
  // Every copy of the list shares its items' link texts, so a text's storage names it: looking
  // that up is far cheaper than hashing a long signed link, and the duplicate check of an add
  // looks at two links of every item of the history.
  auto stored = _normalizedByStorage.constFind(url.constData());
  // The length is compared as well, because two texts may begin at the same address and end at
  // different places.
  if (stored != _normalizedByStorage.constEnd() && stored->first.size() == url.size()) return stored->second;
  // Links of removed items would pile up otherwise; a batch that is still listing its links
  // counts them all.
  const auto limit = 4 * static_cast<qsizetype>(std::max(state().size(), _linksReserved)) + 64;
  // With 1000 items and no batch running the limit is 4 * 1000 + 64 = 4064 entries, well above the
  // two links an item brings. The clearing comes before the lookups and the insert below, so the
  // entry returned survives it.
  if (_normalizedUrls.size() > limit) _normalizedUrls.clear();
  if (_normalizedByStorage.size() > limit) _normalizedByStorage.clear();
  // Finds a link whose text was seen before in other storage, for instance one read anew, and
  // saves parsing it again. The result is then also filed under the new storage.
  auto it = _normalizedUrls.constFind(url);
  const QString normalized = it != _normalizedUrls.constEnd() ? *it : normalizeDownloadUrl(url);
  if (it == _normalizedUrls.constEnd()) _normalizedUrls.insert(url, normalized);
  // The entry holds the text, so its storage cannot be freed and reused for another link.
  return _normalizedByStorage.insert(url.constData(), {url, normalized})->second;
}

// Reports the first item that shares the link or the target path, or a non-empty file on disk that
// no item owns; in that last case the conflict has no existing item. Gives nullopt when neither is
// found.
std::optional<DuplicateDownloadConflict> DownloadController::findDuplicate(
    const QString& targetPath, const DownloadMetadata& metadata) const {
  const QString key = normalizedUrl(metadata.finalUrl);
  std::optional<DownloadItem> existing;
  for (const auto& item : state()) {
    if (normalizedUrl(item.finalUrl()) == key || normalizedUrl(item.url()) == key ||
        item.destinationPath() == targetPath) {
      existing = item;
      break;
    }
  }
  const bool fileThere = nonEmptyFileAt(targetPath);
  if (!existing && !fileThere) return std::nullopt;
  // Tested again because the item may have matched by its path alone. The conflict tells the two
  // cases apart.
  const bool sameLink =
      existing && (normalizedUrl(existing->finalUrl()) == key || normalizedUrl(existing->url()) == key);
  // True as well when nothing is on disk yet but the item found is going to write to this path.
  const bool fileExists = fileThere || (existing && existing->destinationPath() == targetPath);
  return DuplicateDownloadConflict(metadata, targetPath, existing, sameLink, fileExists);
}

// Clears the way for a re-download: stop the old run, delete its temp files, wait for it to end,
// then drop the item from store and list. The conflict is taken by value, so the item inside it
// stays alive through the waits.
Async<void> DownloadController::removeDuplicate(DuplicateDownloadConflict conflict) {
  if (const auto& existing = conflict.existing()) {
    const QString id = existing->id();
    engineFor(id)->cancel(id);
    _speedSamples.remove(id);
    try {
      deleteFileTemps(*existing);
      deleteMediaTemps(*existing);
    } catch (...) {
    }
    // The old run may still be writing: it must end before a new one takes the same files.
    auto pending6 = waitForRunToSettle(id, kStopWaitLimit);
    co_await awaitOn(context(), pending6);
    auto pending7 = _c.store->remove(id);
    co_await awaitOn(context(), pending7);
    // Filtered from the list as it is after the waits, not from an earlier copy, so downloads
    // added meanwhile stay.
    std::vector<DownloadItem> next;
    for (const auto& item : state())
      if (item.id() != id) next.push_back(item);
    setList(std::move(next));
  }
  // Stands outside the block above because a conflict can be a bare file with no item. It deletes
  // the file at the new target path, which need not be the old item's own path. A failed deletion
  // does not stop the re-download.
  if (!isContentAddress(conflict.targetPath())) {
    try {
      _c.fileActions->deleteFile(conflict.targetPath());
    } catch (...) {
    }
  }
}

// --- predownload ---------------------------------------------------------------------------

QFuture<DownloadItem> DownloadController::startPredownloadMetadata(const DownloadMetadata& metadata,
                                                                   const QString& folder,
                                                                   const QString& fileName) {
  return [](DownloadController* self, DownloadMetadata metadata, QString folder,
            QString fileName) -> Async<DownloadItem> {
    // With ask, a conflict reaches the caller as an exception before anything is downloaded. One
    // connection is the starting preference; confirmPredownload replaces it with the user's
    // choice.
    const AddDownloadOptions options{
        .duplicateAction = DuplicateDownloadAction::ask,
        .destinationDirectory = folder,
        .fileNameOverride = fileName,
        .preferredConnectionCount = 1,
        .startMode = DownloadStartMode::downloadNow,
    };
    auto adding = self->addMetadataItem(metadata, options, true);
    const auto item = co_await awaitOn(self->context(), adding);
    // addMetadataItem gives no item just for the skip action, which is not used here; the check
    // keeps the dereference below valid should the options change.
    if (!item) throw std::runtime_error("Predownload was skipped");
    co_return *item;
  }(this, metadata, folder, fileName);
}

// Applies the dialog's final choices to a download that may already be running or finished: work
// out the new paths, stop the run if they or the settings require it, move the files, update the
// item, start it again. The item is looked up anew after the waits, since it can change or vanish
// during each of them.
QFuture<void> DownloadController::confirmPredownload(const QString& id, const PredownloadChoices& choices) {
  return [](DownloadController* self, QString id, PredownloadChoices choices) -> Async<void> {
    const auto item = self->find(id);
    if (!item) co_return;
    const QString givenName = choices.fileName.value_or(QString());
    const QString name = sanitizeFileName(givenName.trimmed().isEmpty() ? item->fileName() : givenName);
    const QString givenFolder = choices.destinationDirectory.value_or(QString()).trimmed();
    QString folder = givenFolder;
    if (folder.isEmpty()) {
      auto resolving = self->downloadDirectory();
      folder = co_await awaitOn(self->context(), resolving);
    }
    if (!isContentAddress(folder)) QDir().mkpath(folder);
    const QString newTarget = joinPath(folder, name);
    std::optional<QString> newTemp;
    // The temp file follows the target's new name, except that it stays put when the target is a
    // content address, which cannot take a suffix. An item without a temp file does not get one
    // here.
    if (item->tempPath()) newTemp = isContentAddress(newTarget) ? *item->tempPath() : newTarget + kTempSuffix;
    const qint64 preference = clampPreference(choices.preferredConnectionCount);
    const bool moveNeeded = newTarget != item->destinationPath() || newTemp != item->tempPath();

    // Moving onto a file the user already has would destroy it: ask as for any other duplicate.
    if (newTarget != item->destinationPath() && nonEmptyFileAt(newTarget)) {
      // Stays empty when the file belongs to no listed download. The item itself is left out, as
      // it cannot be its own duplicate.
      std::optional<DownloadItem> owner;
      for (const auto& other : self->state())
        if (other.id() != id && other.destinationPath() == newTarget) owner = other;
      DownloadMetadata metadata{.url = item->url(),
                                .finalUrl = item->finalUrl(),
                                .fileName = name,
                                .mimeType = item->mimeType(),
                                .totalBytes = item->totalBytes(),
                                .supportsResume = item->supportsResume(),
                                .requestHeaders = item->requestHeaders(),
                                .kind = item->kind()};
      // Thrown before the run is paused or any file is moved, so the predownload carries on and
      // the user can pick another name.
      throw DuplicateDownloadConflict(metadata, newTarget, owner, false, true);
    }

    bool restarted = false;
    if (item->status() == DownloadStatus::downloading) {
      // Paths cannot change under a running download, and queueOnly means that it must not run. A
      // new connection count restarts it only if it can resume: going from 1 to 8 then pauses and
      // restarts it, while without resume the run goes on and just the stored preference changes.
      const bool restart = moveNeeded || choices.startMode == DownloadStartMode::queueOnly ||
                           (preference != item->preferredConnectionCount() && item->supportsResume());
      if (restart) {
        auto pending8 = self->pause(id);
        co_await awaitOn(self->context(), pending8);
        restarted = true;
      }
    } else if (item->status() == DownloadStatus::pausing) {
      {
        auto step = self->waitForRunToSettle(id, std::nullopt);
        co_await awaitOn(self->context(), step);
      }
    }
    // Read again after the pause: the stopped run may have left other connection parts than the
    // first look showed, and the move below goes by that list.
    const auto current = self->find(id);
    if (!current) co_return;
    if (moveNeeded) {
      auto step = self->movePredownloadArtifacts(*current, newTarget, newTemp);
      co_await awaitOn(self->context(), step);
    }

    const auto latest = self->find(id);
    if (!latest) co_return;
    DownloadStatus status;
    // The start time comes first, then queueOnly. Otherwise a finished item stays completed, a run
    // left undisturbed stays downloading, and the rest become pending, including one paused above
    // for the restart.
    if (choices.scheduledAt) {
      status = DownloadStatus::paused;
    } else if (choices.startMode == DownloadStartMode::queueOnly) {
      status = DownloadStatus::queued;
    } else if (latest->status() != DownloadStatus::downloading || restarted) {
      status =
          latest->status() == DownloadStatus::completed ? DownloadStatus::completed : DownloadStatus::pending;
    } else {
      status = DownloadStatus::downloading;
    }
    {
      // The changes are applied to the item as it is at that moment, so progress recorded since
      // the last lookup is kept and not overwritten by an older copy.
      auto step = self->update(id, [=](const DownloadItem& i) {
        DownloadItem::Changes ch{.fileName = name,
                                 .status = status,
                                 .destinationPath = newTarget,
                                 .preferredConnectionCount = preference,
                                 .isTemporary = choices.isTemporary,
                                 .autoExtract = choices.autoExtract,
                                 .clearError = true};
        if (newTemp) ch.tempPath = *newTemp;
        if (const auto tag = normalizeTag(choices.tag)) ch.tag = *tag;
        if (choices.scheduledAt) {
          ch.scheduledAt = *choices.scheduledAt;
        } else {
          ch.clearScheduledAt = true;
        }
        if (choices.expectedChecksum) ch.expectedChecksum = *choices.expectedChecksum;
        DownloadItem next = i.copyWith(ch, self->now());
        // Clearing the tag or checksum is a choice too; copyWith has no clear flag for them.
        if (!normalizeTag(choices.tag) || !choices.expectedChecksum) {
          DownloadItem::Fields f = next.fields();
          if (!normalizeTag(choices.tag)) f.tag.reset();
          if (!choices.expectedChecksum) f.expectedChecksum.reset();
          next = DownloadItem(f);
        }
        return next;
      });
      co_await awaitOn(self->context(), step);
    }
    // Of the outcomes above, pending alone needs a start: a run that was left alone is still
    // going, and a completed file has nothing to fetch.
    if (choices.startMode == DownloadStartMode::downloadNow && status == DownloadStatus::pending)
      self->startPending();
  }(this, id, choices);
}

// Moves the target, the temp file and the files of the connection parts to the new names. No run
// may be writing to them meanwhile; confirmPredownload pauses a running download first whenever a
// path changes.
Async<void> DownloadController::movePredownloadArtifacts(DownloadItem item, QString newTarget,
                                                         std::optional<QString> newTempPath) {
  // Nothing to do for an unchanged path, and a content address cannot be moved as a file; both
  // give a ready future, so that the callers can await in every case.
  const auto move = [this](const QString& from, const QString& to) -> QFuture<void> {
    if (from == to || isContentAddress(from) || isContentAddress(to)) return readyFuture();
    return _c.fileActions->moveFile(from, to);
  };
  if (!isContentAddress(item.destinationPath()) && item.destinationPath() != newTarget) {
    auto step = move(item.destinationPath(), newTarget);
    co_await awaitOn(context(), step);
  }
  const auto& oldTemp = item.tempPath();
  if (oldTemp && newTempPath && !isContentAddress(*oldTemp) && *oldTemp != *newTempPath) {
    {
      auto step = move(*oldTemp, *newTempPath);
      co_await awaitOn(context(), step);
    }
    // Part files occur under two naming schemes, and both are moved. For the temp file
    // "a.kestrin.part" and index 0 these are "a.kestrin.part.0.part" and "a.kestrin.part.part_0".
    // Parts left under the old name would not be found by a resumed download.
    for (const auto& part : item.connectionParts()) {
      const QString index = QString::number(part.index);
      {
        auto step = move(*oldTemp + QLatin1Char('.') + index + QStringLiteral(".part"),
                         *newTempPath + QLatin1Char('.') + index + QStringLiteral(".part"));
        co_await awaitOn(context(), step);
      }
      {
        auto step = move(*oldTemp + QStringLiteral(".part_") + index,
                         *newTempPath + QStringLiteral(".part_") + index);
        co_await awaitOn(context(), step);
      }
    }
  }
}

QFuture<void> DownloadController::cancelPredownload(const QString& id) {
  return [](DownloadController* self, QString id) -> Async<void> {
    // The run is told to stop and is waited for before anything is deleted; a run still writing
    // could otherwise create its files again after the deletion.
    self->engineFor(id)->cancel(id);
    {
      auto step = self->waitForRunToSettle(id, std::nullopt);
      co_await awaitOn(self->context(), step);
    }
    // The item may have gone during the wait. There are then no paths to clean, but the store and
    // the list are still cleared of the id below.
    if (const auto item = self->find(id)) {
      if (!isContentAddress(item->destinationPath()))
        self->_c.fileActions->deleteFile(item->destinationPath());
      self->deleteFileTemps(*item);
      self->deleteMediaTemps(*item);
    }
    auto pending9 = self->_c.store->remove(id);
    co_await awaitOn(self->context(), pending9);
    std::vector<DownloadItem> next;
    for (const auto& item : self->state())
      if (item.id() != id) next.push_back(item);
    self->setList(std::move(next));
  }(this, id);
}

// --- rename and re-download ----------------------------------------------------------------

QFuture<bool> DownloadController::renameFile(const QString& id, const QString& newName) {
  return [](DownloadController* self, QString id, QString newName) -> Async<bool> {
    const auto item = self->find(id);
    if (!item || item->destinationPath().isEmpty() || isContentAddress(item->destinationPath()))
      co_return false;
    // Slashes and backslashes become spaces, so the new name cannot lead into another folder:
    // "sub/a.zip" becomes "sub a.zip". What may still be left is empty, "." or "..", and those are
    // refused next.
    const QString name = collapseForbidden(newName);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) co_return false;
    const QString dest = item->destinationPath();
    // The folder part is kept as text up to and including the last slash, so "/d/a.zip" renamed to
    // "b.zip" gives "/d/b.zip". A path without a slash becomes the bare name.
    const qsizetype slash = dest.lastIndexOf(QLatin1Char('/'));
    const QString newPath = slash < 0 ? name : dest.left(slash + 1) + name;
    if (newPath == dest) co_return true;
    try {
      // rename() would silently replace whatever lies at the new path.
      if (QFileInfo::exists(newPath) || QFileInfo(newPath).isSymLink()) co_return false;
      // With no file at the old path, as before the download has written it, this step is passed
      // over and only the item gets the new name and path.
      if (QFileInfo::exists(dest) && !QFile::rename(dest, newPath)) co_return false;
    } catch (...) {
      co_return false;
    }
    bool ok = true;
    try {
      {
        auto step = self->update(id, [self, name, newPath](const DownloadItem& i) {
          return i.copyWith({.fileName = name, .destinationPath = newPath}, self->now());
        });
        co_await awaitOn(self->context(), step);
      }
    } catch (...) {
      ok = false;
    }
    co_return ok;
  }(this, id, newName);
}

// Adds the item's own metadata again with the redownload action. The duplicate check finds the old
// item by its link, removeDuplicate stops and removes it, and a new item with a new id takes its
// place in the same folder, keeping tag and connection preference.
QFuture<void> DownloadController::redownload(const QString& id) {
  return [](DownloadController* self, QString id) -> Async<void> {
    // Comes first, so that a retry waiting for the old item cannot start it again while it is
    // being replaced.
    self->cancelAutoRetry(id);
    const auto item = self->find(id);
    if (!item) co_return;
    const DownloadMetadata metadata{.url = item->url(),
                                    .finalUrl = item->finalUrl(),
                                    .fileName = item->fileName(),
                                    .mimeType = item->mimeType(),
                                    .totalBytes = item->totalBytes(),
                                    .supportsResume = item->supportsResume(),
                                    .requestHeaders = item->requestHeaders(),
                                    .kind = item->kind(),
                                    .mediaTask = item->mediaTask(),
                                    .ytdlpTask = item->ytdlpTask(),
                                    .hlsTask = item->hlsTask()};
    {
      auto step =
          self->addMetadata(metadata, AddDownloadOptions{
                                          .duplicateAction = DuplicateDownloadAction::redownload,
                                          .destinationDirectory = parentFolder(item->destinationPath()),
                                          .tag = item->tag(),
                                          .preferredConnectionCount = item->preferredConnectionCount(),
                                      });
      co_await awaitOn(self->context(), step);
    }
  }(this, id);
}

// --- clean-up of temporary downloads -------------------------------------------------------

QFuture<void> DownloadController::cleanupExpiredTemporaryDownloads() {
  return [](DownloadController* self) -> Async<void> {
    const qint64 retention = self->settings().tempRetentionDays();
    const QDateTime t = self->now();
    std::vector<QString> expired;
    for (const auto& item : self->state()) {
      // Strictly more than the retention, in whole days since the item was created: with 7 days,
      // an item aged 7 days and 23 hours counts as 7 and stays, and one aged 8 days goes.
      // Unfinished temporary downloads are left alone.
      if (item.isTemporary() && item.status() == DownloadStatus::completed &&
          wholeDaysBetween(item.createdAt(), t) > retention)
        expired.push_back(item.id());
    }
    // The ids are gathered first because removing an item changes the list that the loop above
    // walks through.
    for (const auto& id : expired) {
      auto removing = self->remove(id, true);
      co_await awaitOn(self->context(), removing);
    }
    // Runs after the removals, so files of the items just removed no longer count as belonging to
    // a download.
    auto pending10 = self->cleanupOrphanTempFiles();
    co_await awaitOn(self->context(), pending10);
  }(this);
}

// Deletes old files in the temporary folder that no listed download accounts for. It looks at that
// folder alone, without subfolders, and does nothing if the folder is missing.
Async<void> DownloadController::cleanupOrphanTempFiles() {
  auto pending11 = downloadDirectory();
  const QString root = co_await awaitOn(context(), pending11);
  const QString folder =
      joinPath(joinPath(root, QLatin1String(kProductFolderName)), QLatin1String(kTemporaryFolderName));
  const QDir dir(folder);
  if (!dir.exists()) co_return;
  std::vector<QString> tracked;
  // Items of every status count, so the files of a paused or failed download are kept however old
  // they are.
  for (const auto& item : state()) {
    tracked.push_back(item.destinationPath());
    if (item.tempPath() && !item.tempPath()->isEmpty()) tracked.push_back(*item.tempPath());
  }
  const qint64 retention = settings().tempRetentionDays();
  const QDateTime t = now();
  const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
  for (const QFileInfo& entry : entries) {
    const QString path = entry.absoluteFilePath();
    // The dot after the path keeps temp and part files without matching mere look-alikes:
    // "/t/a.zip" covers "/t/a.zip.kestrin.part" but not "/t/a.zip2". An empty path must be left
    // out, since it would cover anything that begins with a dot.
    const bool kept = std::any_of(tracked.begin(), tracked.end(), [&path](const QString& p) {
      return !p.isEmpty() && (path == p || path.startsWith(p + QLatin1Char('.')));
    });
    if (kept) continue;
    // Measured from the last change to the file, as there is no item to give a creation time. A
    // file written recently is thus kept even if nothing lists it.
    if (wholeDaysBetween(entry.lastModified(), t) > retention) {
      try {
        _c.fileActions->deleteFile(path);
      } catch (...) {
      }
    }
  }
}

}  // namespace kestrin
