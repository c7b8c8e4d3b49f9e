#include "test_http_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "curl_fetch.h"

using kestrin::testing::Content;
using kestrin::testing::Fault;
using kestrin::testing::fetch;
using kestrin::testing::FetchOptions;
using kestrin::testing::Resource;
using kestrin::testing::TestHttpServer;

namespace {

constexpr std::uint64_t kSize = 1000;

Resource plain_file() {
  Resource r;
  r.content = Content::generated(kSize, 7);
  r.etag = "\"v1\"";
  r.last_modified = "Sun, 20 Dec 2026 10:00:00 GMT";
  return r;
}

std::string slice(std::uint64_t first, std::uint64_t length) {
  return kestrin::testing::generated_bytes(7, first, length);
}

}  // namespace

TEST(TestHttpServer, ServesBodyWithValidatorsAndExtraHeaders) {
  TestHttpServer server;
  Resource r = plain_file();
  r.content_type = "video/mp4";
  r.content_disposition = "attachment; filename=\"clip.mp4\"";
  r.headers.emplace_back("X-Custom", "yes");
  server.add("/clip", r);

  auto res = fetch(server.url("/clip?token=abc"));
  ASSERT_EQ(res.code, CURLE_OK) << res.error;
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, slice(0, kSize));
  EXPECT_EQ(res.header("content-length"), "1000");
  EXPECT_EQ(res.header("content-type"), "video/mp4");
  EXPECT_EQ(res.header("etag"), "\"v1\"");
  EXPECT_EQ(res.header("last-modified"), "Sun, 20 Dec 2026 10:00:00 GMT");
  EXPECT_EQ(res.header("content-disposition"), "attachment; filename=\"clip.mp4\"");
  EXPECT_EQ(res.header("accept-ranges"), "bytes");
  EXPECT_EQ(res.header("x-custom"), "yes");

  EXPECT_EQ(fetch(server.url("/missing")).status, 404);
}

TEST(TestHttpServer, AnswersRangesLikeAnOriginServer) {
  struct Case {
    std::string range;
    long status;
    std::string content_range;
    std::uint64_t first;
    std::uint64_t length;
  };
  const Case cases[] = {
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=900-", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-10", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=995-5000", 206, "bytes 995-999/1000", 995, 5},
      {"BYTES=1-1", 206, "bytes 1-1/1000", 1, 1},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=50-10", 200, "", 0, kSize},    // unreadable: ignored
      {"bytes=0-1,5-6", 200, "", 0, kSize},  // several ranges: ignored
      {"items=0-5", 200, "", 0, kSize},
  };
  TestHttpServer server;
  server.add("/f", plain_file());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    FetchOptions o;
    o.headers = {"Range: " + c.range};
    auto res = fetch(server.url("/f"), o);
    ASSERT_EQ(res.code, CURLE_OK) << res.error;
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.header("content-range"), c.content_range);
    if (c.status != 416) {
      EXPECT_EQ(res.body, slice(c.first, c.length));
      EXPECT_EQ(res.header("content-length"), std::to_string(c.length));
    }
  }
}

TEST(TestHttpServer, HonoursIfRangeOnlyForTheCurrentValidator) {
  TestHttpServer server;
  server.add("/f", plain_file());
  FetchOptions same;
  same.range = "10-19";
  same.headers = {"If-Range: \"v1\""};
  EXPECT_EQ(fetch(server.url("/f"), same).status, 206);
  FetchOptions stale = same;
  stale.headers = {"If-Range: \"v0\""};
  auto res = fetch(server.url("/f"), stale);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body.size(), kSize);
}

TEST(TestHttpServer, HeadSendsHeadersOnlyOrIsRefused) {
  TestHttpServer server;
  server.add("/f", plain_file());
  Resource no_head = plain_file();
  no_head.allow_head = false;
  server.add("/nohead", no_head);
  Resource no_ranges = plain_file();
  no_ranges.ranges = false;
  server.add("/noranges", no_ranges);

  FetchOptions head;
  head.head = true;
  auto res = fetch(server.url("/f"), head);
  ASSERT_EQ(res.code, CURLE_OK) << res.error;
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.header("content-length"), "1000");
  EXPECT_EQ(res.header("etag"), "\"v1\"");
  EXPECT_TRUE(res.body.empty());

  EXPECT_EQ(fetch(server.url("/nohead"), head).status, 405);
  EXPECT_EQ(fetch(server.url("/nohead")).status, 200);

  auto plain = fetch(server.url("/noranges"), head);
  EXPECT_FALSE(plain.has_header("accept-ranges"));
  FetchOptions ranged;
  ranged.range = "0-9";
  EXPECT_EQ(fetch(server.url("/noranges"), ranged).status, 200);
}

