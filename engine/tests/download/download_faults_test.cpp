// Servers that misbehave: the download either recovers with the right bytes or fails with a
// clear text, and never leaves a "completed" file that differs from the server's.
#include <gtest/gtest.h>

#include <filesystem>

#include "download_support.h"
#include "process.h"
#include "test_http_server.h"

namespace kestrin::testing {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kMiB = 1024 * 1024;

// The server and folder are members, so every test starts with its own pair and sees only its own
// requests and files.
struct DownloadFaults : ::testing::Test {
  TestHttpServer server;
  TempDir dir{"kestrin-faults"};
  fs::path destination() const { return dir.path() / "file.bin"; }

  // Checks that a run failed in one consistent way: a single terminal record, the same text in the
  // record and the returned status, and no destination file. The text is compared as a prefix,
  // since rfind from position 0 can match only at the start, so callers may leave out endings that
  // vary. An ASSERT in here leaves only this helper, and the calling test goes on.
  void expect_failed(const DownloadRun& run, const std::string& error_start) {
    ASSERT_FALSE(run.status.ok());
    ASSERT_FALSE(run.records.empty());
    EXPECT_EQ(run.terminal_records(), 1u);
    EXPECT_EQ(run.last().status, "failed");
    EXPECT_EQ(run.last().error_message.value_or("").rfind(error_start, 0), 0u)
        << run.last().error_message.value_or("<none>");
    EXPECT_EQ(run.status.error(), run.last().error_message.value_or(""));
    EXPECT_FALSE(fs::exists(destination()));
  }
};

TEST_F(DownloadFaults, DroppedConnectionsMidRangeResumeAtWrittenEnd) {
  // Two parts of 4 MiB each, so the second begins at byte 4194304. A drop after 1.5 MiB of the
  // first part should lead to a new request from byte 1572864, not from 0.
  const uint64_t size = 8 * kMiB;
  server.add_generated("/file.bin", size, 31);
  Fault drop;
  drop.first_requests = 6;
  drop.close_after_body_bytes = 1536 * 1024;
  server.inject_fault("/file.bin", drop);
  auto task = make_task(server.url("/file.bin"), destination(), size, 2);
  DownloadRun run = run_download(task);
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  EXPECT_EQ(run.last().status, "completed");
  EXPECT_EQ(sha256_of_file(destination()), sha256_of_generated(31, size));
  // Retries start where written bytes end, never back at the part's start.
  std::vector<std::string> ranges;
  for (const auto& request : server.requests_for("/file.bin"))
    ranges.push_back(request.header("Range").value_or(""));
  // Two requests would be enough without drops, so a larger count proves that retries took place
  // and that the next check means something.
  EXPECT_GT(ranges.size(), 2u);
  int restarts_at_part_start = 0;
  for (const auto& range : ranges) {
    // The dash belongs to the match: without it a later offset that begins with the same digits
    // would count as a restart too. Each part makes one such request, its first, hence the
    // expected two.
    if (range.rfind("bytes=0-", 0) == 0 || range.rfind("bytes=4194304-", 0) == 0) ++restarts_at_part_start;
  }
  EXPECT_EQ(restarts_at_part_start, 2);
}

TEST_F(DownloadFaults, StalledStreamIsAbandonedAfterIdleTimeoutAndResumed) {
  const uint64_t size = 4 * kMiB;
  server.add_generated("/file.bin", size, 34);
  Fault stall;
  stall.stall_after_body_bytes = 1536 * 1024;
  server.inject_fault("/file.bin", stall);
  auto task = make_task(server.url("/file.bin"), destination(), size, 1);
  api::DownloadRunOptions options = fast_options();
  // Short enough to give up on the silent stream quickly. The connection stays open, so nothing
  // but this timeout would end the wait.
  options.idle_timeout = std::chrono::milliseconds(300);
  DownloadRun run = run_download(task, options);
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  EXPECT_EQ(sha256_of_file(destination()), sha256_of_generated(34, size));
  auto requests = server.requests_for("/file.bin");
  ASSERT_EQ(requests.size(), 2u);
  // The 1.5 MiB received before the stall are kept, including the half MiB after the last full
  // one. Range ends are inclusive, so the request reads bytes=1572864-4194303.
  EXPECT_EQ(requests[1].header("Range").value_or(""),
            "bytes=" + std::to_string(1536 * 1024) + "-" + std::to_string(size - 1));
}

TEST_F(DownloadFaults, PauseReachesAStalledStream) {
  const uint64_t size = 4 * kMiB;
  server.add_generated("/file.bin", size, 35);
  Fault stall;
  stall.stall_after_body_bytes = 1536 * 1024;
  server.inject_fault("/file.bin", stall);
  auto task = make_task(server.url("/file.bin"), destination(), size, 1);
  BackgroundDownload download(task, fast_options());  // the idle timeout stays at 60 s
  // Waits for the first full MiB only. The server sends 1.5 MiB, but the last half may sit in the
  // worker's buffer and not be reported until the pause writes it out.
  ASSERT_TRUE(download.emitter().wait_for([](const auto& r) { return r.received_bytes >= kMiB; }));
  download.controls().pause_requested->store(true);
  // A pause counts as success in the returned status, so only the last record tells it from a
  // completed download.
  ASSERT_TRUE(download.join().ok());
  EXPECT_EQ(download.emitter().records().back().status, "paused");
  // The half block in the worker's buffer is written too, not thrown away.
  EXPECT_EQ(download.emitter().records().back().received_bytes, 1536 * 1024);
}

// A task marked as not resumable starts with a plain request. After the drop the engine tries a
// Range request anyway, and because this server honours it, the download goes on from byte 2097252
// instead of failing.
TEST_F(DownloadFaults, NonResumableDropRecoversThroughRangeProbe) {
  const uint64_t size = 4 * kMiB;
  server.add_generated("/file.bin", size, 32);
  Fault drop;
  drop.close_after_body_bytes = 2 * kMiB + 100;
  server.inject_fault("/file.bin", drop);
  auto task = make_task(server.url("/file.bin"), destination(), size, 1, /*supports_resume=*/false);
  DownloadRun run = run_download(task);
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  EXPECT_EQ(sha256_of_file(destination()), sha256_of_generated(32, size));
  auto requests = server.requests_for("/file.bin");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].header("Range").has_value());
  // Everything received before the drop is kept: the probe asks for the rest only.
  EXPECT_EQ(requests[1].header("Range").value_or(""),
            "bytes=" + std::to_string(2 * kMiB + 100) + "-" + std::to_string(size - 1));
}

