#pragma once

// Small downloads with hand-made connection parts for the map's tests.
#include "download/domain/download_item.h"

#include <vector>

namespace kestrin::progress_test {

// A part of size bytes from start, of which done arrived.
inline DownloadPartProgress part(qint64 index, qint64 start, qint64 size, qint64 done) {
  return {.index = index, .startByte = start, .endByte = start + size - 1, .downloadedBytes = done};
}

inline DownloadItem itemWith(std::vector<DownloadPartProgress> parts, qint64 connections,
                             DownloadStatus status = DownloadStatus::downloading, QString id = "d1") {
  DownloadItem::Fields f;
  f.id = std::move(id);
  f.url = "https://example.test/file.bin";
  f.finalUrl = f.url;
  f.fileName = "file.bin";
  f.status = status;
  f.connectionCount = connections;
  f.connectionParts = std::move(parts);
  return DownloadItem(f);
}

}  // namespace kestrin::progress_test
