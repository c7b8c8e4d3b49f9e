/*
 * Makes torrents of seeded pseudo-random data on disk, serves them from a libtorrent session bound
 * to loopback, and gathers the updates a test waits for. make_torrent writes the files, hashes
 * them from disk and returns the encoded torrent with its contents; Seeder::seed runs it in the
 * seeder's own temporary folder and passes the bytes to seed_existing. Collector::add and wait_for
 * may run on different threads, so the update list, the closed flag and the limit share one mutex.
 */
#include "swarm.h"

#include <openssl/evp.h>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace swarm {

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so the pattern must be a writable string; afterwards it
  // holds the real folder name.
  std::string pattern = (fs::temp_directory_path() / "kestrin-torrent-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  _path = pattern;
}

TempDir::~TempDir() {
  // The error_code form keeps the destructor from throwing; a folder that cannot be removed is
  // left behind.
  std::error_code ec;
  fs::remove_all(_path, ec);
}

std::vector<char> random_bytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<char> bytes(size);
  // Each 32-bit draw fills four bytes, low byte first, and the inner bound cuts the last one
  // short: size 5 takes two draws and uses one byte of the second.
  for (size_t i = 0; i < size; i += 4) {
    const uint32_t v = gen();
    for (size_t k = 0; k < 4 && i + k < size; ++k) bytes[i + k] = static_cast<char>(v >> (8 * k));
  }
  return bytes;
}

void write_file(const fs::path& path, const std::vector<char>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<char> read_file(const fs::path& path) {
  // A file that cannot be opened reads as empty, so a comparison with expected bytes fails instead
  // of throwing.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256_hex(const std::vector<char>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

namespace {

std::string hex_of(const lt::sha1_hash& hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 20; ++i) {
    const auto b = static_cast<unsigned char>(hash[i]);
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

lt::settings_pack loopback_settings() {
  lt::settings_pack pack;
  // Port 0 lets the system pick a free port, so several seeders can run side by side;
  // Seeder::port() reports the one chosen.
  pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
  pack.set_bool(lt::settings_pack::enable_dht, false);
  pack.set_bool(lt::settings_pack::enable_lsd, false);
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
  pack.set_int(lt::settings_pack::alert_mask, 0);
  // The service speaks TCP only; a seed trying uTP first would only wait for a refusal.
  pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
  pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
  return pack;
}

}  // namespace

SeededTorrent make_torrent(const fs::path& root, const std::string& name, const std::vector<FileSpec>& files,
                           uint32_t seed, int piece_size, const std::vector<std::string>& trackers) {
  SeededTorrent made;
  made.name = name;
  uint32_t n = 0;
  for (const auto& file : files) {
    // Each file gets its own seed, so two files of one torrent do not hold the same stream: seed
    // 61 gives 483059 for the first and 483060 for the second. The unsigned sum wraps on overflow.
    made.contents.push_back(random_bytes(file.size, seed * 7919u + n++));
    write_file(root / name / file.path, made.contents.back());
  }
  lt::file_storage storage;
  lt::add_files(storage, (root / name).string());
  lt::create_torrent creator(storage, piece_size, lt::create_torrent::v1_only);
  for (const auto& url : trackers) creator.add_tracker(url);
  // Reads the files back to hash them, so they must be written by now. It takes root, not
  // root/name, because the stored paths already begin with the torrent's name.
  lt::set_piece_hashes(creator, root.string());
  std::vector<char> buf;
  lt::bencode(std::back_inserter(buf), creator.generate());
  made.torrent_bytes.assign(buf.begin(), buf.end());
  const lt::torrent_info info(buf, lt::from_span);
  made.id = hex_of(info.info_hashes().v1);
  // add_files orders files by its own rules: report contents in the torrent's order.
  std::vector<std::vector<char>> ordered;
  for (int i = 0; i < info.num_files(); ++i) {
    const std::string path = info.files().file_path(lt::file_index_t(i));
    made.paths.push_back(path);
    for (size_t k = 0; k < files.size(); ++k) {
      // Torrent paths carry the name in front, as in "kept/take.bin"; a lone file may also appear
      // under the name alone.
      if (path == name + "/" + files[k].path || (files.size() == 1 && path == name)) {
        ordered.push_back(made.contents[k]);
      }
    }
  }
  made.contents = std::move(ordered);
  return made;
}

Seeder::Seeder() : _session(std::make_unique<lt::session>(lt::session_params(loopback_settings()))) {}

// Members are destroyed in reverse order of declaration, so the session ends before its data
// folder is deleted.
Seeder::~Seeder() = default;

SeededTorrent Seeder::seed(const std::string& name, const std::vector<FileSpec>& files, uint32_t seed,
                           int piece_size) {
  SeededTorrent made = make_torrent(_dir.path(), name, files, seed, piece_size);
  made.handle = seed_existing(made.torrent_bytes, _dir.path());
  return made;
}

lt::torrent_handle Seeder::seed_existing(const std::vector<uint8_t>& torrent_bytes,
                                         const fs::path& data_root) {
  lt::add_torrent_params params;
  params.ti = std::make_shared<lt::torrent_info>(
      lt::span<const char>(reinterpret_cast<const char*>(torrent_bytes.data()),
                           static_cast<std::ptrdiff_t>(torrent_bytes.size())),
      lt::from_span);
  params.save_path = data_root.string();
  // seed_mode takes the data as complete and skips the first full check, so the files under
  // data_root must already match the torrent.
  params.flags = lt::torrent_flags::seed_mode;
  return _session->add_torrent(std::move(params));
}

void Seeder::connect_to(const SeededTorrent& torrent, uint16_t port) {
  torrent.handle.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), port));
}

