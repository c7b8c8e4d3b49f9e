#include "app/shell/app_destinations.h"

namespace kestrin {

std::vector<AppDestination> appDestinations(const AppL10n& l10n) {
  const auto destination = [](int index, KitIcon icon, QString label) {
    return AppDestination{QString::fromLatin1(kAppDestinationIds[index]), icon, icon, std::move(label)};
  };
  return {
      destination(kDownloadsDestination, KitIcon::downloads, l10n.downloads()),
      destination(kVideoDestination, KitIcon::video, l10n.videoTab()),
      // The product keeps the word untranslated in every language.
      destination(kTorrentDestination, KitIcon::torrent, QStringLiteral("Torrent")),
      destination(kLinkGrabberDestination, KitIcon::linkGrabber, l10n.linkGrabber()),
      destination(kSettingsDestination, KitIcon::settings, l10n.settings()),
  };
}

std::optional<int> appDestinationIndex(const QString& id) {
  for (int i = 0; i < kAppDestinationCount; ++i)
    if (id == QLatin1String(kAppDestinationIds[i])) return i;
  return std::nullopt;
}

}  // namespace kestrin
