#pragma once

// One torrent as the app lists it, and the small value types the torrent page filters and
// sorts by. The engine is the only source of truth; these are snapshots of what it reported.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

namespace kestrin::torrent {

// The order matters: engine states are mapped by index.
enum class TorrentState { checking, downloading, seeding, paused, error, completed };

// Downloading, seeding or checking: the torrents that pause is offered for.
bool isActiveState(TorrentState state);

struct TorrentFile {
  int64_t index = 0;  // the engine's file index, used for file selection
  QString path;       // path inside the torrent
  int64_t length = 0;
  int64_t downloadedBytes = 0;
  bool selected = false;
  friend bool operator==(const TorrentFile&, const TorrentFile&) = default;
};

// The files of one torrent, read-only and shared by every snapshot that lists the same files: each
// engine update copies the torrent's item, and a torrent of a hundred thousand files must not
// copy its list with it. A changed list is built whole and replaces the old one.
class TorrentFileList {
 public:
  using const_iterator = std::vector<TorrentFile>::const_iterator;

  TorrentFileList() = default;
  TorrentFileList(std::vector<TorrentFile> files);  // NOLINT: a list is its files
  TorrentFileList(std::initializer_list<TorrentFile> files)
      : TorrentFileList(std::vector<TorrentFile>(files)) {}

  const std::vector<TorrentFile>& all() const;
  std::size_t size() const { return all().size(); }
  bool empty() const { return all().empty(); }
  const_iterator begin() const { return all().begin(); }
  const_iterator end() const { return all().end(); }
  const TorrentFile& operator[](std::size_t position) const { return all()[position]; }
  const TorrentFile& front() const { return all().front(); }
  const TorrentFile& back() const { return all().back(); }

  // The very same list: equal without a look at a single file.
  bool sharesWith(const TorrentFileList& other) const { return _files == other._files; }

  friend bool operator==(const TorrentFileList& a, const TorrentFileList& b) {
    return a.sharesWith(b) || a.all() == b.all();
  }

 private:
  std::shared_ptr<const std::vector<TorrentFile>> _files;  // null while there are none
};

struct TorrentItem {
  QString id;
  QString name;
  QString infoHash;
  TorrentState state = TorrentState::checking;
  int64_t totalBytes = 0;
  int64_t downloadedBytes = 0;
  int64_t downloadRate = 0;
  int64_t uploadRate = 0;
  int64_t seeds = 0;
  int64_t peers = 0;
  double ratio = 0.0;
  int64_t eta = 0;
  TorrentFileList files;  // empty until a magnet's metadata is known
  std::optional<QString> errorMessage;

  // Downloaded over total, clamped to 0..1; 0 while the total is unknown.
  double progress() const;

  // The row shown between an add and the engine's first report of that torrent.
  static TorrentItem placeholder(const QString& id, const QString& name);

  friend bool operator==(const TorrentItem&, const TorrentItem&) = default;
};

struct TorrentUpdateDto {
  TorrentItem item;
};

enum class TorrentFilter { all, downloading, seeding, paused, completed };
inline constexpr TorrentFilter kTorrentFilters[] = {TorrentFilter::all, TorrentFilter::downloading,
                                                    TorrentFilter::seeding, TorrentFilter::paused,
                                                    TorrentFilter::completed};

enum class TorrentSortKey { name, size, progress, downSpeed, upSpeed, seeds, peers, status };

struct TorrentSort {
  TorrentSortKey key = TorrentSortKey::name;
  bool ascending = true;
  friend bool operator==(const TorrentSort&, const TorrentSort&) = default;
};

struct TorrentAggregate {
  int64_t count = 0;
  int64_t activeCount = 0;
  int64_t totalDownloadRate = 0;
  int64_t totalUploadRate = 0;
  friend bool operator==(const TorrentAggregate&, const TorrentAggregate&) = default;
};

}  // namespace kestrin::torrent
