#pragma once

#include "kit/kit_icons.h"
#include "l10n/app_l10n.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace kestrin {

// One destination of the shell: the page the sidebar switches to.
struct AppDestination {
  QString id;
  KitIcon icon;
  KitIcon selectedIcon;  // the same glyph as icon: selection shows in colour, not in shape
  QString label;

  friend bool operator==(const AppDestination&, const AppDestination&) = default;
};

// Ids by index; the index is what the shell's hand-over value holds.
inline constexpr std::array<const char*, 5> kAppDestinationIds{"downloads", "video", "torrent",
                                                               "link-grabber", "settings"};
inline constexpr int kAppDestinationCount = static_cast<int>(kAppDestinationIds.size());
// Slots of the visited-pages record; more than there are destinations, so that an index written
// by a newer screen is remembered even before its page exists here.
inline constexpr int kVisitedDestinationSlots = 7;

inline constexpr int kDownloadsDestination = 0;
inline constexpr int kVideoDestination = 1;
inline constexpr int kTorrentDestination = 2;
inline constexpr int kLinkGrabberDestination = 3;
inline constexpr int kSettingsDestination = 4;

// The five destinations in sidebar order, labelled in the language of l10n.
std::vector<AppDestination> appDestinations(const AppL10n& l10n);

// The page behind a destination.
enum class ShellPage { downloads, video, torrent, extensionGuide, browser, fileManager, settings };

// The pages of the shell's destinations, in sidebar order. The desktop set is downloads, video,
// torrent, the extension guide and settings; the other set, for small touch layouts, is
// downloads, the in-app browser, the file manager and settings.
std::vector<ShellPage> pagesForPlatform(bool desktop);

// The destination of each page, labelled in the language of l10n.
std::vector<AppDestination> appDestinationsFor(const std::vector<ShellPage>& pages, const AppL10n& l10n);

// Where a page sits in a page set; none when the set has no such page.
std::optional<int> shellPageIndex(const std::vector<ShellPage>& pages, ShellPage page);

// The index of a destination id; none for an unknown id.
std::optional<int> appDestinationIndex(const QString& id);

}  // namespace kestrin
