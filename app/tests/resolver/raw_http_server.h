#pragma once

// A loopback server that answers every connection with bytes a test scripts by hand: headers
// no well-behaved server sends, or a stream that never ends. Each answer is bounded so that a
// client that never hangs up cannot keep the test running.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrin::testing_support {

class RawHttpServer {
 public:
  // Writes the answer through `send`, which returns false once the client has gone.
  using Script =
      std::function<void(const std::string& request, const std::function<bool(const std::string&)>& send)>;

  explicit RawHttpServer(Script script) : _script(std::move(script)) {
    _fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(_fd, 16);
    socklen_t len = sizeof a;
    ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
    _port = ntohs(a.sin_port);
    _thread = std::thread([this] { acceptLoop(); });
  }
  ~RawHttpServer() {
    _stop = true;
    ::shutdown(_fd, SHUT_RDWR);
    ::close(_fd);
    _thread.join();
    for (auto& t : _connections) t.join();
  }
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(_port) + path;
  }
  int connections() const { return _accepted; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
  }

 private:
  void acceptLoop() {
    while (!_stop) {
      const int c = ::accept(_fd, nullptr, nullptr);
      if (c < 0) return;
      ++_accepted;
      _connections.emplace_back([this, c] { serve(c); });
    }
  }
  void serve(int c) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const auto n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(_mutex);
      _requests.push_back(request);
    }
    _script(request, [this, c](const std::string& bytes) {
      size_t done = 0;
      while (done < bytes.size()) {
        if (_stop) return false;
        pollfd p{c, POLLOUT, 0};
        if (::poll(&p, 1, 10000) <= 0) return false;
        const auto n = ::send(c, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
      }
      return true;
    });
    ::close(c);
  }

  Script _script;
  int _fd = -1;
  int _port = 0;
  std::atomic<bool> _stop{false};
  std::atomic<int> _accepted{0};
  mutable std::mutex _mutex;
  std::vector<std::string> _requests;
  std::thread _thread;
  std::vector<std::thread> _connections;
};

}  // namespace kestrin::testing_support