TEST(TestHttpServer, ClosesAfterBodyBytesOnTheFirstRequestsOnly) {
  TestHttpServer server;
  Resource r = plain_file();
  Fault cut;
  cut.first_requests = 2;
  cut.close_after_body_bytes = 100;
  r.faults.push_back(cut);
  server.add("/f", r);

  FetchOptions head;
  head.head = true;
  EXPECT_EQ(fetch(server.url("/f"), head).code, CURLE_OK);  // HEAD is not counted

  for (int i = 0; i < 2; ++i) {
    auto res = fetch(server.url("/f"));
    EXPECT_EQ(res.code, CURLE_PARTIAL_FILE) << i;
    EXPECT_EQ(res.body, slice(0, 100));
  }
  auto res = fetch(server.url("/f"));
  EXPECT_EQ(res.code, CURLE_OK);
  EXPECT_EQ(res.body, slice(0, kSize));
}

TEST(TestHttpServer, StallsMidBodyWithoutClosing) {
  TestHttpServer server;
  Resource r = plain_file();
  Fault silent;
  silent.stall_after_body_bytes = 300;
  r.faults.push_back(silent);
  Fault pause = silent;
  pause.first_requests = 0;
  pause.stall_for = std::chrono::milliseconds(200);
  server.add("/f", r);
  FetchOptions impatient;
  impatient.low_speed_seconds = 1;
  auto res = fetch(server.url("/f"), impatient);
  EXPECT_EQ(res.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(res.body, slice(0, 300));

  server.inject_fault("/f", pause);
  auto resumed = fetch(server.url("/f"));
  ASSERT_EQ(resumed.code, CURLE_OK) << resumed.error;
  EXPECT_EQ(resumed.body, slice(0, kSize));
  EXPECT_GE(resumed.start_transfer_seconds, 0.0);
  EXPECT_GE(resumed.seconds, 0.19);
}

TEST(TestHttpServer, LogsTheBodyBytesSentPerAnswer) {
  TestHttpServer server;
  Resource r = plain_file();
  Fault cut;
  cut.close_after_body_bytes = 250;
  r.faults.push_back(cut);
  server.add("/f", r);
  fetch(server.url("/f"));
  FetchOptions o;
  o.range = "250-";
  fetch(server.url("/f"), o);
  FetchOptions head;
  head.head = true;
  fetch(server.url("/f"), head);
  auto log = server.requests_for("/f");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].body_bytes_sent, 250u);
  EXPECT_EQ(log[1].body_bytes_sent, 750u);
  EXPECT_EQ(log[2].body_bytes_sent, 0u);
}

TEST(TestHttpServer, ClearingTheLogKeepsAnswersInFlightOffNewEntries) {
  TestHttpServer server;
  Resource slow;
  slow.content = Content::generated(64 * 1024, 2);
  slow.throttle_bytes_per_second = 64 * 1024;  // about a second
  server.add("/slow", slow);
  server.add_bytes("/small", std::string(100, 's'));
  std::thread client([&] { fetch(server.url("/slow")); });
  ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(10)));
  server.clear_requests();
  fetch(server.url("/small"));
  client.join();
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/small");
  EXPECT_EQ(log[0].body_bytes_sent, 100u);
}

TEST(TestHttpServer, PlaysRangeFaults) {
  struct Case {
    const char* name;
    Fault fault;
    long status;
    std::string content_range;
    std::uint64_t body_length;
  };
  auto make = [](auto set) {
    Fault f;
    set(f);
    return f;
  };
  const Case cases[] = {
      {"ignore range", make([](Fault& f) { f.ignore_range = true; }), 200, "", kSize},
      {"wrong range", make([](Fault& f) { f.wrong_content_range = true; }), 206, "bytes 101-200/1000", 100},
      {"literal range", make([](Fault& f) { f.content_range = "bytes 0-99/*"; }), 206, "bytes 0-99/*", 100},
      {"416", make([](Fault& f) { f.range_not_satisfiable = true; }), 416, "bytes */1000", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    Resource r = plain_file();
    r.faults.push_back(c.fault);
    server.add("/f", r);
    FetchOptions o;
    o.range = "100-199";
    auto res = fetch(server.url("/f"), o);
    ASSERT_EQ(res.code, CURLE_OK) << res.error;
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.header("content-range"), c.content_range);
    if (c.status != 416) {
      EXPECT_EQ(res.body.size(), c.body_length);
    }
    // One-shot by default: the next request is answered properly.
    auto again = fetch(server.url("/f"), o);
    EXPECT_EQ(again.status, 206);
    EXPECT_EQ(again.header("content-range"), "bytes 100-199/1000");
  }
}

