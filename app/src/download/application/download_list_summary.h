#pragma once

#include "download/domain/download_item.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrin {

// What the shell's feeds (speed history, Dock, menu bar, badge, queue-end check) read from a
// download list: the number of items per status and the running downloads themselves.
//
// A list of a hundred thousand queued links changes many times a second while they are listed,
// and each feed going over all of it held the window; a summary is instead carried from one list
// to the next over the items that differ between them.
class DownloadListSummary {
 public:
  DownloadListSummary() = default;

  // Goes over every item.
  static DownloadListSummary of(const std::vector<DownloadItem>& items);
  // The summary of `next`, given that this one is the summary of `previous`: only the items
  // between the records the two lists share at their start and at their end are gone over, so
  // a group added in front or one item replaced costs as much as the items that changed.
  DownloadListSummary followedBy(const std::vector<DownloadItem>& previous,
                                 const std::vector<DownloadItem>& next) const;

  std::size_t itemCount() const { return _itemCount; }
  std::int64_t count(DownloadStatus status) const { return _counts[static_cast<std::size_t>(status)]; }
  // How many items the summary was last carried over (all of them for `of`).
  std::size_t itemsGoneOver() const { return _itemsGoneOver; }

  // The items with the status downloading, in no particular order.
  const std::vector<DownloadItem>& downloading() const { return _downloading; }
  // Sum of the current speeds of the downloading items, and of those of at least 1 byte/s.
  std::int64_t downloadingSpeed() const { return _downloadingSpeed; }
  std::int64_t downloadingPositiveSpeed() const { return _downloadingPositiveSpeed; }
  // Over the downloading items of known size: their total sizes, and their received sizes,
  // each clamped to 0..its total.
  std::int64_t downloadingKnownTotal() const { return _downloadingKnownTotal; }
  std::int64_t downloadingKnownReceived() const { return _downloadingKnownReceived; }

  friend bool operator==(const DownloadListSummary&, const DownloadListSummary&);

 private:
  void add(const DownloadItem& item, int sign);

  std::size_t _itemCount = 0;
  std::size_t _itemsGoneOver = 0;
  std::array<std::int64_t, static_cast<std::size_t>(DownloadStatus::cancelled) + 1> _counts{};
  std::vector<DownloadItem> _downloading;
  std::int64_t _downloadingSpeed = 0;
  std::int64_t _downloadingPositiveSpeed = 0;
  std::int64_t _downloadingKnownTotal = 0;
  std::int64_t _downloadingKnownReceived = 0;
};

}  // namespace kestrin
