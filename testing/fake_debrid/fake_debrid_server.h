// One local server that speaks the endpoints of all four debrid services (their base paths do
// not overlap: /rest/1.0, /v4, /api, /v1/api), each from a small recorded reply. Tests replace
// the reply of any path, or give a sequence of replies for a path that is polled, and read back
// what was asked. Plain C++, thread-safe like the server underneath.
#pragma once

#include "test_http_server.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::testing {

struct FakeAnswer {
  int status = 200;
  // "{base}" is replaced by the server's base URL, so direct links can point back at it.
  std::string body;
  std::string content_type = "application/json";
  bool drop = false;  // the connection closes right after the headers
  std::optional<std::string> location;
  std::chrono::milliseconds delay_before_headers{0};

  static FakeAnswer json(std::string body, int status = 200);
  static FakeAnswer dropped();
  static FakeAnswer redirect(std::string location, int status = 302);
};

class FakeDebridServer {
 public:
  FakeDebridServer();
  ~FakeDebridServer();

  // "http://127.0.0.1:port": the base URL of every service.
  std::string base_url() const;
  TestHttpServer& http() { return _server; }

  // Every later request to the path gets this answer.
  void set(const std::string& path, FakeAnswer answer);
  // The answers in turn; the last one repeats.
  void set_sequence(const std::string& path, std::vector<FakeAnswer> answers);
  // The path's recorded reply again (or 404 for a path without one).
  void reset(const std::string& path);

  std::vector<RecordedRequest> requests() const { return _server.requests(); }
  std::vector<RecordedRequest> requests_for(const std::string& path) const {
    return _server.requests_for(path);
  }
  void clear_requests() { _server.clear_requests(); }

  // The bytes behind the recorded direct links ("{base}/files/movie.mkv" and the torrent files).
  static constexpr std::uint64_t kMovieSize = 262144;

 private:
  struct Script {
    std::vector<FakeAnswer> answers;
    std::size_t next = 0;
  };
  void install(const std::string& path);
  Resource answer_for(const std::string& path);

  TestHttpServer _server;
  mutable std::mutex _mutex;
  std::map<std::string, Script> _scripts;
  std::map<std::string, FakeAnswer> _recorded;
};

}  // namespace kestrin::testing
