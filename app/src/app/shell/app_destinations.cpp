/*
 * Builds the page sets of the shell and the destinations that stand for them, and finds either by
 * position. appDestinations makes the desktop table, from which appDestinationsFor picks entries
 * by page. A page's index is its place in the given set, not its destination constant: settings is
 * at 4 in the desktop set but at 3 in the other.
 */
#include "app/shell/app_destinations.h"

namespace kestrin {

std::vector<AppDestination> appDestinations(const AppL10n& l10n) {
  // The index only picks the id. The entries below must stay in the order of the constants,
  // because appDestinationsFor subscripts the result with them.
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

std::vector<ShellPage> pagesForPlatform(bool desktop) {
  if (desktop) {
    return {ShellPage::downloads, ShellPage::video, ShellPage::torrent, ShellPage::extensionGuide,
            ShellPage::settings};
  }
  return {ShellPage::downloads, ShellPage::browser, ShellPage::fileManager, ShellPage::settings};
}

// Gives one entry per page in the same order, so one index serves both vectors. A page without a
// case would add nothing and shift the entries after it.
std::vector<AppDestination> appDestinationsFor(const std::vector<ShellPage>& pages, const AppL10n& l10n) {
  const std::vector<AppDestination> desktop = appDestinations(l10n);
  std::vector<AppDestination> destinations;
  destinations.reserve(pages.size());
  for (const ShellPage page : pages) {
    switch (page) {
      case ShellPage::downloads:
        destinations.push_back(desktop[kDownloadsDestination]);
        break;
      case ShellPage::video:
        destinations.push_back(desktop[kVideoDestination]);
        break;
      case ShellPage::torrent:
        destinations.push_back(desktop[kTorrentDestination]);
        break;
      case ShellPage::extensionGuide:
        destinations.push_back(desktop[kLinkGrabberDestination]);
        break;
      case ShellPage::browser:
        // This id and "files" are not in kAppDestinationIds, so appDestinationIndex finds none for
        // them.
        destinations.push_back({QStringLiteral("browser"), KitIcon::web, KitIcon::web, l10n.browserTab()});
        break;
      case ShellPage::fileManager:
        destinations.push_back({QStringLiteral("files"), KitIcon::file, KitIcon::file, l10n.filesTab()});
        break;
      case ShellPage::settings:
        destinations.push_back(desktop[kSettingsDestination]);
        break;
    }
  }
  return destinations;
}

std::optional<int> shellPageIndex(const std::vector<ShellPage>& pages, ShellPage page) {
  for (std::size_t i = 0; i < pages.size(); ++i)
    if (pages[i] == page) return static_cast<int>(i);
  return std::nullopt;
}

// The result follows the order of kAppDestinationIds, whatever page set is in use: "link-grabber"
// gives 3.
std::optional<int> appDestinationIndex(const QString& id) {
  for (int i = 0; i < kAppDestinationCount; ++i)
    if (id == QLatin1String(kAppDestinationIds[i])) return i;
  return std::nullopt;
}

}  // namespace kestrin
