/*
 * Carries out what the user starts on the settings screen and reports the outcome through the
 * notify callback. Folder and limit changes go through the settings controller first; the torrent
 * engine then gets what the record holds, not the raw choice. Failures end in these methods, as a
 * notice or silently, and are not passed on to the caller.
 */
#include "settings/screen/settings_screen_actions.h"

#include "settings/screen/proxy_connection_test.h"
#include "settings/screen/settings_screen_choices.h"

namespace kestrin {

SettingsScreenActions::SettingsScreenActions(Deps deps, QObject* parent)
    : QObject(parent), _d(std::move(deps)) {}

void SettingsScreenActions::chooseDownloadFolder() {
  const auto failed = [this] { _d.notify(_d.l10n().downloadFolderUnavailable(), KestrinNoticeType::error); };
  QFuture<std::optional<QString>> picked;
  try {
    // The picker can fail by throwing here or through its future; both ways lead to the same
    // notice.
    picked = _d.folderPicker.pickFolder(_d.settings.state().defaultDownloadDirectory());
  } catch (...) {
    failed();
    return;
  }
  picked
      .then(this,
            [this, failed](const std::optional<QString>& folder) {
              // No folder means the choice was cancelled, so neither a change nor a notice
              // follows.
              if (!folder) return;
              try {
                _d.settings.setDownloadDirectory(*folder);
              } catch (...) {
                failed();
              }
            })
      .onFailed(this, failed);
}

// For example, 512 KB/s is stored as 524288 bytes per second.
void SettingsScreenActions::selectTorrentDownLimitKb(qint64 kb) {
  try {
    _d.settings.setTorrentDownLimitBps(torrentLimitBytesFor(kb));
  } catch (...) {
    // The record already holds the new limit; the engine gets it all the same.
  }
  applyTorrentLimits();
}

void SettingsScreenActions::selectTorrentUpLimitKb(qint64 kb) {
  try {
    _d.settings.setTorrentUpLimitBps(torrentLimitBytesFor(kb));
  } catch (...) {
  }
  applyTorrentLimits();
}

void SettingsScreenActions::applyTorrentLimits() {
  // Both limits are read back from the record, so changing one sends the other unchanged, and the
  // setter's lower bound of 0 applies here too.
  const AppSettings& s = _d.settings.state();
  try {
    // An engine that refuses the limits keeps its own; they are stored for its next start.
    _d.torrentLimits.setRateLimits(s.torrentDownLimitBps(), s.torrentUpLimitBps()).onFailed(this, [] {});
  } catch (...) {
  }
}

void SettingsScreenActions::testProxy() {
  const AppSettings& s = _d.settings.state();
  const auto proxy = parseProxyUrl(s.proxyUrl());
  if (!proxy) return;
  // Tests may overlap, so they are counted and the signal marks only the first start and the last
  // end: two overlapping tests count 1, 2, 1, 0 and emit true once and false once.
  if (++_proxyTests == 1) emit proxyTestRunningChanged(true);
  runProxyConnectionTest(*proxy, s.proxyCheckHost(), _d.proxyClients, this, [this](bool ok) {
    if (--_proxyTests == 0) emit proxyTestRunningChanged(false);
    const AppL10n l10n = _d.l10n();
    if (ok) {
      _d.notify(l10n.proxyTestOk(), KestrinNoticeType::success);
    } else {
      _d.notify(l10n.proxyTestFailed(), KestrinNoticeType::error);
    }
  });
}

void SettingsScreenActions::checkForUpdates() {
  if (!_d.updates.configured()) {
    _d.notify(_d.l10n().updateNotConfigured(), KestrinNoticeType::info);
    return;
  }
  _d.updates.checkForUpdates().then(this, [this] {
    // The future carries no result; the outcome is read from the state. A status other than
    // upToDate or error gives no notice here.
    const AppUpdateState& state = _d.updates.state();
    const AppL10n l10n = _d.l10n();
    if (state.status == AppUpdateStatus::upToDate) {
      _d.notify(l10n.updateUpToDate(), KestrinNoticeType::info);
    } else if (state.status == AppUpdateStatus::error) {
      const QString message = state.errorMessage.value_or(QString());
      _d.notify(message.trimmed().isEmpty() ? l10n.updateFailed() : message, KestrinNoticeType::error);
    }
  });
}

void SettingsScreenActions::copyLogs() {
  const auto& entries = _d.diagnosticLog.state();
  // An empty log leaves the present clipboard content alone and shows no notice.
  if (entries.empty()) return;
  if (_d.setClipboardText) _d.setClipboardText(logCopyText(entries));
  _d.notify(_d.l10n().logsCopiedToClipboard(), KestrinNoticeType::info);
}

void SettingsScreenActions::answerClearLogs(bool confirmed) {
  if (!confirmed) return;
  try {
    _d.diagnosticLog.clear();
  } catch (...) {
    // The list is already empty on screen; the stored copy goes with the next successful write.
  }
}

}  // namespace kestrin