uint16_t Seeder::port() const { return _session->listen_port(); }

// The x.pe part names this seeder as a peer, so a downloader needs no tracker or DHT. The name
// goes in unescaped and must hold only characters a link allows.
std::string Seeder::magnet(const SeededTorrent& torrent) const {
  return "magnet:?xt=urn:btih:" + torrent.id + "&dn=" + torrent.name +
         "&x.pe=127.0.0.1:" + std::to_string(port());
}

Collector::~Collector() {
  if (_on_destroy) _on_destroy();
}

bool Collector::add(const torrent::TorrentUpdate& update) {
  std::lock_guard lock(_mutex);
  // The limit counts kept updates: refuse_after(2) keeps two and refuses the third, and 0 refuses
  // from the start.
  if (_closed || _items.size() >= _refuse_after) return false;
  _items.push_back(update);
  _cv.notify_all();
  return true;
}

std::optional<torrent::TorrentUpdate> Collector::wait_for(const Predicate& pred,
                                                          std::chrono::milliseconds timeout, bool past) {
  std::unique_lock lock(_mutex);
  // With `past` false the scan starts after what is already kept. `from` survives between
  // wake-ups, so each update is tested once. pred runs with the mutex held and must not call back
  // into this Collector.
  size_t from = past ? 0 : _items.size();
  std::optional<torrent::TorrentUpdate> found;
  _cv.wait_for(lock, timeout, [&] {
    for (; from < _items.size(); ++from) {
      if (pred(_items[from])) {
        found = _items[from];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<torrent::TorrentUpdate> Collector::items() {
  std::lock_guard lock(_mutex);
  return _items;
}

void Collector::close() {
  std::lock_guard lock(_mutex);
  _closed = true;
}

void Collector::refuse_after(size_t count) {
  std::lock_guard lock(_mutex);
  _refuse_after = count;
}

std::optional<torrent::TorrentUpdate> listed(const std::string& id) {
  for (auto& update : torrent::torrent_list_snapshot()) {
    if (update.id == id) return update;
  }
  return std::nullopt;
}

std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code ec;
  // If root cannot be opened, the iterator equals the end one and the list is empty.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) found.push_back(fs::relative(it->path(), root).generic_string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace swarm
