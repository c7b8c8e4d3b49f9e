/*
 * Supplies the desktop tests with lists they can replace, ready-made download items, a recording
 * host for the window channel and a short turn of the event loop. Tests put items into a list, let
 * the code under test react, call settle to deliver queued work, and then read what the host
 * recorded.
 */
#pragma once

#include "core/state_notifier.h"
#include "download/domain/download_item.h"
#include "torrent/domain/torrent_item.h"

#include <kestrin/channels/method_channel.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

#include <string>
#include <vector>

namespace kestrin::desktop_testing {

// A download list the test replaces as a whole, as the controller does.
class TestDownloadList final : public StateNotifier<std::vector<DownloadItem>> {
 public:
  TestDownloadList() : StateNotifier({}) {}
  void set(std::vector<DownloadItem> next) { setState(std::move(next)); }
};

// A torrent list the test replaces as a whole, as the torrent controller does.
class TestTorrentList final : public StateNotifier<std::vector<torrent::TorrentItem>> {
 public:
  TestTorrentList() : StateNotifier({}) {}
  void set(std::vector<torrent::TorrentItem> next) { setState(std::move(next)); }
};

// The dates are fixed and the size is 1000 bytes, so two items made with the same arguments do not
// differ by the time of the test.
inline DownloadItem download(const QString& id, DownloadStatus status, qint64 bytesPerSecond = 0) {
  return DownloadItem({.id = id,
                       .url = "https://files.example.test/" + id + ".bin",
                       .finalUrl = "https://files.example.test/" + id + ".bin",
                       .fileName = id + ".bin",
                       .totalBytes = 1000,
                       .status = status,
                       .createdAt = QDateTime(QDate(2026, 1, 10), QTime(8, 0)),
                       .updatedAt = QDateTime(QDate(2026, 1, 10), QTime(8, 0)),
                       .bytesPerSecond = bytesPerSecond});
}

// The host's side of the window-control channel: records each method with its arguments.
class RecordingWindowHost {
 public:
  explicit RecordingWindowHost(channels::Messenger& messenger) {
    // The handler keeps the address of this recorder, so the recorder must stay in place while
    // calls can still arrive.
    channels::MethodChannel(messenger.host(), "pellmoor/window_control")
        .setMethodCallHandler([this](const channels::MethodCall& call, channels::MethodReply reply) {
          calls.push_back(call);
          reply.success();
        });
  }

  QStringList methods() const {
    QStringList names;
    for (const auto& call : calls) names << QString::fromStdString(call.method);
    return names;
  }
  // Searches from the newest call backwards and gives null if the method was not called. The
  // pointer leads into the vector, so another recorded call may invalidate it.
  const channels::MethodCall* last(const std::string& method) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->method == method) return &*it;
    return nullptr;
  }

  std::vector<channels::MethodCall> calls;
};

// Several passes let work posted by one pass run in the next. It does not wait for timers that are
// not yet due.
inline void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace kestrin::desktop_testing
