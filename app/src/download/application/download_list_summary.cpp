/*
 * Keeps totals over a download list by adding and subtracting single items. A full count adds each
 * item to an empty summary; a carried one starts as a copy, takes out the changed stretch of the
 * old list and puts in that of the new. Both go through add, whose subtraction mirrors its
 * addition, so the totals hold only if the old list passed in is the one this summary describes.
 */
#include "download/application/download_list_summary.h"

#include <algorithm>

namespace kestrin {

DownloadListSummary DownloadListSummary::of(const std::vector<DownloadItem>& items) {
  DownloadListSummary summary;
  for (const DownloadItem& item : items) summary.add(item, 1);
  summary._itemCount = items.size();
  summary._itemsGoneOver = items.size();
  return summary;
}

DownloadListSummary DownloadListSummary::followedBy(const std::vector<DownloadItem>& previous,
                                                    const std::vector<DownloadItem>& next) const {
  // Comparing records by identity reads only the lists themselves, not the items behind them;
  // that is what keeps a long list cheap.
  const std::size_t shorter = std::min(previous.size(), next.size());
  // With A B C before and X A B C after, lead is 0 and tail is 3: only X is added, and the items
  // gone over are 3 + 4 - 2 * 3 = 1.
  std::size_t lead = 0;
  while (lead < shorter && next[lead].isSameRecord(previous[lead])) ++lead;
  std::size_t tail = 0;
  // The tail stops where the lead ended, so no record is counted as shared twice when a list
  // repeats one.
  while (tail < shorter - lead &&
         next[next.size() - 1 - tail].isSameRecord(previous[previous.size() - 1 - tail]))
    ++tail;
  DownloadListSummary summary = *this;
  for (std::size_t i = lead; i < previous.size() - tail; ++i) summary.add(previous[i], -1);
  for (std::size_t i = lead; i < next.size() - tail; ++i) summary.add(next[i], 1);
  summary._itemCount = next.size();
  summary._itemsGoneOver = previous.size() + next.size() - 2 * (lead + tail);
  return summary;
}

void DownloadListSummary::add(const DownloadItem& item, int sign) {
  const DownloadStatus status = item.status();
  _counts[static_cast<std::size_t>(status)] += sign;
  if (status != DownloadStatus::downloading) return;
  const std::int64_t speed = item.bytesPerSecond();
  _downloadingSpeed += sign * speed;
  if (speed >= 1) _downloadingPositiveSpeed += sign * speed;
  // The test also keeps the clamp's upper bound above its lower one.
  if (item.totalBytes() > 0) {
    _downloadingKnownTotal += sign * item.totalBytes();
    _downloadingKnownReceived += sign * std::clamp<std::int64_t>(item.receivedBytes(), 0, item.totalBytes());
  }
  if (sign > 0) {
    _downloading.push_back(item);
    return;
  }
  const auto at = std::find_if(_downloading.begin(), _downloading.end(),
                               [&item](const DownloadItem& held) { return held.isSameRecord(item); });
  if (at != _downloading.end()) _downloading.erase(at);
}

bool operator==(const DownloadListSummary& a, const DownloadListSummary& b) {
  // Removal and re-adding change the order of the running items, so they are compared without
  // regard to it.
  const auto sameRecords = [](const std::vector<DownloadItem>& x, const std::vector<DownloadItem>& y) {
    return x.size() == y.size() && std::all_of(x.begin(), x.end(), [&y](const DownloadItem& item) {
             return std::any_of(y.begin(), y.end(),
                                [&item](const DownloadItem& other) { return other.isSameRecord(item); });
           });
  };
  // The number of items gone over is left out: a carried summary can equal a freshly counted one.
  return a._itemCount == b._itemCount && a._counts == b._counts &&
         a._downloadingSpeed == b._downloadingSpeed &&
         a._downloadingPositiveSpeed == b._downloadingPositiveSpeed &&
         a._downloadingKnownTotal == b._downloadingKnownTotal &&
         a._downloadingKnownReceived == b._downloadingKnownReceived &&
         sameRecords(a._downloading, b._downloading);
}

}  // namespace kestrin