TEST_F(DownloadFaults, NonResumableDropWithoutRangeSupportFails) {
  const uint64_t size = 4 * kMiB;
  Resource resource;
  resource.content = Content::generated(size, 33);
  // With ranges off, the request for the rest after the drop cannot be met. The run must then fail
  // and not append a body that starts again from byte 0.
  resource.ranges = false;
  server.add("/file.bin", resource);
  Fault drop;
  drop.close_after_body_bytes = 2 * kMiB + 100;
  server.inject_fault("/file.bin", drop);
  auto task = make_task(server.url("/file.bin"), destination(), size, 1, /*supports_resume=*/false);
  expect_failed(run_download(task), "Connection interrupted and server does not support resume");
}

TEST_F(DownloadFaults, ClearFailuresForBadRangeAnswers) {
  struct Case {
    const char* name;
    Fault fault;
    std::string error;
  };
  Fault ignore;
  // Zero means that the fault applies to every request, so retries cannot get past it. The two
  // cases with a bad Content-Range keep the default of one faulty request and still expect
  // failure, which shows that such an answer ends the run without a retry.
  ignore.first_requests = 0;
  ignore.ignore_range = true;
  Fault wrong;
  wrong.wrong_content_range = true;
  Fault unsatisfiable;
  unsatisfiable.first_requests = 0;
  unsatisfiable.range_not_satisfiable = true;
  Fault star;
  star.content_range = "bytes 0-1048575/*";
  Fault longer;
  longer.first_requests = 0;
  // A chunked body announces no length, so the one surplus byte can only be noticed while the body
  // is being read.
  longer.chunked = true;
  longer.extra_body_bytes = 1;
  const Case cases[] = {
      {"ignored", ignore, "Server ignored Range request"},
      {"wrong", wrong, "Range response Content-Range mismatch (requested 0-1048575, got "},
      {"416", unsatisfiable, "HTTP Status 416 Range Not Satisfiable"},
      {"unknown total", star, "Range response missing valid Content-Range"},
      {"longer body", longer, "Response body exceeded requested range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t size = 2 * kMiB;
    server.add_generated("/file.bin", size, 40);
    server.inject_fault("/file.bin", c.fault);
    // 2 MiB in two parts makes the first range 0-1048575, the numbers quoted in the expected
    // mismatch text.
    auto task = make_task(server.url("/file.bin"), destination(), size, 2);
    expect_failed(run_download(task), c.error);
    // A failed run can leave its temporary file behind. It is removed so that the next case does
    // not start with this one's data.
    fs::remove(task.temp_path);
  }
}

TEST_F(DownloadFaults, StatusErrorsRetryThenSucceed) {
  const uint64_t size = 1 * kMiB;
  // 404 is retried just like the two statuses that usually mean "try later". Three failures stay
  // below the limit of ten attempts, so the fourth request delivers the file.
  for (int status : {429, 503, 404}) {
    SCOPED_TRACE(status);
    server.add_generated("/file.bin", size, 41);
    Fault fault;
    fault.first_requests = 3;
    fault.status = status;
    fault.retry_after = "1";
    server.inject_fault("/file.bin", fault);
    auto task = make_task(server.url("/file.bin"), destination(), size, 1);
    DownloadRun run = run_download(task);
    ASSERT_TRUE(run.status.ok()) << run.status.error();
    EXPECT_EQ(sha256_of_file(destination()), sha256_of_generated(41, size));
    // Without this, the next round's hash check could pass on the file left by the previous
    // status.
    fs::remove(destination());
  }
}

TEST_F(DownloadFaults, PersistentNotFoundFailsAfterTenAttempts) {
  server.add_generated("/file.bin", 1000, 1);
  Fault fault;
  fault.first_requests = 0;
  fault.status = 404;
  server.inject_fault("/file.bin", fault);
  // A single part means a single worker, so the request count below is the number of attempts.
  auto task = make_task(server.url("/file.bin"), destination(), 1000, 1);
  expect_failed(run_download(task), "HTTP Status 404 Not Found");
  EXPECT_EQ(server.requests_for("/file.bin").size(), 10u);
}

TEST_F(DownloadFaults, RedirectLoopFailsWithTooManyRedirects) {
  server.add_redirect("/a", "/b");
  server.add_redirect("/b", "/a");
  auto task = make_task(server.url("/a"), destination(), 1000, 1);
  DownloadRun run = run_download(task);
  expect_failed(run, "error following redirect for url (");
  // The URL stands between the start of the message and its reason, so the reason is searched for
  // separately from the prefix.
  EXPECT_NE(run.last().error_message->find("too many redirects"), std::string::npos);
  // Ten URLs per attempt, ten attempts.
  EXPECT_EQ(server.requests().size(), 100u);
}

TEST_F(DownloadFaults, RedirectsAreFollowedUpToNine) {
  const uint64_t size = 1 * kMiB;
  server.add_generated("/file.bin", size, 42);
  // Nine redirects plus the file itself make ten URLs, the most that one attempt may visit. The
  // loop in the test above fails because its tenth URL redirects once more.
  std::string first = server.add_redirect_chain("/hop", 9, server.url("/file.bin"));
  auto task = make_task(server.url(first), destination(), size, 1);
  DownloadRun run = run_download(task);
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  EXPECT_EQ(sha256_of_file(destination()), sha256_of_generated(42, size));
}

TEST_F(DownloadFaults, RedirectToLoopbackIsRefusedByDefault) {
  server.add_generated("/file.bin", 1000, 1);
  server.add_redirect("/start", server.url("/file.bin"));
  auto task = make_task(server.url("/start"), destination(), 1000, 1);
  api::DownloadRunOptions options = fast_options();
  // The other redirect tests depend on loopback targets being allowed, so the refusal is switched
  // back on here.
  options.allow_local_redirects = false;
  DownloadRun run = run_download(task, options);
  expect_failed(run, "error following redirect for url (");
  EXPECT_NE(run.last().error_message->find("redirect to a disallowed or internal host"), std::string::npos);
  // The refusal must come before the connection: an error after the target had been contacted
  // would still have sent the request.
  EXPECT_TRUE(server.requests_for("/file.bin").empty());
}

TEST_F(DownloadFaults, CredentialsStayWithTheFirstHost) {
  const uint64_t size = 1000;
  server.add_generated("/file.bin", size, 43);
  server.add_redirect("/same", "/other-host");
  // Same server and same port under another name, so the host name alone has to make the engine
  // drop the credentials.
  server.add_redirect("/other-host", "http://localhost:" + std::to_string(server.port()) + "/file.bin");
  auto task = make_task(server.url("/same"), destination(), size, 1);
  task.headers_json = R"({"Cookie":"sid=secret","Authorization":"Bearer t","X-Kept":"1"})";
  DownloadRun run = run_download(task);
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  auto same_host = server.requests_for("/other-host");
  ASSERT_EQ(same_host.size(), 1u);
  // The cookie must survive the first redirect, which stays on the host. Otherwise its absence on
  // the next hop would prove nothing about the host change.
  EXPECT_EQ(same_host[0].header("Cookie").value_or(""), "sid=secret");
  auto other_host = server.requests_for("/file.bin");
  ASSERT_EQ(other_host.size(), 1u);
  EXPECT_FALSE(other_host[0].header("Cookie").has_value());
  EXPECT_FALSE(other_host[0].header("Authorization").has_value());
  EXPECT_EQ(other_host[0].header("X-Kept").value_or(""), "1");
}

TEST_F(DownloadFaults, LogLinesNeverShowQueriesOrCredentials) {
  const uint64_t size = 2 * kMiB;
  Resource resource;
  resource.content = Content::generated(size, 46);
  // The diagnostics print response headers, so a cookie set by the server is one more value that
  // must be hidden. Each planted value contains the same word, which lets a single search cover
  // them all.
  resource.headers = {{"Set-Cookie", "session=SECRET-SET"}};
  server.add("/file.bin", resource);
  // The first request gets a 404, the next one a 200 to its range (which logs diagnostics).
  Fault not_found;
  not_found.status = 404;
  server.inject_fault("/file.bin", not_found);
  Fault ignored;
  // A limited count lets a later range request succeed, so the run completes. In
  // ClearFailuresForBadRangeAnswers the same fault never ends and the run fails.
  ignored.first_requests = 2;
  ignored.ignore_range = true;
  server.inject_fault("/file.bin", ignored);
  server.add_redirect("/start", "/file.bin?sig=SECRET-REDIRECT");
  auto task = make_task(server.url("/start?token=SECRET-QUERY#SECRET-FRAGMENT"), destination(), size, 2);
  task.headers_json =
      R"({"Cookie":"sid=SECRET-COOKIE","Authorization":"Bearer SECRET-AUTH",)"
      R"("Referer":"https://example.com/page?ref=SECRET-REFERER","X-Goog-Auth":"SECRET-GOOG"})";
  ::testing::internal::CaptureStdout();
  DownloadRun run = run_download(task);
  // Capturing ends here, before the first ASSERT, so a failed run cannot leave standard output
  // redirected for later tests.
  std::string logged = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  // These two checks show that the redacted URL and the header dump really were logged. Without
  // them an empty log would pass the search for leaked values.
  EXPECT_NE(logged.find("?__redacted__"), std::string::npos);
  EXPECT_NE(logged.find("Response Headers:"), std::string::npos);
  EXPECT_EQ(logged.find("SECRET"), std::string::npos) << logged.substr(logged.find("SECRET") - 200, 400);
}

TEST_F(DownloadFaults, GoogleDrivePagesFailAtOnceWithTheirReason) {
  // The test server acts as the HTTP proxy, so the Drive host never leaves this machine.
  struct Case {
    // The pages are told apart by their text. The first is in capitals, so the match must ignore
    // case; the last matches no known reason and is reported by its length, 6 + 7 + 7 = 20 bytes.
    const char* page;
    std::string error;
  } cases[] = {
      {"<html><body>Download QUOTA EXCEEDED for this file</body></html>",
       "Google Drive: Quota exceeded. File \u0111\u00e3 v\u01b0\u1ee3t qu\u00e1 gi\u1edbi h\u1ea1n t\u1ea3i "
       "xu\u1ed1ng."},
      {"<html>Google Drive can't scan this file for viruses.</html>",
       "Google Drive: Y\u00eau c\u1ea7u x\u00e1c nh\u1eadn t\u1ea3i xu\u1ed1ng. Vui l\u00f2ng th\u1eed "
       "l\u1ea1i."},
      {"<html>sign in</html>", "Google Drive returned HTML content (size: 20 bytes). Possible error page."},
  };
  const std::string drive = "http://drive.google.com/uc";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // The count at the end of the round is per case, so requests from the round before must not be
    // included.
    server.clear_requests();
    // A client sends a proxy the full URL instead of just the path, so the page is registered
    // under the absolute address.
    server.add_html(drive, c.page);
    auto task = make_task(drive + "?id=abc&export=download", destination(), 4 * kMiB, 4);
    // The proxy setting travels inside the headers JSON under a reserved key.
    task.headers_json = R"({"__kestrin_proxy_url":")" + server.base_url() + "\"}";
    expect_failed(run_download(task), c.error);
    EXPECT_EQ(server.requests().size(), 1u);  // one stream for Drive, and no retry
    fs::remove(task.temp_path);
  }
}