TEST(TestHttpServer, WrongContentRangeStaysInsideTheFileAtItsEnd) {
  TestHttpServer server;
  Resource r = plain_file();
  Fault f;
  f.wrong_content_range = true;
  f.first_requests = 0;
  r.faults.push_back(f);
  server.add("/f", r);
  FetchOptions o;
  o.range = "900-999";
  EXPECT_EQ(fetch(server.url("/f"), o).header("content-range"), "bytes 899-998/1000");
}

TEST(TestHttpServer, AnswersStatusWithRetryAfterForTheFirstRequests) {
  TestHttpServer server;
  Resource r = plain_file();
  Fault busy;
  busy.first_requests = 3;
  busy.status = 429;
  busy.retry_after = "7";
  r.faults.push_back(busy);
  server.add("/f", r);
  for (int i = 0; i < 3; ++i) {
    auto res = fetch(server.url("/f"));
    EXPECT_EQ(res.status, 429);
    EXPECT_EQ(res.header("retry-after"), "7");
  }
  auto res = fetch(server.url("/f"));
  EXPECT_EQ(res.status, 200);
  EXPECT_FALSE(res.has_header("retry-after"));
}

TEST(TestHttpServer, InjectedFaultCountsFromWhenItIsAdded) {
  TestHttpServer server;
  server.add("/f", plain_file());
  EXPECT_EQ(fetch(server.url("/f")).status, 200);
  Fault down;
  down.status = 503;
  server.inject_fault("/f", down);
  EXPECT_EQ(fetch(server.url("/f")).status, 503);
  EXPECT_EQ(fetch(server.url("/f")).status, 200);
  EXPECT_THROW(server.inject_fault("/none", down), std::invalid_argument);
}

TEST(TestHttpServer, SendsChunkedBodiesWithoutLength) {
  TestHttpServer server;
  Resource r = plain_file();
  r.chunked = true;
  server.add("/chunked", r);
  Resource longer = plain_file();
  Fault extra;
  extra.chunked = true;
  extra.extra_body_bytes = 1;
  longer.faults.push_back(extra);
  server.add("/longer", longer);

  auto res = fetch(server.url("/chunked"));
  ASSERT_EQ(res.code, CURLE_OK) << res.error;
  EXPECT_FALSE(res.has_header("content-length"));
  EXPECT_EQ(res.header("transfer-encoding"), "chunked");
  EXPECT_EQ(res.body, slice(0, kSize));

  FetchOptions o;
  o.range = "0-99";
  auto over = fetch(server.url("/longer"), o);
  ASSERT_EQ(over.code, CURLE_OK) << over.error;
  EXPECT_EQ(over.header("content-range"), "bytes 0-99/1000");
  EXPECT_EQ(over.body.size(), 101u);
  EXPECT_EQ(over.body.substr(0, 101), slice(0, 101));
}

TEST(TestHttpServer, DelaysHeaders) {
  TestHttpServer server;
  Resource r = plain_file();
  r.delay_before_headers = std::chrono::milliseconds(300);
  server.add("/slow", r);
  auto res = fetch(server.url("/slow"));
  ASSERT_EQ(res.code, CURLE_OK);
  EXPECT_GE(res.start_transfer_seconds, 0.29);

  FetchOptions impatient;
  impatient.timeout_ms = 50;
  EXPECT_EQ(fetch(server.url("/slow"), impatient).code, CURLE_OPERATION_TIMEDOUT);
}

TEST(TestHttpServer, ChangesContentAfterRequests) {
  TestHttpServer server;
  Resource r = plain_file();
  kestrin::testing::ContentChange change;
  change.after_requests = 2;
  change.content = Content::bytes("replaced");
  change.etag = "\"v2\"";
  r.change = change;
  server.add("/f", r);

  FetchOptions head;
  head.head = true;
  EXPECT_EQ(fetch(server.url("/f"), head).header("etag"), "\"v1\"");
  EXPECT_EQ(fetch(server.url("/f")).body, slice(0, kSize));
  auto after = fetch(server.url("/f"));
  EXPECT_EQ(after.body, "replaced");
  EXPECT_EQ(after.header("etag"), "\"v2\"");
  EXPECT_FALSE(after.has_header("last-modified"));
  FetchOptions o;
  o.range = "0-99";
  EXPECT_EQ(fetch(server.url("/f"), o).header("content-range"), "bytes 0-7/8");
}

