/*
 * Checks how downloads are planned, started, paused, cancelled and reported, with small lambdas or
 * a HeldRun in place of real transfers. A runner gets a task, an emitter and control flags; its
 * records go to a sink, whose SinkLog outlives it, or to the store that progress_json reads by id.
 * Tests that inspect a live run wait for started, make their checks and then raise release,
 * because the runner blocks in between. The record store and active_downloads are reached by id
 * from free functions, so no two tests here use the same id.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/control.h"
#include "api/registries.h"
#include "control_fixtures.h"

namespace {

using api::ForgeDownloadPart;
using api::ForgeDownloadProgress;
using control_test::HeldRun;
using control_test::make_task;
using control_test::RecordingSink;
using control_test::SinkLog;

// Looks the id up under the map's lock and carries the answer out through a captured local. The
// answer can be stale as soon as the lock is released, so the tests ask while a HeldRun is blocked
// or after its start call has returned.
bool is_registered(const std::string& id) {
  bool found = false;
  api::active_downloads().with_lock([&](auto& map) { found = map.count(id) != 0; });
  return found;
}

TEST(DefaultPartPlan, SplitsIntoAtMostFourParts) {
  using Parts = std::vector<ForgeDownloadPart>;
  // Part fields are index, first byte, last byte (inclusive) and bytes already downloaded. The
  // part length is a quarter of the total, rounded up: 5 gives length 2, so 0-1, 2-3 and 4-4 cover
  // it in three parts, while 10 gives length 3 and needs a fourth part for byte 9. For UINT64_MAX
  // the length is 2^62, and rounding up with (total + 3) / 4 would wrap around, so this row guards
  // the arithmetic.
  const struct {
    uint64_t total;
    Parts parts;
  } cases[] = {
      {0, {}},
      {1, {{0, 0, 0, 0}}},
      {4, {{0, 0, 0, 0}, {1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 3, 0}}},
      {5, {{0, 0, 1, 0}, {1, 2, 3, 0}, {2, 4, 4, 0}}},
      {9, {{0, 0, 2, 0}, {1, 3, 5, 0}, {2, 6, 8, 0}}},
      {10, {{0, 0, 2, 0}, {1, 3, 5, 0}, {2, 6, 8, 0}, {3, 9, 9, 0}}},
      {UINT64_MAX,
       {{0, 0, 4611686018427387903ull, 0},
        {1, 4611686018427387904ull, 9223372036854775807ull, 0},
        {2, 9223372036854775808ull, 13835058055282163711ull, 0},
        {3, 13835058055282163712ull, UINT64_MAX - 1, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(api::default_part_plan(c.total), c.parts) << c.total;
}

TEST(ProgressJson, WritesTheStoredRecordCompactlyInKeyOrder) {
  ForgeDownloadProgress progress;
  progress.id = "json-1";
  progress.status = "downloading";
  progress.received_bytes = 10;
  progress.network_received_bytes = 12;
  progress.total_bytes = 100;
  progress.parts = {{0, 0, 49, 10}, {1, 50, 99, 0}};
  api::store_progress(progress);
  EXPECT_EQ(api::progress_json("json-1"),
            R"({"id":"json-1","status":"downloading","received_bytes":10,"network_received_bytes":12,)"
            R"("total_bytes":100,"parts":[{"index":0,"start_byte":0,"end_byte":49,"downloaded_bytes":10},)"
            R"({"index":1,"start_byte":50,"end_byte":99,"downloaded_bytes":0}],"error_message":null})");

  // The second record covers the other form of both variable fields: cleared parts print as an
  // empty array instead of vanishing, and error_message becomes an escaped string where it was
  // null before.
  progress.status = "failed";
  progress.parts.clear();
  progress.error_message = "say \"no\"";
  api::store_progress(progress);  // replaces the earlier record
  EXPECT_EQ(api::progress_json("json-1"),
            R"({"id":"json-1","status":"failed","received_bytes":10,"network_received_bytes":12,)"
            R"("total_bytes":100,"parts":[],"error_message":"say \"no\""})");
}

TEST(ProgressJson, FallsBackForUnknownIdsAndUnwritableText) {
  EXPECT_EQ(api::progress_json("never"), R"({"id":"never","status":"unknown"})");
  // The id is echoed back even when unknown, so its quote and backslash have to be escaped or the
  // reply would not be valid JSON.
  EXPECT_EQ(api::progress_json("a\"b\\c"), R"({"id":"a\"b\\c","status":"unknown"})");

  ForgeDownloadProgress broken;
  broken.id = "json-bad";
  // The byte 0xFF never occurs in valid UTF-8, so this status cannot be written as JSON text. The
  // reader then gets an empty object, not an exception.
  broken.status = "\xFF";
  api::store_progress(broken);
  EXPECT_EQ(api::progress_json("json-bad"), "{}");
}

// The guarantee that a run which fails without a terminal record still gets one.
TEST(ExecuteDownload, RunEndingInAnErrorAlwaysCarriesATerminalRecord) {
  using Runner = api::detail::DownloadRunner;
  // Builds a runner that emits the given statuses in order and then returns the outcome. The inner
  // lambda captures both by value because it is called long after this helper has returned.
  auto emitting = [](std::vector<std::string> statuses, forge::Status outcome) -> Runner {
    return [statuses, outcome](api::ForgeDownloadTask task, std::shared_ptr<api::ProgressEmitter> emitter,
                               api::DownloadControls) {
      for (const auto& status : statuses) {
        ForgeDownloadProgress p;
        p.id = task.id;
        p.status = status;
        emitter->emit(p);
      }
      return outcome;
    };
  };
  const auto error = forge::make_error("cannot create temporary file");
  // A failure record is added only when the run ends in an error or exception and no terminal
  // record came before it. "paused" and "failed" both count as terminal, so those rows stay as
  // emitted. A successful run that stops at "downloading" gets nothing added.
  const struct {
    const char* name;
    Runner run;
    std::vector<std::string> expected_statuses;
    bool adds_failure;
    std::string outcome_error;
  } cases[] = {
      {"error before any record", emitting({}, error), {"failed"}, true, "cannot create temporary file"},
      {"error after downloading",
       emitting({"downloading"}, error),
       {"downloading", "failed"},
       true,
       "cannot create temporary file"},
      {"error after a terminal record",
       emitting({"downloading", "paused"}, error),
       {"downloading", "paused"},
       false,
       "cannot create temporary file"},
      {"failed record of its own",
       emitting({"failed"}, error),
       {"failed"},
       false,
       "cannot create temporary file"},
      {"success with a terminal record", emitting({"completed"}, {}), {"completed"}, false, ""},
      {"success without one", emitting({"downloading"}, {}), {"downloading"}, false, ""},
      {"escaped exception",
       [](api::ForgeDownloadTask, std::shared_ptr<api::ProgressEmitter>,
          api::DownloadControls) -> forge::Status { throw std::runtime_error("kaput"); },
       {"failed"},
       true,
       "kaput"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<SinkLog>();
    auto emitter = std::make_shared<api::WyrProgressEmitter>(std::make_shared<RecordingSink>(log));
    api::ForgeDownloadTask task = make_task("exec", 300);
    // The second part already has 20 bytes, which lets the checks below tell copied fields from
    // fresh ones: the added failure repeats these parts unchanged, yet its received_bytes is 0,
    // not 20.
    task.parts = {{0, 0, 149, 0}, {1, 150, 299, 20}};
    const forge::Status outcome = api::detail::execute_download_with(c.run, task, emitter, {});

    EXPECT_EQ(outcome.ok(), c.outcome_error.empty());
    if (!outcome.ok()) {
      EXPECT_EQ(outcome.error(), c.outcome_error);
    }
    const auto items = log->snapshot();
    std::vector<std::string> statuses;
    for (const auto& item : items) statuses.push_back(item.status);
    EXPECT_EQ(statuses, c.expected_statuses);
    if (c.adds_failure) {
      const ForgeDownloadProgress& last = items.back();
      EXPECT_EQ(last.id, "exec");
      EXPECT_EQ(last.total_bytes, 300u);
      EXPECT_EQ(last.received_bytes, 0u);
      EXPECT_EQ(last.parts, task.parts);
      EXPECT_EQ(last.error_message, c.outcome_error);
    }
  }
}

TEST(ExecuteDownload, PollingCallersSeeTheAddedFailure) {
  auto failing = [](api::ForgeDownloadTask, std::shared_ptr<api::ProgressEmitter>, api::DownloadControls) {
    return forge::Status(forge::make_error("destination folder is missing"));
  };
  // Stores a running record first, so the test proves that the failure replaces what a polling
  // caller saw before. The task has no parts and the result shows an empty list: this path does
  // not fill in a default plan, unlike spawn_download_with.
  api::store_progress({"exec-registry", "downloading", 0, 0, 8, {}, std::nullopt});
  api::detail::execute_download_with(failing, make_task("exec-registry", 8),
                                     std::make_shared<api::RegistryProgressEmitter>(), {});
  EXPECT_EQ(api::progress_json("exec-registry"),
            R"({"id":"exec-registry","status":"failed","received_bytes":0,"network_received_bytes":0,)"
            R"("total_bytes":8,"parts":[],"error_message":"destination folder is missing"})");
}

TEST(StartDownload, StreamsEveryRecordAndEndsTheStreamBeforeReturning) {
  auto run = std::make_shared<HeldRun>();
  auto log = std::make_shared<SinkLog>();
  // start_download_with blocks until the runner returns, so it needs its own thread. The lambda
  // captures locals by reference, which is why it must be joined before the test ends.
  std::thread caller([&] {
    EXPECT_TRUE(api::detail::start_download_with(run->runner(), make_task("start-1"),
                                                 std::make_shared<RecordingSink>(log))
                    .ok());
    // The sink's destructor sets this flag, so it is true here only if the last owner of the sink
    // let go before the call returned.
    EXPECT_TRUE(log->has_ended());
    EXPECT_FALSE(is_registered("start-1"));
  });
  // Waiting for the runner to start makes the next checks reliable: by then the id must be
  // registered, and the held run cannot finish and remove it.
  run->started.wait();
  EXPECT_TRUE(is_registered("start-1"));
  EXPECT_FALSE(log->has_ended());
  run->release.raise();
  caller.join();
  ASSERT_EQ(log->snapshot().size(), 1u);
  EXPECT_EQ(log->snapshot()[0].status, "completed");
}

TEST(PauseAndCancel, ReachTheRunningDownloadByIdOnly) {
  auto run = std::make_shared<HeldRun>();
  auto log = std::make_shared<SinkLog>();
  std::thread caller([&] {
    api::detail::start_download_with(run->runner(), make_task("pc-1"), std::make_shared<RecordingSink>(log));
  });
  run->started.wait();
  // An id with no running download is accepted and reported as success; the flag check on the next
  // line shows that it touched no other run.
  EXPECT_TRUE(api::pause_download("pc-other").ok());
  // HeldRun stores its controls before it raises started, so after the wait they can be read from
  // this thread. The stored copy shares its flags with the registered controls, which is how a
  // pause by id becomes visible here.
  EXPECT_FALSE(run->controls.pause_requested->load());
  EXPECT_TRUE(api::pause_download("pc-1").ok());
  EXPECT_TRUE(run->controls.pause_requested->load());
  EXPECT_FALSE(run->controls.cancel_requested->load());
  run->release.raise();
  caller.join();
  EXPECT_EQ(log->snapshot().back().status, "paused");

  // The paused run has ended: cancelling it does nothing, and a new run starts with clean flags.
  EXPECT_TRUE(api::cancel_download("pc-1").ok());
  // This pause also arrives between two runs of the id. If it were remembered, the next run would
  // begin with its flag already set.
  EXPECT_TRUE(api::pause_download("pc-1").ok());
  auto again = std::make_shared<HeldRun>();
  std::thread second([&] {
    api::detail::start_download_with(again->runner(), make_task("pc-1"),
                                     std::make_shared<RecordingSink>(std::make_shared<SinkLog>()));
  });
  again->started.wait();
  EXPECT_FALSE(again->controls.pause_requested->load());
  EXPECT_FALSE(again->controls.cancel_requested->load());
  EXPECT_TRUE(api::cancel_download("pc-1").ok());
  EXPECT_TRUE(again->controls.cancel_requested->load());
  again->release.raise();
  second.join();
}

// Two runs share one id, and the newer one owns the registration. Control calls must reach only
// the newer run, and the older run's cleanup must remove an entry only if it is still its own.
TEST(StartDownload, SecondStartOfAnIdTakesOverItsRegistration) {
  auto first = std::make_shared<HeldRun>();
  auto second = std::make_shared<HeldRun>();
  std::thread first_caller([&] {
    api::detail::start_download_with(first->runner(), make_task("twice"),
                                     std::make_shared<RecordingSink>(std::make_shared<SinkLog>()));
  });
  first->started.wait();
  std::thread second_caller([&] {
    api::detail::start_download_with(second->runner(), make_task("twice"),
                                     std::make_shared<RecordingSink>(std::make_shared<SinkLog>()));
  });
  // The second run has to be registered before the pause is sent; without this wait the pause
  // could still reach the first run.
  second->started.wait();

  EXPECT_TRUE(api::pause_download("twice").ok());
  EXPECT_FALSE(first->controls.pause_requested->load());
  EXPECT_TRUE(second->controls.pause_requested->load());

  first->release.raise();
  first_caller.join();
  EXPECT_TRUE(is_registered("twice"));  // the first run's end leaves the second's entry
  EXPECT_TRUE(api::cancel_download("twice").ok());
  EXPECT_TRUE(second->controls.cancel_requested->load());
  EXPECT_FALSE(first->controls.cancel_requested->load());

  second->release.raise();
  second_caller.join();
  EXPECT_FALSE(is_registered("twice"));
}

TEST(SpawnDownload, StoresTheRunningRecordBeforeReturning) {
  auto run = std::make_shared<HeldRun>();
  api::detail::spawn_download_with(run->runner(), make_task("spawn-held", 5));
  // Read with no wait in between, so the record must have been stored by the spawning call itself.
  // The task had no parts, so the default plan for 5 bytes appears in it.
  EXPECT_EQ(api::progress_json("spawn-held"),
            R"({"id":"spawn-held","status":"downloading","received_bytes":0,"network_received_bytes":0,)"
            R"("total_bytes":5,"parts":[{"index":0,"start_byte":0,"end_byte":1,"downloaded_bytes":0},)"
            R"({"index":1,"start_byte":2,"end_byte":3,"downloaded_bytes":0},)"
            R"({"index":2,"start_byte":4,"end_byte":4,"downloaded_bytes":0}],"error_message":null})");
  run->started.wait();
  EXPECT_TRUE(is_registered("spawn-held"));
  EXPECT_TRUE(api::pause_download("spawn-held").ok());
  EXPECT_TRUE(run->controls.pause_requested->load());
  // There is no thread to join here. The runner holds its own shared pointer to the HeldRun, so
  // the run can finish after this test's pointer is gone.
  run->release.raise();
}

TEST(SpawnDownload, KeepsTheTasksOwnParts) {
  auto run = std::make_shared<HeldRun>();
  api::ForgeDownloadTask task = make_task("spawn-parts", 100);
  // One part with 40 of 100 bytes done. The default plan would give four empty parts of 25 bytes,
  // so replacing this one would lose the resume position.
  task.parts = {{0, 0, 99, 40}};
  api::detail::spawn_download_with(run->runner(), task);
  const std::string json = api::progress_json("spawn-parts");
  EXPECT_NE(json.find(R"("parts":[{"index":0,"start_byte":0,"end_byte":99,"downloaded_bytes":40}])"),
            std::string::npos)
      << json;
  run->started.wait();
  run->release.raise();
}

}  // namespace
