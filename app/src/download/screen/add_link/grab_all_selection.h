#pragma once

#include "download/application/download_controller.h"
#include "l10n/app_l10n.h"

#include <QSet>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace kestrin {

// The kinds of a grabbed link, in the order the sheet lists them. The selection below works on
// any link record with url and kind (an enumeration in this order), so the page scanner's
// GrabbedLink plugs in as it is; these two are a minimal record of the same shape that keeps
// the selection free of the scanner.
enum class GrabAllKind { video, audio, image, archive, document, other };
inline constexpr int kGrabKindCount = 6;

struct GrabAllLink {
  QString url;
  GrabAllKind kind = GrabAllKind::other;
  std::optional<QString> suggestedName;
  std::optional<QString> poster;
  friend bool operator==(const GrabAllLink&, const GrabAllLink&) = default;
};

// The label of a kind by its position in the kind order.
QString grabKindLabel(const AppL10n& l10n, int kindPosition);
// What a row shows: the suggested name, else the URL; under it the host, empty when the URL
// does not parse.
QString grabLinkTitle(const std::optional<QString>& suggestedName, const QString& url);
QString grabLinkHost(const QString& url);

// One chip of the kind row; kindPosition is none for the chip of all kinds.
struct GrabKindChip {
  std::optional<int> kindPosition;
  QString label;  // "All (12)", "Video (3)"
  bool selected = false;
  friend bool operator==(const GrabKindChip&, const GrabKindChip&) = default;
};

template <typename Link>
struct GrabAllResultOf {
  std::vector<Link> links;  // selected, in the order given
  DownloadStartMode startMode = DownloadStartMode::downloadNow;
  friend bool operator==(const GrabAllResultOf&, const GrabAllResultOf&) = default;
};

// The grab-all sheet without its view. Selection goes by URL: links that share one are ticked
// together and counted once. The filter only decides what is shown and what select all and
// select none act on; it never changes the selection.
template <typename Link>
class GrabAllSelection {
 public:
  using Kind = decltype(Link::kind);

  explicit GrabAllSelection(std::vector<Link> links) : _links(std::move(links)) {
    // Pictures and other files are rarely what a page is grabbed for; they start unticked.
    for (const Link& link : _links) {
      const int position = positionOf(link.kind);
      if (position != kImagePosition && position != kOtherPosition) _selected.insert(link.url);
    }
  }

  const std::vector<Link>& links() const { return _links; }
  const std::optional<Kind>& filter() const { return _filter; }
  bool isSelected(const QString& url) const { return _selected.contains(url); }
  qsizetype selectedCount() const { return _selected.size(); }
  // Both action buttons are disabled while nothing is selected.
  bool canAct() const { return !_selected.isEmpty(); }

  bool shows(const Link& link) const { return !_filter || link.kind == *_filter; }
  std::vector<Link> visible() const {
    if (!_filter) return _links;
    std::vector<Link> shown;
    std::copy_if(_links.begin(), _links.end(), std::back_inserter(shown),
                 [&](const Link& link) { return shows(link); });
    return shown;
  }
  qsizetype visibleCount() const {
    return _filter
               ? std::count_if(_links.begin(), _links.end(), [&](const Link& link) { return shows(link); })
               : static_cast<qsizetype>(_links.size());
  }

  // "7/12"
  QString counterText() const {
    return QString::number(selectedCount()) + QLatin1Char('/') + QString::number(_links.size());
  }
  QString downloadButtonLabel(const AppL10n& l10n) const {
    return l10n.grabAllDownloadSelected(selectedCount());
  }

  // The chip of all kinds, then one chip per kind present, in kind order.
  std::vector<GrabKindChip> chips(const AppL10n& l10n) const {
    std::vector<qsizetype> counts(kGrabKindCount, 0);
    for (const Link& link : _links) ++counts[static_cast<size_t>(positionOf(link.kind))];
    std::vector<GrabKindChip> result;
    result.push_back({std::nullopt, chipLabel(l10n.grabAllAll(), static_cast<qsizetype>(_links.size())),
                      !_filter.has_value()});
    for (int position = 0; position < kGrabKindCount; ++position) {
      const qsizetype count = counts[static_cast<size_t>(position)];
      if (count == 0) continue;
      const bool selected = _filter && positionOf(*_filter) == position;
      result.push_back({position, chipLabel(grabKindLabel(l10n, position), count), selected});
    }
    return result;
  }

  GrabAllSelection withFilter(std::optional<Kind> kind) const {
    GrabAllSelection next = *this;
    next._filter = kind;
    return next;
  }
  GrabAllSelection withSelected(const QString& url, bool selected) const {
    GrabAllSelection next = *this;
    if (selected) {
      next._selected.insert(url);
    } else {
      next._selected.remove(url);
    }
    return next;
  }
  // A row click flips its URL.
  GrabAllSelection toggled(const QString& url) const { return withSelected(url, !isSelected(url)); }
  GrabAllSelection withAllVisible(bool selected) const {
    GrabAllSelection next = *this;
    for (const Link& link : visible()) {
      if (selected) {
        next._selected.insert(link.url);
      } else {
        next._selected.remove(link.url);
      }
    }
    return next;
  }

  // The selected links of every kind, whatever the filter shows, in the order given.
  GrabAllResultOf<Link> result(DownloadStartMode startMode) const {
    GrabAllResultOf<Link> chosen{{}, startMode};
    std::copy_if(_links.begin(), _links.end(), std::back_inserter(chosen.links),
                 [&](const Link& link) { return _selected.contains(link.url); });
    return chosen;
  }

 private:
  static constexpr int kImagePosition = static_cast<int>(GrabAllKind::image);
  static constexpr int kOtherPosition = static_cast<int>(GrabAllKind::other);

  // A kind the sheet does not know is listed with the other files.
  static int positionOf(Kind kind) {
    const int position = static_cast<int>(kind);
    return position >= 0 && position < kGrabKindCount ? position : kOtherPosition;
  }

  static QString chipLabel(const QString& label, qsizetype count) {
    return label + QStringLiteral(" (") + QString::number(count) + QLatin1Char(')');
  }

  std::vector<Link> _links;
  QSet<QString> _selected;
  std::optional<Kind> _filter;
};

}  // namespace kestrin