TEST(TestHttpServer, FollowsRedirectChainsAndStopsLoops) {
  TestHttpServer server;
  server.add_bytes("/final", "done", "text/plain");
  std::string absolute = server.add_redirect_chain("/abs", 3, server.url("/final"));
  std::string relative = server.add_redirect_chain("rel", 4, "/final", true, 307);
  server.add_redirect("/a", "/b");
  server.add_redirect("/b", server.url("/a"), 301);

  FetchOptions follow;
  follow.follow = true;
  auto res = fetch(server.url(absolute), follow);
  EXPECT_EQ(res.body, "done");
  EXPECT_EQ(res.redirects, 3);
  res = fetch(server.url(relative), follow);
  EXPECT_EQ(res.body, "done");
  EXPECT_EQ(res.redirects, 4);
  EXPECT_EQ(server.requests_for("/rel/2").at(0).status, 307);

  auto hop = fetch(server.url(absolute));
  EXPECT_EQ(hop.status, 302);
  EXPECT_EQ(hop.header("location"), server.url("/abs/2"));
  EXPECT_EQ(fetch(server.url("/rel/1")).header("location"), "/rel/2");

  auto loop = fetch(server.url("/a"), follow);
  EXPECT_EQ(loop.code, CURLE_TOO_MANY_REDIRECTS);
  EXPECT_EQ(server.requests_for("/a").size() + server.requests_for("/b").size(), 10u);
}

TEST(TestHttpServer, AnswersThroughHandlersWithRequestBodies) {
  TestHttpServer server;
  server.add_handler("/api", [&](const kestrin::testing::RecordedRequest& req) {
    if (req.method != "POST") throw std::runtime_error("POST only");
    Resource r;
    r.content_type = "application/json";
    r.content = Content::bytes("{\"length\":" + std::to_string(req.body.size()) + "}");
    r.status = req.body.empty() ? 400 : 201;
    return r;
  });
  FetchOptions post;
  post.post_body = std::string(2 * 1024 * 1024, 'p');  // large enough for curl to ask first
  post.headers = {"Expect: 100-continue"};
  post.expect_100_timeout_ms = 20000;
  auto res = fetch(server.url("/api"), post);
  ASSERT_EQ(res.code, CURLE_OK) << res.error;
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.body, "{\"length\":2097152}");
  EXPECT_LT(res.seconds, 10.0);  // not held back until curl stops waiting for "100 Continue"
  EXPECT_EQ(server.requests_for("/api").at(0).body.size(), 2u * 1024 * 1024);

  auto get = fetch(server.url("/api"));
  EXPECT_EQ(get.status, 500);
  EXPECT_NE(get.body.find("POST only"), std::string::npos);
  Fault fault;
  EXPECT_THROW(server.inject_fault("/api", fault), std::invalid_argument);
}

TEST(TestHttpServer, ServesHtmlPages) {
  TestHttpServer server;
  server.add_html("/page", "<html><a href=\"/f\">f</a></html>");
  auto res = fetch(server.url("page"));
  EXPECT_EQ(res.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(res.body, "<html><a href=\"/f\">f</a></html>");
}

TEST(TestHttpServer, LogsRequestsWithHeadersPeerAndConnection) {
  TestHttpServer server;
  server.add("/f", plain_file());
  FetchOptions o;
  o.range = "500-";
  o.headers = {"User-Agent: kestrin-test", "X-Trace: 1"};
  fetch(server.url("/f?x=1"), o);
  ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(5)));
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/f?x=1");
  EXPECT_EQ(log[0].path, "/f");
  EXPECT_EQ(log[0].header("range"), "bytes=500-");
  EXPECT_EQ(log[0].header("USER-AGENT"), "kestrin-test");
  EXPECT_EQ(log[0].header("x-trace"), "1");
  EXPECT_FALSE(log[0].header("cookie").has_value());
  EXPECT_EQ(log[0].peer.rfind("127.0.0.1:", 0), 0u);
  EXPECT_EQ(log[0].status, 206);
  EXPECT_EQ(log[0].connection, 1u);
  server.clear_requests();
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(server.wait_for_requests(1, std::chrono::milliseconds(1)));
}