TEST_F(DownloadFaults, HeaderValuesCannotInjectRequestLines) {
  server.add_generated("/file.bin", 1000, 44);
  auto task = make_task(server.url("/file.bin"), destination(), 1000, 1);
  // In this raw string the \r\n are JSON escapes, so parsing turns them into a real line break
  // inside the value. The whole header is dropped, not cut at the break, while its neighbours are
  // still sent.
  task.headers_json = R"({"X-Evil":"a\r\nX-Injected: 1","X-Good":"yes","User-Agent":"Kestrin/1"})";
  DownloadRun run = run_download(task);
  ASSERT_TRUE(run.status.ok()) << run.status.error();
  auto requests = server.requests_for("/file.bin");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].header("X-Injected").has_value());
  EXPECT_FALSE(requests[0].header("X-Evil").has_value());
  EXPECT_EQ(requests[0].header("X-Good").value_or(""), "yes");
  EXPECT_EQ(requests[0].header("User-Agent").value_or(""), "Kestrin/1");
}

TEST_F(DownloadFaults, ShortBodyForKnownSizeNeverCompletes) {
  // A server that ends an unranged body early without an error: the size check catches it.
  const uint64_t size = 1 * kMiB;
  Resource resource;
  resource.content = Content::generated(size - 10, 45);
  resource.ranges = false;
  server.add("/file.bin", resource);
  auto task = make_task(server.url("/file.bin"), destination(), size, 1, /*supports_resume=*/false);
  // The resource is ten bytes shorter than the task says: 1048576 - 10 = 1048566.
  expect_failed(run_download(task),
                "Premature EOF: received 1048566 bytes, expected 1048576 bytes for this segment.");
}

TEST_F(DownloadFaults, UnreachableHostFailsWithSendError) {
  // A port nobody listens on.
  TestHttpServer closed;
  // The URL is taken while the server still runs, as that gives it a real port; stopping the
  // server then leaves the port without a listener.
  std::string url = closed.url("/file.bin");
  closed.stop();
  auto task = make_task(url, destination(), 1000, 1);
  // The reason after the colon comes from the failed connection and may vary, so the expected text
  // stops before it.
  expect_failed(run_download(task), "error sending request for url (" + url + "): ");
}

TEST_F(DownloadFaults, InvalidProxyEndsBeforeTransferWithoutRecord) {
  auto task = make_task(server.url("/file.bin"), destination(), 1000, 1);
  task.headers_json = R"({"__kestrin_proxy_url":"ftp://user:pw@127.0.0.1:1"})";
  DownloadRun run = run_download(task);
  ASSERT_FALSE(run.status.ok());
  // The user name and password from the proxy URL are left out of the message. This test cannot
  // use expect_failed, which requires at least one record.
  EXPECT_EQ(run.status.error(), "Invalid proxy URL 'ftp://127.0.0.1:1': unsupported proxy scheme 'ftp'");
  EXPECT_TRUE(run.records.empty());
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace kestrin::testing
