// One link from the add dialog to the list: the probe, the early start of small or
// non-resumable files, the confirmation, the low-disk question and the add paths.
#include "pipeline_fixture.h"

#include "l10n/app_l10n_x.h"

namespace kestrin::add_link_test {
namespace {

using namespace std::chrono_literals;
namespace kt = kestrin::testing;

// Feeds one raw input at a time through the add pipeline against a local test server, then checks
// what the dialogs were offered, the order of the log entries, the notices and the items left in
// the controller. Each test prepares the server resource and the dialog answers before it adds,
// because the pipeline asks for them during the run. An early start is an item that already exists
// while the confirmation is open, so the answer callbacks are where tests observe it or hold it
// running. Loops that replace a service also reset the pipeline before the next add.
class SingleLink : public PipelineTest {};

TEST_F(SingleLink, StartsEarlyOnlySmallOrNonResumableFilesJudgedByTheirHeaders) {
  struct Case {
    const char* name;
    // Size of the generated content, even where the server withholds it from the answers.
    qint64 size;
    bool ranges;
    bool unknownSize;
    // Whether an item for the link must already exist when the confirmation asks.
    bool expectEarlyStart;
  };
  // The size limit is inclusive: 128 MiB starts early and one more byte does not. Without range
  // support size no longer matters, so 1 GiB starts early too. The 4 MiB file would pass on size,
  // but its headers don't tell the size, so it has to wait.
  const Case cases[] = {
      {"exactly 128 MiB, resumable", 128 * kMiB, true, false, true},
      {"one byte more, resumable", 128 * kMiB + 1, true, false, false},
      {"unknown size, resumable", 4 * kMiB, true, true, false},
      {"not resumable, 1 GiB", 1024 * kMiB, false, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/boundary" + std::to_string(n++) + ".bin";
    kt::Resource r;
    r.content = kt::Content::generated(static_cast<std::uint64_t>(c.size), 3);
    r.ranges = c.ranges;
    // At 256 KiB/s the 128 MiB file needs 512 seconds, so an early start is still running when the
    // confirmation is cancelled.
    r.throttle_bytes_per_second = 256 * 1024;
    if (c.unknownSize) {
      // No length in any answer: chunked bodies and a range answer without the total.
      r.chunked = true;
      r.faults.push_back({.first_requests = 0, .content_range = "bytes 0-0/*"});
    }
    server.add(path, r);
    const QString link = url(path);

    bool earlyStart = false;
    // The callback refers to locals of this pass, so every pass has to install its own before
    // adding.
    dialogs.requestAnswerLater = [&](const DownloadRequestDialogParams& params) {
      earlyStart = itemFor(link).has_value();
      // A total of 0 is how the dialog is told that the size is unknown.
      EXPECT_EQ(params.totalBytes, c.unknownSize ? 0 : c.size);
      EXPECT_EQ(params.supportsResume, c.ranges);
      // An empty selection is the cancelled dialog.
      const std::optional<DownloadRequestSelection> cancelled;
      // Waiting for received bytes makes sense only with an early start; without one there is no
      // item to wait for, so the cancel is given at once.
      return earlyStart ? onceReceiving(link, cancelled) : ready(cancelled);
    };
    add(link);
    EXPECT_EQ(earlyStart, c.expectEarlyStart);
    // Cancelling the confirmation takes the early start away with its files.
    expectNothingLeft();
  }
}

TEST_F(SingleLink, AnHtmlPageEndsWithTheErrorNoticeAfterThePreparingDialogCloses) {
  server.add_html("/page.html", "<html><body>not a file</body></html>");
  add(url("/page.html"));
  // The whole log is compared, so this also proves that no confirmation was asked, and that the
  // preparing dialog was gone before the notice came.
  EXPECT_EQ(log, (std::vector<std::string>{"preparing", "prepared", "notice"}));
  ASSERT_EQ(notices.shown.size(), 1u);
  EXPECT_EQ(notices.shown[0], (ShownNotice{l10n().cannotAddDownload(AppL10nX::downloadErrorCode(
                                               l10n(), DownloadMetadataErrorCode::htmlPage)),
                                           KestrinNoticeType::error}));
  // The comparison above takes its text from the same localisation as the pipeline and would
  // follow any rewording; this pins the English words themselves.
  EXPECT_TRUE(notices.shown[0].text.startsWith(QStringLiteral("Cannot add download: ")));
  EXPECT_TRUE(controller().state().empty());
}

TEST_F(SingleLink, AProbeSlowerThanItsLimitAddsTheLinkWithTheTypedHeaders) {
  kt::Resource slow;
  slow.content = kt::Content::generated(64 * 1024, 5);
  // Longer than the probe waits, so neither size nor range support is known when the confirmation
  // opens.
  slow.delay_before_headers = 2s;
  server.add("/slow.bin", slow);
  const QString link = url("/slow.bin");
  dialogs.requestAnswer = [](const DownloadRequestDialogParams& params) {
    DownloadRequestSelection s = acceptAsOffered(params);
    // Keeps the item from starting, so its status can be checked as queued below.
    s.startMode = DownloadStartMode::queueOnly;
    return std::optional<DownloadRequestSelection>(s);
  };
  AddUrlRequest request;
  request.referer = QStringLiteral("https://referer.example/");
  request.customHeaderLines = QStringLiteral("X-Token: abc");
  add(link, request);

  ASSERT_TRUE(dialogs.requestParams);
  // With no probe result the dialog gets defaults: size 0 for unknown, resume and connection
  // choice assumed possible, and a file name taken from the link's path.
  EXPECT_EQ(dialogs.requestParams->totalBytes, 0);
  EXPECT_TRUE(dialogs.requestParams->supportsResume);
  EXPECT_TRUE(dialogs.requestParams->allowConnectionChoice);
  EXPECT_EQ(dialogs.requestParams->url, link);
  EXPECT_EQ(dialogs.requestParams->fileName, QStringLiteral("slow.bin"));
  const auto item = itemFor(link);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->status(), DownloadStatus::queued);
  EXPECT_EQ(item->requestHeaders().valueIgnoringCase(QStringLiteral("X-Token")), QStringLiteral("abc"));
  EXPECT_EQ(item->requestHeaders().valueIgnoringCase(QStringLiteral("Referer")),
            QStringLiteral("https://referer.example/"));
  EXPECT_TRUE(notices.shown.empty());
  // The typed header must be on whatever requests reached the server, the probe's as well as a
  // download's.
  for (const auto& r : server.requests_for("/slow.bin"))
    EXPECT_EQ(r.header("X-Token"), std::optional<std::string>("abc")) << r.method;
}

TEST_F(SingleLink, DecliningTheLowDiskQuestionRemovesTheEarlyStartAndDownloadAnywayKeepsIt) {
  for (const bool anyway : {false, true}) {
    SCOPED_TRACE(anyway ? "download anyway" : "declined");
    const std::string path = anyway ? "/tight-yes.bin" : "/tight-no.bin";
    // Declined, the early start must still be running when it is removed.
    const Served file = serve(path, 4 * kMiB, anyway ? 0 : 256 * 1024);
    // 1 MiB free against a 4 MiB file forces the question.
    services.freeSpace = [](const QString&) { return ready(std::optional<qint64>(1 * kMiB)); };
    // The pipeline is dropped so that the next add works with the free-space answer just set.
    pipeline.reset();
    dialogs.requestAnswerLater = [&](const DownloadRequestDialogParams& p) {
      const std::optional<DownloadRequestSelection> confirmed = acceptAsOffered(p);
      // When declining, the answer waits until the early start has received bytes, so the removal
      // has a live transfer and a partial file to deal with.
      return anyway ? ready(confirmed) : onceReceiving(file.url, confirmed);
    };
    dialogs.lowDiskAnswer = anyway;
    add(file.url);
    ASSERT_TRUE(dialogs.lowDisk);
    // The pair is the file's size first, then the free space.
    EXPECT_EQ(*dialogs.lowDisk, std::make_pair(4 * kMiB, 1 * kMiB));
    if (!anyway) {
      expectNothingLeft();
    } else {
      waitUntilCompleted(file.url);
      EXPECT_EQ(e2e::sha256OfFile(itemFor(file.url)->destinationPath()), file.sha256);
    }
  }
}

TEST_F(SingleLink, ARoomyDriveOrAnUnreadableOneAsksNothing) {
  int n = 0;
  // The first pass has 200 MiB free for a 100 MiB file. The second has no value at all, the
  // unreadable drive, which must not be taken for zero free bytes.
  for (const std::optional<qint64> free : {std::optional<qint64>(200 * kMiB), std::optional<qint64>()}) {
    const Served file = serve("/roomy" + std::to_string(n++) + ".bin", 100 * kMiB, 64 * 1024);
    services.freeSpace = [free](const QString&) { return ready(free); };
    pipeline.reset();
    // Clears what an earlier pass may have recorded, so the check below speaks for this add alone.
    dialogs.lowDisk.reset();
    dialogs.requestAnswer = [](const DownloadRequestDialogParams& p) {
      DownloadRequestSelection s = acceptAsOffered(p);
      // Queued only: at 64 KiB/s the 100 MiB file would take over 26 minutes, and the test needs
      // just the absence of the question.
      s.startMode = DownloadStartMode::queueOnly;
      return std::optional<DownloadRequestSelection>(s);
    };
    add(file.url);
    EXPECT_FALSE(dialogs.lowDisk);
    ASSERT_TRUE(itemFor(file.url));
    // The removal is finished before the next pass changes the service and adds again.
    finish(controller().remove(itemFor(file.url)->id()));
  }
}

TEST_F(SingleLink, ConfirmingDownloadsTheFileWithTheSourceBytes) {
  const Served file = serve("/small.bin", 3 * kMiB + 17);
  dialogs.requestAnswer = [](const DownloadRequestDialogParams& p) {
    return std::optional<DownloadRequestSelection>(acceptAsOffered(p));
  };
  add(file.url);
  waitUntilCompleted(file.url);
  const auto item = itemFor(file.url);
  // A file this small starts early, so confirming has to keep that item instead of adding a second
  // one.
  EXPECT_EQ(controller().state().size(), 1u);
  EXPECT_EQ(e2e::sha256OfFile(item->destinationPath()), file.sha256);
  // The temporary mark must be gone once the user has confirmed.
  EXPECT_FALSE(item->isTemporary());
  EXPECT_TRUE(notices.shown.empty());
}

TEST_F(SingleLink, ADuplicateAsksAndDownloadAgainRestartsIt) {
  const Served file = serve("/again.bin", 512 * 1024);
  dialogs.requestAnswer = [](const DownloadRequestDialogParams& p) {
    return std::optional<DownloadRequestSelection>(acceptAsOffered(p));
  };
  add(file.url);
  waitUntilCompleted(file.url);
  const QString firstId = itemFor(file.url)->id();
  const size_t getsBefore = server.requests_for("/again.bin").size();

  dialogs.duplicateAnswer = true;
  add(file.url);
  // The log covers both adds, so a single entry means the first add did not ask.
  EXPECT_EQ(logOf({"duplicate"}), std::vector<std::string>{"duplicate"});
  ASSERT_FALSE(notices.shown.empty());
  EXPECT_EQ(notices.shown.back(),
            (ShownNotice{QStringLiteral("Restarted from the beginning"), KestrinNoticeType::success}));
  waitUntilCompleted(file.url);
  EXPECT_EQ(controller().state().size(), 1u);
  // A restart replaces the item: the list still holds one, but under a new id. Code that keeps the
  // old id would no longer find it.
  EXPECT_NE(itemFor(file.url)->id(), firstId);
  EXPECT_EQ(e2e::sha256OfFile(itemFor(file.url)->destinationPath()), file.sha256);
  EXPECT_GT(server.requests_for("/again.bin").size(), getsBefore);
}

// The early start runs before the user has picked a folder. Here the confirmation moves the
// download to a folder that already holds a file of that name, so the conflict appears only after
// bytes have arrived.
TEST_F(SingleLink, AnEarlyStartThatWouldOverwriteTheUsersFileIsDroppedWhateverTheAnswer) {
  const QString other = dir.filePath(QStringLiteral("Elsewhere"));
  QDir().mkpath(other);
  for (const bool again : {false, true}) {
    SCOPED_TRACE(again ? "download again" : "stop");
    const std::string name = again ? "taken-again.bin" : "taken.bin";
    // When stopping, 2 MiB at 256 KiB/s lasts about 8 seconds, long enough for the early start to
    // be dropped in mid-transfer.
    const Served file = serve("/" + name, 2 * kMiB, again ? 0 : 256 * 1024);
    const QString existing = other + QLatin1Char('/') + QString::fromStdString(name);
    {
      // The inner scope closes the file, so its bytes are on disk before the pipeline looks for
      // it.
      QFile f(existing);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("the user's own file");
    }
    dialogs.requestAnswerLater = [&](const DownloadRequestDialogParams& p) {
      DownloadRequestSelection s = acceptAsOffered(p);
      s.destinationDirectory = other;
      return onceReceiving(file.url, std::optional<DownloadRequestSelection>(s));
    };
    dialogs.duplicateAnswer = again;
    // Both lists collect across passes; without clearing, the second pass would find two duplicate
    // entries.
    log.clear();
    notices.shown.clear();
    add(file.url);
    EXPECT_EQ(logOf({"duplicate"}), std::vector<std::string>{"duplicate"});
    // The question names the file in the chosen folder, not the early start's own path.
    EXPECT_EQ(dialogs.duplicateTarget, existing);
    if (!again) {
      expectNothingLeft();
      QFile f(existing);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      // Stopping must leave the existing file byte for byte as it was.
      EXPECT_EQ(f.readAll(), QByteArray("the user's own file"));
    } else {
      ASSERT_FALSE(notices.shown.empty());
      EXPECT_EQ(notices.shown.back().text, QStringLiteral("Restarted from the beginning"));
      waitUntilCompleted(file.url);
      EXPECT_EQ(controller().state().size(), 1u);
      EXPECT_EQ(itemFor(file.url)->destinationPath(), existing);
      EXPECT_EQ(e2e::sha256OfFile(existing), file.sha256);
      // The finished file lies in the other folder, so anything listed here would be a leftover of
      // the dropped early start.
      EXPECT_TRUE(filesOnDisk().isEmpty()) << filesOnDisk().join(QLatin1Char(' ')).toStdString();
    }
  }
}

TEST_F(SingleLink, DecliningTheDuplicateLeavesTheListAsItWas) {
  const Served file = serve("/keep.bin", 256 * 1024);
  dialogs.requestAnswer = [](const DownloadRequestDialogParams& p) {
    return std::optional<DownloadRequestSelection>(acceptAsOffered(p));
  };
  add(file.url);
  waitUntilCompleted(file.url);
  // A copy, taken before the second add, to compare the list with afterwards.
  const DownloadItem before = *itemFor(file.url);

  dialogs.duplicateAnswer = false;
  add(file.url);
  EXPECT_EQ(logOf({"duplicate"}), std::vector<std::string>{"duplicate"});
  EXPECT_TRUE(notices.shown.empty());
  ASSERT_EQ(controller().state().size(), 1u);
  EXPECT_EQ(controller().state().front().id(), before.id());
  EXPECT_EQ(controller().state().front().status(), DownloadStatus::completed);
}

TEST_F(SingleLink, TheScheduleAndStartModeReachEveryAddPath) {
  const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(3600);

  // The routes to an item: confirming one that already runs, adding after a successful probe, or
  // adding after the probe ran out of time.
  enum class Path { earlyStart, probed, unprobed };
  struct Case {
    const char* name;
    Path path;
    std::optional<QDateTime> scheduledAt;
    DownloadStatus expected;
  };
  // A scheduled item waits as paused, an unscheduled one as queued. Unprobed without a time is not
  // listed, as the slow-probe test above already expects queued there.
  const Case cases[] = {
      {"early start, scheduled", Path::earlyStart, at, DownloadStatus::paused},
      {"probed, scheduled", Path::probed, at, DownloadStatus::paused},
      {"unprobed, scheduled", Path::unprobed, at, DownloadStatus::paused},
      {"early start, queued", Path::earlyStart, std::nullopt, DownloadStatus::queued},
      {"probed, queued", Path::probed, std::nullopt, DownloadStatus::queued},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/mode" + std::to_string(n++) + ".bin";
    if (c.path == Path::unprobed) {
      kt::Resource slow;
      slow.content = kt::Content::generated(64 * 1024, 5);
      slow.delay_before_headers = 2s;
      server.add(path, slow);
    } else {
      // Under the early-start size, or over it.
      serve(path, c.path == Path::earlyStart ? 2 * kMiB : 200 * kMiB, 128 * 1024);
    }
    dialogs.requestAnswer = [&](const DownloadRequestDialogParams& p) {
      DownloadRequestSelection s = acceptAsOffered(p);
      // The same in every case, so the paused status can come only from the scheduled time.
      s.startMode = DownloadStartMode::queueOnly;
      s.scheduledAt = c.scheduledAt;
      s.tag = QStringLiteral("Later");
      return std::optional<DownloadRequestSelection>(s);
    };
    add(url(path));
    const auto item = itemFor(url(path));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->status(), c.expected);
    EXPECT_EQ(item->scheduledAt(), c.scheduledAt);
    EXPECT_EQ(item->tag(), std::optional<QString>(QStringLiteral("Later")));
    // On the early-start route the settings must land on the running item, not on a second one
    // beside it.
    EXPECT_EQ(controller().state().size(), 1u);
    finish(controller().remove(item->id()));
  }
}

TEST_F(SingleLink, AFailedAddShowsWhyAndLeavesNothing) {
  // Text that is no link at all still reaches the dialog; the add then refuses it.
  dialogs.requestAnswer = [](const DownloadRequestDialogParams& p) {
    return std::optional<DownloadRequestSelection>(acceptAsOffered(p));
  };
  add(QStringLiteral("not a link"));
  ASSERT_TRUE(dialogs.requestParams);
  // With no name to take from the text, the dialog falls back to this one.
  EXPECT_EQ(dialogs.requestParams->fileName, QStringLiteral("download.bin"));
  ASSERT_EQ(notices.shown.size(), 1u);
  EXPECT_EQ(notices.shown[0].type, KestrinNoticeType::error);
  EXPECT_TRUE(notices.shown[0].text.startsWith(QStringLiteral("Cannot add download: ")))
      << notices.shown[0].text.toStdString();
  EXPECT_TRUE(controller().state().empty());
}

TEST_F(SingleLink, AScreenThatWentAwayWhileTheDialogWasOpenEndsQuietlyWithoutTheEarlyStart) {
  const Served file = serve("/gone.bin", 8 * kMiB, 128 * 1024);
  dialogs.requestAnswerLater = [&](const DownloadRequestDialogParams& p) {
    EXPECT_TRUE(itemFor(file.url));
    // The answer still accepts the download, so only the screen going inactive can make the
    // pipeline give up. At 128 KiB/s the 8 MiB take about a minute, so the early start is
    // unfinished by then.
    return onceReceiving(file.url, std::optional<DownloadRequestSelection>(acceptAsOffered(p)),
                         [this] { active = false; });
  };
  add(file.url);
  expectNothingLeft();
  EXPECT_TRUE(notices.shown.empty());
}

TEST_F(SingleLink, APipelineDestroyedWhileTheDialogIsOpenTakesItsEarlyStartAlong) {
  const Served file = serve("/closed.bin", 8 * kMiB, 128 * 1024);
  // Held by the test for its whole length: destroying an unfinished QPromise would cancel and
  // finish its future, and the dialog would no longer count as open.
  auto never = std::make_shared<QPromise<std::optional<DownloadRequestSelection>>>();
  never->start();
  dialogs.requestAnswerLater = [&](const DownloadRequestDialogParams&) { return never->future(); };
  // Started directly and not awaited, since this run cannot complete while the dialog stays
  // unanswered.
  QFuture<void> run = pipe().beginAddFromRawInput(AddUrlRequest{file.url, {}, {}, {}, {}});
  // Both conditions matter: the dialog must be open and the early start must have received bytes
  // before the pipeline is destroyed.
  ASSERT_TRUE(processUntil(
      [&] {
        const auto item = itemFor(file.url);
        return dialogs.requestParams && item && item->receivedBytes() > 0;
      },
      kWaitLimit));
  pipeline.reset();
  expectNothingLeft();
  // Destroying the pipeline does not finish the run's future, so nobody may wait on it after that.
  EXPECT_FALSE(run.isFinished());
}

TEST_F(SingleLink, AVideoSiteLinkGoesToTheVideoScreenAndNothingElse) {
  const QString video = QStringLiteral("https://www.youtube.com/watch?v=abc123");
  add(video);
  EXPECT_EQ(shell.videoScreenIncomingUrl().state(), std::optional<QString>(video));
  // An empty log means not even the preparing dialog was shown.
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(controller().state().empty());
}

TEST_F(SingleLink, APlaylistOnAVideoSiteIsProbedLikeAFile) {
  // The host words are matched anywhere in the text, so a local path can carry one.
  add(url("/youtube.com/live/index.m3u8"));
  EXPECT_FALSE(shell.videoScreenIncomingUrl().state());
  EXPECT_EQ(logOf({"preparing", "request"}), (std::vector<std::string>{"preparing", "request"}));
  // Requests at the server prove that the link was probed and not just passed on.
  EXPECT_FALSE(server.requests_for("/youtube.com/live/index.m3u8").empty());
  ASSERT_TRUE(dialogs.requestParams);
  // Unprobed (404), a playlist neither resumes nor offers a connection choice.
  EXPECT_FALSE(dialogs.requestParams->supportsResume);
  EXPECT_FALSE(dialogs.requestParams->allowConnectionChoice);
}

TEST_F(SingleLink, OneValidLinkAmongTextLinesTakesTheSingleLinkPath) {
  const Served file = serve("/only.bin", 64 * 1024);
  add(QStringLiteral("Here is the file:\n") + file.url + QStringLiteral("\nthanks"));
  // Filtering for both names shows that the batch review never opened, although the input had
  // several lines.
  EXPECT_EQ(logOf({"batch", "request"}), std::vector<std::string>{"request"});
  ASSERT_TRUE(dialogs.requestParams);
  EXPECT_EQ(dialogs.requestParams->url, file.url);
}

// Gives the same prepared answer to every link, at once, and records the links in the order they
// were asked.
class FakeDebrid final : public DebridResolver {
 public:
  explicit FakeDebrid(DebridResolution answer) : _answer(std::move(answer)) {}
  QFuture<DebridResolution> resolve(const QString& link) override {
    asked.push_back(link);
    return ready(_answer);
  }
  std::vector<QString> asked;

