#pragma once

#include "core/state_notifier.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QObject;

namespace kestrin {

// One small observable value that the shell and the screens hand work over with.
template <typename T>
class ShellValue : public StateNotifier<T> {
 public:
  using Change = std::function<void(const T& previous, const T& next)>;

  explicit ShellValue(T initial) : StateNotifier<T>(std::move(initial)) {}

  // Replaces the value; writing the value it already has tells nobody.
  void set(T next) {
    if constexpr (std::equality_comparable<T>) {
      if (next == this->state()) return;
    }
    this->setState(std::move(next));
  }

  // Like listen, with the value before the change as well.
  [[nodiscard]] Subscription listenChanges(Change onChange) {
    auto previous = std::make_shared<T>(this->state());
    return this->listen([previous, onChange = std::move(onChange)](const T& next) {
      const T before = std::exchange(*previous, next);
      onChange(before, next);
    });
  }

  // Takes a waiting hand-over and leaves none behind, so that each is taken once.
  T take() requires requires(T v) {
    v.reset();
    static_cast<bool>(v);
  }
  {
    T taken = this->state();
    if (taken) this->setState(T{});
    return taken;
  }
};

// Link texts handed to the incoming-link listener. Delivery is asynchronous, on the event loop,
// to the listeners subscribed when the text was added: a text added while nobody listens is lost.
class IncomingLinkInbox {
 public:
  using Listener = std::function<void(const QString& link)>;

  IncomingLinkInbox();
  ~IncomingLinkInbox();
  IncomingLinkInbox(const IncomingLinkInbox&) = delete;
  IncomingLinkInbox& operator=(const IncomingLinkInbox&) = delete;

  // False once the inbox is closed; the text is then dropped.
  bool add(const QString& link);
  [[nodiscard]] Subscription subscribe(Listener listener);
  bool hasListener() const;

  // Ends the stream: nothing added before is delivered any more, nothing after is accepted.
  void close();
  bool isClosed() const;

 private:
  struct Core;
  std::shared_ptr<Core> _core;
  std::unique_ptr<QObject> _deliveries;
};

// The destinations of the shell, by their index.
enum class ShellDestination { downloads = 0, video = 1, torrent = 2, linkGrabber = 3, settings = 4 };

using BrowserBackHandler = std::function<QFuture<bool>()>;

using AppShellIndexProvider = ShellValue<int>;
using MenuBarAddLinkRequestProvider = ShellValue<int>;
using PendingDropBatchProvider = ShellValue<std::optional<QStringList>>;
using PendingTorrentFilesProvider = ShellValue<std::optional<std::vector<QByteArray>>>;
using BrowserBackHandlerProvider = ShellValue<BrowserBackHandler>;  // an empty function: none
using VideoScreenIncomingUrlProvider = ShellValue<std::optional<QString>>;
using IncomingLinkInboxProvider = IncomingLinkInbox;
using TorrentIncomingLinkProvider = ShellValue<std::optional<QString>>;

// The start-up read of the download history failed, or found the file damaged and set it aside.
struct HistoryLoadNotice {
  std::optional<QString> setAsidePath;  // none: the history could not be read at all

  friend bool operator==(const HistoryLoadNotice&, const HistoryLoadNotice&) = default;
};
using HistoryLoadNoticeProvider = ShellValue<std::optional<HistoryLoadNotice>>;

// What the shell, the screens and the link intake hand each other instead of calling each
// other. Lives as long as the app; nothing of it is persisted.
class ShellState {
 public:
  ShellState();
  ~ShellState();
  ShellState(const ShellState&) = delete;
  ShellState& operator=(const ShellState&) = delete;

  // The index of the visible destination (ShellDestination).
  AppShellIndexProvider& appShellIndex() { return _appShellIndex; }
  // A counter: each change asks the downloads screen to open its add-link dialog.
  MenuBarAddLinkRequestProvider& menuBarAddLinkRequest() { return _menuBarAddLinkRequest; }
  void requestAddLink() { _menuBarAddLinkRequest.set(_menuBarAddLinkRequest.state() + 1); }
  // Several dropped web addresses waiting for the batch review.
  PendingDropBatchProvider& pendingDropBatch() { return _pendingDropBatch; }
  // Contents of dropped .torrent files waiting for the torrent controller.
  PendingTorrentFilesProvider& pendingTorrentFiles() { return _pendingTorrentFiles; }
  // The in-app browser's back handler while its page exists.
  BrowserBackHandlerProvider& browserBackHandler() { return _browserBackHandler; }
  // A video-page address waiting for the video screen.
  VideoScreenIncomingUrlProvider& videoScreenIncomingUrl() { return _videoScreenIncomingUrl; }
  // Link texts for the incoming-link listener.
  IncomingLinkInboxProvider& incomingLinkInbox() { return _incomingLinkInbox; }
  // A magnet link or .torrent address handed in from outside, waiting for the torrent page.
  TorrentIncomingLinkProvider& torrentIncomingLink() { return _torrentIncomingLink; }
  // What the window tells about the start-up read of the download history, taken once.
  HistoryLoadNoticeProvider& historyLoadNotice() { return _historyLoadNotice; }

 private:
  AppShellIndexProvider _appShellIndex{static_cast<int>(ShellDestination::downloads)};
  MenuBarAddLinkRequestProvider _menuBarAddLinkRequest{0};
  PendingDropBatchProvider _pendingDropBatch{std::nullopt};
  PendingTorrentFilesProvider _pendingTorrentFiles{std::nullopt};
  BrowserBackHandlerProvider _browserBackHandler{BrowserBackHandler{}};
  VideoScreenIncomingUrlProvider _videoScreenIncomingUrl{std::nullopt};
  IncomingLinkInboxProvider _incomingLinkInbox;
  TorrentIncomingLinkProvider _torrentIncomingLink{std::nullopt};
  HistoryLoadNoticeProvider _historyLoadNotice{std::nullopt};
};

}  // namespace kestrin
