// One magnet from the service's first answer to queued downloads, and the ways it can stop.
#include "flow_fixture.h"

namespace kestrin::debrid_flow_test {
namespace {

// Drives a magnet through its whole life against scripted answers: adding it, polling until files
// can be chosen, selecting, polling again until links exist, unlocking each link and handing it to
// the queue. Time moves through the fixture's clock, and the tests compare phases, request counts
// and log lines. The files must be known before a choice is made, so tests wait for
// awaitingSelection before calling selectAndStart. Other tests cut the path short by refusal,
// service error, poll limit, removal or destruction of the controller.
TEST_F(FlowTest, SelectedFilesBecomeQueuedDownloadsAndTheItemGoes) {
  // Four readings serve two stretches of polling: the first two are used up before the choice, the
  // last two after it.
  server.set_sequence(kInfo, {rdInfo("magnet_conversion", 0, false), rdInfo("waiting_files_selection", 0),
                              rdInfo("downloading", 40),
                              rdInfo("downloaded", 100, true, R"(["https://rd/1","https://rd/2"])")});
  server.set_sequence("/rest/1.0/unrestrict/link", {rdUnlock("/files/ubuntu.iso", "ubuntu.iso"),
                                                    rdUnlock("/files/readme.txt", "readme.txt")});
  server.set("/rest/1.0/torrents/selectFiles/RDT1", kt::FakeAnswer::json("", 204));
  settings = settings.copyWith({.torrentViaDebrid = true});

  std::vector<Phase> seen;
  auto watching = magnets->listen([&](const DebridTorrentItems& items) {
    // A phase is recorded only when it differs from the last one, so repeated states within a
    // phase collapse. Empty lists are skipped because front() needs an item, and the finished item
    // is removed at the end.
    if (!items.isEmpty() && (seen.empty() || seen.back() != items.front().phase))
      seen.push_back(items.front().phase);
  });
  // The two leading spaces must not stop the link from being taken as a magnet.
  auto routing = maybeAddMagnetViaDebrid(*magnets, settings, accounts, QStringLiteral("  ") + kMagnet);
  ASSERT_TRUE(finished(routing));
  EXPECT_TRUE(routing.result());
  ASSERT_EQ(magnets->state().size(), 1);
  const QString id = magnets->state().front().id;
  EXPECT_EQ(id, QStringLiteral("dt0"));
  // The routing future ends once the item exists; polling goes on after it, so reaching the
  // selection needs its own wait.
  ASSERT_TRUE(until([&] { return itemOf(id) && itemOf(id)->phase == Phase::awaitingSelection; }));
  // A copy is kept because the item leaves the controller's list later in the test.
  const DebridTorrentItem waiting = *itemOf(id);
  EXPECT_EQ(waiting.remoteId, QStringLiteral("RDT1"));
  EXPECT_EQ(waiting.name, QStringLiteral("Ubuntu ISO"));
  ASSERT_TRUE(waiting.files.has_value());
  EXPECT_EQ(waiting.files->size(), 3);
  EXPECT_EQ(asked(kInfo), 2U);  // polling stopped once the files could be chosen

  // This future spans the second stretch of polling, the unlocking and the queueing, so the checks
  // below need no further wait.
  auto starting = magnets->selectAndStart(id, {1, 2});
  ASSERT_TRUE(finished(starting));
  // Converting and awaitingSelection come from the first two readings, downloading from the one at
  // 40, and ready from the last. Removal follows ready and adds no entry.
  EXPECT_EQ(seen, (std::vector<Phase>{Phase::converting, Phase::awaitingSelection, Phase::downloading,
                                      Phase::ready}));
  // The chosen ids travel as one form field; %2C is the encoded comma in "1,2".
  EXPECT_EQ(server.requests_for("/rest/1.0/torrents/selectFiles/RDT1").at(0).body, "files=1%2C2");
  EXPECT_TRUE(magnets->state().isEmpty());

  ASSERT_EQ(controller->state().size(), 2U);
  std::map<QString, DownloadItem> byName;
  for (const auto& d : controller->state()) byName.emplace(d.fileName(), d);
  ASSERT_EQ(byName.count(QStringLiteral("ubuntu.iso")), 1U);
  ASSERT_EQ(byName.count(QStringLiteral("readme.txt")), 1U);
  EXPECT_EQ(byName.at(QStringLiteral("ubuntu.iso")).url().toStdString(), url("/files/ubuntu.iso"));
  // The unlock answer carries no size, so 1000 comes from file 1 in the torrent's file list.
  EXPECT_EQ(byName.at(QStringLiteral("ubuntu.iso")).totalBytes(), 1000);
  EXPECT_EQ(byName.at(QStringLiteral("readme.txt")).debridProvider(), QStringLiteral("Real-Debrid"));
  const auto rows = storedRows();
  EXPECT_EQ(rows.size(), 2U);
  EXPECT_EQ(lines.front(), QStringLiteral("Real-Debrid: magnet added (RDT1)"));
  EXPECT_EQ(lines.back(), QStringLiteral("Real-Debrid: 2/2 file(s) → downloads"));
}

TEST_F(FlowTest, RemovingAnItemWhilePollingWaitsSendsNoFurtherRequest) {
  server.set(kInfo, rdInfo("magnet_conversion", 0, false));
  const QString id = addConnected();
  // Passing false keeps the clock still, which leaves the item in the delay between its first and
  // second reading.
  ASSERT_TRUE(until([&] { return asked(kInfo) == 1 && clock.pendingTimers() > 0; }, false));
  magnets->removeItem(id);
  EXPECT_TRUE(magnets->state().isEmpty());
  // Five intervals are more than enough for the delay that was pending to run out, so a poll that
  // was still alive would show up in the count.
  for (int i = 0; i < 5; ++i) advance(DebridTorrentController::kPollInterval);
  EXPECT_EQ(asked(kInfo), 1U);
  EXPECT_TRUE(controller->state().empty());
}

TEST_F(FlowTest, AnAwaitingReadingWithoutFilesKeepsPolling) {
  // The status alone does not end polling: the first reading already says that files can be chosen
  // but lists none, so a second one is needed.
  server.set_sequence(kInfo,
                      {rdInfo("waiting_files_selection", 0, false), rdInfo("waiting_files_selection", 0)});
  const QString id = addConnected();
  ASSERT_TRUE(until([&] { return itemOf(id)->files.has_value(); }));
  EXPECT_EQ(asked(kInfo), 2U);
  EXPECT_EQ(delaysPassed, 1);
}

TEST_F(FlowTest, PreparationGivesUpAfterThePollLimit) {
  // A limit of three readings replaces the default, so the timeout is reached in a few steps.
  makeMagnets(3);
  server.set_sequence(kInfo, {rdInfo("waiting_files_selection", 0), rdInfo("downloading", 10)});
  server.set("/rest/1.0/torrents/selectFiles/RDT1", kt::FakeAnswer::json("", 204));
  const QString id = addConnected();
  ASSERT_TRUE(until([&] { return itemOf(id)->phase == Phase::awaitingSelection; }));
  // Zeroed after the wait for the files, so the count below covers the preparation alone.
  delaysPassed = 0;
  auto starting = magnets->selectAndStart(id, {1});
  ASSERT_TRUE(finished(starting));
  EXPECT_EQ(itemOf(id)->phase, Phase::error);
  EXPECT_EQ(itemOf(id)->errorMessage, QStringLiteral("Timed out preparing torrent"));
  EXPECT_EQ(asked(kInfo), 4U);  // one reading before the choice, three while preparing
  EXPECT_EQ(delaysPassed, 2);   // no wait after the last reading
  EXPECT_EQ(asked("/rest/1.0/unrestrict/link"), 0U);
  EXPECT_TRUE(controller->state().empty());
}

TEST_F(FlowTest, SelectablePollingEndsQuietlyAfterThePollLimit) {
  makeMagnets(3);
  server.set(kInfo, rdInfo("magnet_conversion", 25, false));
  const QString id = addConnected();
  ASSERT_TRUE(until([&] { return asked(kInfo) == 3; }));
  // Lets the work that follows the third reading finish. With no timer pending afterwards, polling
  // has ended and is not merely waiting for its next turn.
  settle();
  EXPECT_EQ(clock.pendingTimers(), 0U);
  // Running out of readings before the choice leaves the phase as it was, unlike the timeout
  // during preparation, which turns the item into an error. The service's 25 percent is kept as
  // the fraction 0.25.
  EXPECT_EQ(itemOf(id)->phase, Phase::converting);
  EXPECT_DOUBLE_EQ(itemOf(id)->progress, 0.25);
}

TEST_F(FlowTest, ARefusedMagnetIsAnErrorItemThatRetryRestarts) {
  server.set("/rest/1.0/torrents/addMagnet",
             kt::FakeAnswer::json(R"({"error":"too_many_active_downloads"})", 509));
  settings = settings.copyWith({.torrentViaDebrid = true});
  auto routing = maybeAddMagnetViaDebrid(*magnets, settings, accounts, kMagnet);
  ASSERT_TRUE(finished(routing));
  // The route reports that it took the link even though the service refused it; the failure is
  // told by the item.
  EXPECT_TRUE(routing.result());
  const DebridTorrentItem failed = magnets->state().at(0);
  EXPECT_EQ(failed.phase, Phase::error);
  // The service gave no id, so there is nothing to poll, which the count of zero info requests
  // confirms.
  EXPECT_TRUE(failed.remoteId.isEmpty());
  ASSERT_TRUE(failed.errorMessage.has_value());
  EXPECT_FALSE(failed.errorMessage->isEmpty());
  EXPECT_EQ(asked(kInfo), 0U);

  // Once reset, the address accepts the magnet again, and the retry obtains the id RDT1 under the
  // same local id.
  server.reset("/rest/1.0/torrents/addMagnet");
  auto retrying = magnets->retry(failed.id);
  ASSERT_TRUE(finished(retrying));
  ASSERT_TRUE(until([&] { return itemOf(failed.id)->phase == Phase::awaitingSelection; }));
  const DebridTorrentItem again = *itemOf(failed.id);
  EXPECT_EQ(again.remoteId, QStringLiteral("RDT1"));
  EXPECT_FALSE(again.errorMessage.has_value());
  EXPECT_EQ(again.magnet, kMagnet);
  EXPECT_EQ(lines.back(), QStringLiteral("Real-Debrid: retrying (RDT1)"));

  // Only an item in error is retried.
  auto ignored = magnets->retry(failed.id);
  ASSERT_TRUE(finished(ignored));
  // One request was refused and one came from the retry. The second retry finds the item awaiting
  // selection and sends nothing.
  EXPECT_EQ(asked("/rest/1.0/torrents/addMagnet"), 2U);
}

TEST_F(FlowTest, AServiceErrorReadingEndsInErrorWithItsText) {
  server.set_sequence(kInfo, {rdInfo("waiting_files_selection", 0), rdInfo("magnet_error", 0)});
  server.set("/rest/1.0/torrents/selectFiles/RDT1", kt::FakeAnswer::json("", 204));
  const QString id = addConnected();
  ASSERT_TRUE(until([&] { return itemOf(id)->phase == Phase::awaitingSelection; }));
  auto starting = magnets->selectAndStart(id, {1});
  ASSERT_TRUE(finished(starting));
  EXPECT_EQ(itemOf(id)->phase, Phase::error);
  EXPECT_EQ(itemOf(id)->errorMessage, QStringLiteral("magnet_error"));
  // The choice survives the error, and the message is the service's own status text.
  EXPECT_EQ(itemOf(id)->selectedFileIds, (QList<qint64>{1}));
  EXPECT_EQ(itemOf(id)->name, QStringLiteral("Ubuntu ISO"));  // a reading never clears the name
}

TEST_F(FlowTest, OneOfThreeLinksFailingToQueueStillQueuesTheOthers) {
  server.set_sequence(kInfo,
                      {rdInfo("waiting_files_selection", 0),
                       rdInfo("downloaded", 100, true, R"(["https://rd/1","https://rd/2","https://rd/3"])")});
  // Answers are matched to links by order. The third holds only a download address, to show where
  // a name and size come from when the service gives neither.
  server.set_sequence(
      "/rest/1.0/unrestrict/link",
      {rdUnlock("/files/ubuntu.iso", "ubuntu.iso"), rdUnlock("/files/readme.txt", "readme.txt"),
       kt::FakeAnswer::json(R"({"download":"{base}/files/extra.nfo"})")});
  server.set("/rest/1.0/torrents/selectFiles/RDT1", kt::FakeAnswer::json("", 204));
  // The fixture's onReady answers with a failed future for the link with this ending, so the
  // second of the three fails.
  failQueueFor = QStringLiteral("/files/readme.txt");
  const QString id = addConnected();
  ASSERT_TRUE(until([&] { return itemOf(id)->phase == Phase::awaitingSelection; }));
  auto starting = magnets->selectAndStart(id, {1, 2, 3});
  ASSERT_TRUE(finished(starting));
  // Two queued files are enough for the item to leave the list; the failed one is told in the log
  // alone.
  EXPECT_FALSE(itemOf(id).has_value());
  // Handed counts attempts, including the failed one, while the controller and the stored rows
  // hold the two that succeeded.
  ASSERT_EQ(handed.size(), 3U);
  // The third link has no name of its own: it takes the base name and size of the third file.
  EXPECT_EQ(handed.at(2).fileName, QStringLiteral("extra.nfo"));
  EXPECT_EQ(handed.at(2).size, 5);
  EXPECT_EQ(controller->state().size(), 2U);
  EXPECT_EQ(storedRows().size(), 2U);
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines.at(lines.size() - 2), QStringLiteral("Real-Debrid: failed to queue a file: disk full"));
  EXPECT_EQ(lines.back(), QStringLiteral("Real-Debrid: 2/3 file(s) → downloads"));
}

TEST_F(FlowTest, NoFileQueuedLeavesTheItemInError) {
  server.set_sequence(
      kInfo, {rdInfo("waiting_files_selection", 0), rdInfo("downloaded", 100, true, R"(["https://rd/1"])")});
  server.set("/rest/1.0/unrestrict/link", rdUnlock("/files/ubuntu.iso", "ubuntu.iso"));
  server.set("/rest/1.0/torrents/selectFiles/RDT1", kt::FakeAnswer::json("", 204));
  // The only link fails, so zero files are queued and the item stays with an error instead of
  // being removed.
  failQueueFor = QStringLiteral("/files/ubuntu.iso");
  const QString id = addConnected();
  ASSERT_TRUE(until([&] { return itemOf(id)->phase == Phase::awaitingSelection; }));
  auto starting = magnets->selectAndStart(id, {1});
  ASSERT_TRUE(finished(starting));
  EXPECT_EQ(itemOf(id)->phase, Phase::error);
  EXPECT_EQ(itemOf(id)->errorMessage, QStringLiteral("Could not queue any files"));
}

TEST_F(FlowTest, RemovingDuringPreparationQueuesNothing) {
  server.set_sequence(kInfo, {rdInfo("waiting_files_selection", 0), rdInfo("downloading", 50)});
  server.set("/rest/1.0/torrents/selectFiles/RDT1", kt::FakeAnswer::json("", 204));
  const QString id = addConnected();
  ASSERT_TRUE(until([&] { return itemOf(id)->phase == Phase::awaitingSelection; }));
  auto starting = magnets->selectAndStart(id, {1});
  // Two readings have been made, one before the choice and one after it, and the clock is held
  // still, so the removal falls inside the delay of the preparation.
  ASSERT_TRUE(until([&] { return asked(kInfo) == 2 && clock.pendingTimers() > 0; }, false));
  magnets->removeItem(id);
  // The future still has to finish after its item is gone, or a caller waiting on it would hang.
  ASSERT_TRUE(finished(starting));
  EXPECT_EQ(asked(kInfo), 2U);
  EXPECT_EQ(asked("/rest/1.0/unrestrict/link"), 0U);
  EXPECT_TRUE(controller->state().empty());
}

TEST_F(FlowTest, LocalIdsCountUpAndAreNeverReused) {
  server.set(kInfo, rdInfo("waiting_files_selection", 0));
  const QString first = addConnected();
  // The list is empty again before the second add, so an id taken from the list's size or position
  // would be dt0 once more. The expected dt1 shows a running counter.
  magnets->removeItem(first);
  const QString second = addConnected();
  EXPECT_EQ(first, QStringLiteral("dt0"));
  EXPECT_EQ(second, QStringLiteral("dt1"));
}

TEST_F(FlowTest, NoTokenOrNoAccountGivesNoItem) {
  // The account is still connected and gets picked, but the token lookup answers nullopt.
  tokens.clear();
  auto noToken = magnets->addMagnet(kMagnet);
  ASSERT_TRUE(finished(noToken));
  EXPECT_FALSE(noToken.result().has_value());
  // With an empty account table the pick itself has no answer. In both cases the add finishes
  // without failure, holding no id.
  accounts = DebridAccounts{};
  auto noAccount = magnets->addMagnet(kMagnet);
  ASSERT_TRUE(finished(noAccount));
  EXPECT_FALSE(noAccount.result().has_value());
  EXPECT_TRUE(magnets->state().isEmpty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(FlowTest, APollStopsWhenTheControllerGoesAway) {
  server.set(kInfo, rdInfo("magnet_conversion", 0, false));
  addConnected();
  ASSERT_TRUE(until([&] { return asked(kInfo) == 1 && clock.pendingTimers() > 0; }, false));
  // The controller is destroyed with a delay pending. The clock belongs to the fixture and lives
  // on, so the steps below would fire a timer that still led to a request.
  magnets.reset();
  for (int i = 0; i < 3; ++i) advance(DebridTorrentController::kPollInterval);
  EXPECT_EQ(asked(kInfo), 1U);
}

}  // namespace
}  // namespace kestrin::debrid_flow_test