 private:
  DebridResolution _answer;
};

TEST_F(SingleLink, ADebridServiceThatCouldNotPrepareTheFileEndsWithAWarning) {
  DebridResolution failed;
  // Attempted but without an unlock result means the service took the link and failed. That ends
  // the add with a warning, before any confirmation.
  failed.attempted = true;
  failed.providerName = QStringLiteral("TestDebrid");
  services.debrid = std::make_shared<FakeDebrid>(failed);
  add(QStringLiteral("https://hoster.invalid/file/abc123"));
  EXPECT_EQ(log, (std::vector<std::string>{"preparing", "prepared", "notice"}));
  ASSERT_EQ(notices.shown.size(), 1u);
  EXPECT_EQ(notices.shown[0], (ShownNotice{l10n().debridSupportedButFailed(), KestrinNoticeType::warning}));
}

TEST_F(SingleLink, AnUnlockedLinkIsProbedAndAddedWithItsProvider) {
  // 200 MiB is over the early-start size, so the item is created only after the confirmation.
  const Served file = serve("/direct.bin", 200 * kMiB, 64 * 1024);
  DebridResolution unlocked;
  unlocked.attempted = true;
  unlocked.providerName = QStringLiteral("TestDebrid");
  // The unlocked address points to the test server, so the probe gets real headers while the
  // hoster link itself cannot resolve.
  unlocked.unlock = DebridUnlockResult{file.url, std::nullopt, std::nullopt, {}};
  auto debrid = std::make_shared<FakeDebrid>(unlocked);
  services.debrid = debrid;
  dialogs.requestAnswer = [](const DownloadRequestDialogParams& p) {
    DownloadRequestSelection s = acceptAsOffered(p);
    s.startMode = DownloadStartMode::queueOnly;
    return std::optional<DownloadRequestSelection>(s);
  };
  const QString hosterLink = QStringLiteral("https://hoster.invalid/file/abc123");
  add(hosterLink);
  // Asked exactly once, and with the link as typed.
  EXPECT_EQ(debrid->asked, std::vector<QString>{hosterLink});
  ASSERT_TRUE(dialogs.requestParams);
  // From here on the direct address replaces the typed one: the dialog shows it and the item is
  // found under it.
  EXPECT_EQ(dialogs.requestParams->url, file.url);
  const auto item = itemFor(file.url);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->debridProvider(), std::optional<QString>(QStringLiteral("TestDebrid")));
}

}  // namespace
}  // namespace kestrin::add_link_test
