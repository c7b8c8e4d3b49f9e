#pragma once

// A swarm made by the test itself: a seeding libtorrent session on 127.0.0.1 that sends
// nothing off the machine, torrents of random data, and a sink that collects updates.

#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "torrent/torrent_api.h"

namespace swarm {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return _path; }
  std::string str() const { return _path.string(); }

 private:
  fs::path _path;
};

std::vector<char> random_bytes(size_t size, uint32_t seed);
void write_file(const fs::path& path, const std::vector<char>& bytes);
std::vector<char> read_file(const fs::path& path);
std::string sha256_hex(const std::vector<char>& bytes);

struct FileSpec {
  std::string path;  // inside the torrent's folder, "/"-separated
  size_t size = 0;
};

struct SeededTorrent {
  std::string id;
  std::string name;
  std::vector<uint8_t> torrent_bytes;
  std::vector<std::vector<char>> contents;  // per file, in torrent order
  std::vector<std::string> paths;           // per file, as libtorrent lays them out
  lt::torrent_handle handle;
};

// Makes the files under `root`/`name`, a v1 torrent of them, and returns both.
SeededTorrent make_torrent(const fs::path& root, const std::string& name, const std::vector<FileSpec>& files,
                           uint32_t seed, int piece_size = 64 * 1024,
                           const std::vector<std::string>& trackers = {});

class Seeder {
 public:
  Seeder();
  ~Seeder();
  Seeder(const Seeder&) = delete;
  Seeder& operator=(const Seeder&) = delete;

  // Seeds a new torrent of random data.
  SeededTorrent seed(const std::string& name, const std::vector<FileSpec>& files, uint32_t seed,
                     int piece_size = 64 * 1024);
  // Seeds given .torrent bytes whose data is already laid out under data_root.
  lt::torrent_handle seed_existing(const std::vector<uint8_t>& torrent_bytes, const fs::path& data_root);
  // Opens a connection from the seed to a downloader listening on 127.0.0.1:port.
  void connect_to(const SeededTorrent& torrent, uint16_t port);
  uint16_t port() const;
  std::string magnet(const SeededTorrent& torrent) const;
  const fs::path& data_root() const { return _dir.path(); }

 private:
  TempDir _dir;
  std::unique_ptr<lt::session> _session;
};

// A sink that keeps every update and lets a test wait for one it wants. close() makes the
// next add fail, which stops the ticker feeding it.
class Collector : public torrent::TorrentUpdateSink {
 public:
  ~Collector() override;
  bool add(const torrent::TorrentUpdate& update) override;

  using Predicate = std::function<bool(const torrent::TorrentUpdate&)>;
  // Waits for an update (received from now on, or already kept when `past` is true).
  std::optional<torrent::TorrentUpdate> wait_for(const Predicate& pred, std::chrono::milliseconds timeout,
                                                 bool past = true);
  std::vector<torrent::TorrentUpdate> items();
  void close();
  void refuse_after(size_t count);
  void on_destroy(std::function<void()> fn) { _on_destroy = std::move(fn); }

 private:
  std::mutex _mutex;
  std::condition_variable _cv;
  std::vector<torrent::TorrentUpdate> _items;
  bool _closed = false;
  size_t _refuse_after = SIZE_MAX;
  std::function<void()> _on_destroy;
};

std::optional<torrent::TorrentUpdate> listed(const std::string& id);

// Lists every regular file below `root`, relative, "/"-separated, sorted.
std::vector<std::string> files_below(const fs::path& root);

}  // namespace swarm