TEST(TestHttpServer, KeepsConnectionsAlive) {
  TestHttpServer server;
  server.add("/f", plain_file());
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, server.url("/f").c_str());
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) -> size_t { return s * n; });
  for (int i = 0; i < 3; ++i) ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  curl_easy_cleanup(curl);
  auto log = server.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].connection, log[0].connection);
  EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST(TestHttpServer, ThrottlesEachConnection) {
  TestHttpServer server;
  Resource r;
  r.content = Content::generated(128 * 1024, 3);
  r.throttle_bytes_per_second = 512 * 1024;
  server.add("/slow", r);
  auto res = fetch(server.url("/slow"));
  ASSERT_EQ(res.code, CURLE_OK);
  EXPECT_EQ(res.body.size(), 128u * 1024);
  // 128 KiB at 512 KiB/s cannot take less than about a quarter second.
  EXPECT_GE(res.seconds, 0.2);

  Fault throttled;
  throttled.throttle_bytes_per_second = 100 * 1024;
  server.inject_fault("/slow", throttled);  // the stricter limit wins
  EXPECT_GE(fetch(server.url("/slow")).seconds, 1.0);
}

TEST(TestHttpServer, ServesManyConcurrentConnections) {
  constexpr int kClients = 40;
  TestHttpServer server;
  Resource r;
  r.content = Content::generated(256 * 1024, 9);
  // Holding every answer back keeps all connections open at once.
  r.delay_before_headers = std::chrono::milliseconds(500);
  server.add("/f", r);

  CURLM* multi = curl_multi_init();
  std::vector<std::string> bodies(kClients);
  std::vector<CURL*> handles;
  for (int i = 0; i < kClients; ++i) {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, server.url("/f").c_str());
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) -> size_t {
          static_cast<std::string*>(u)->append(d, s * n);
          return s * n;
        });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &bodies[i]);
    curl_multi_add_handle(multi, h);
    handles.push_back(h);
  }
  int running = 0;
  do {
    curl_multi_perform(multi, &running);
    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  } while (running > 0);
  std::string expected = kestrin::testing::generated_bytes(9, 0, 256 * 1024);
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(bodies[i], expected) << i;
  for (CURL* h : handles) {
    curl_multi_remove_handle(multi, h);
    curl_easy_cleanup(h);
  }
  curl_multi_cleanup(multi);
  EXPECT_EQ(server.connections_accepted(), static_cast<std::uint64_t>(kClients));
  EXPECT_EQ(server.peak_open_connections(), static_cast<std::size_t>(kClients));
}

TEST(TestHttpServer, StopEndsTransfersInFlight) {
  auto server = std::make_unique<TestHttpServer>();
  Resource r;
  r.content = Content::generated(100 * 1024 * 1024, 1);
  r.throttle_bytes_per_second = 64 * 1024;
  server->add("/huge", r);
  std::string url = server->url("/huge");
  std::thread client([&] {
    auto res = fetch(url);
    EXPECT_NE(res.code, CURLE_OK);
  });
  ASSERT_TRUE(server->wait_for_requests(1, std::chrono::seconds(10)));
  server->stop();
  client.join();
  EXPECT_EQ(server->open_connections(), 0u);
}

TEST(GeneratedContent, IsDeterministicAndSliceable) {
  std::string whole = kestrin::testing::generated_bytes(5, 0, 64);
  EXPECT_EQ(kestrin::testing::generated_bytes(5, 13, 30), whole.substr(13, 30));
  EXPECT_NE(kestrin::testing::generated_bytes(6, 0, 64), whole);
  Content c = Content::generated(64, 5);
  EXPECT_EQ(c.all(), whole);
  EXPECT_THROW(c.slice(60, 5), std::out_of_range);
}

TEST(GeneratedContent, FindsTheFirstMismatchInAFile) {
  auto file =
      std::filesystem::temp_directory_path() / ("kestrin-generated-" + std::to_string(::getpid()) + ".bin");
  const std::uint64_t size = 3 * 1024 * 1024 + 17;
  kestrin::testing::write_generated_file(file, 4, size);
  EXPECT_EQ(kestrin::testing::first_mismatch_with_generated(file, 4, size), std::nullopt);
  EXPECT_EQ(kestrin::testing::first_mismatch_with_generated(file, 4, size + 1), size);
  EXPECT_EQ(kestrin::testing::first_mismatch_with_generated(file, 4, size - 1), size - 1);
  {
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(2 * 1024 * 1024 + 5);
    char c = kestrin::testing::generated_bytes(4, 2 * 1024 * 1024 + 5, 1)[0];
    c = static_cast<char>(c ^ 0x01);
    f.write(&c, 1);
  }
  EXPECT_EQ(kestrin::testing::first_mismatch_with_generated(file, 4, size), 2u * 1024 * 1024 + 5);
  std::filesystem::remove(file);
  EXPECT_EQ(kestrin::testing::first_mismatch_with_generated(file, 4, size), 0u);
}
