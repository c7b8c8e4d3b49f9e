#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

namespace kestrin::host {

// The program's icon as the desktop shows it in its task bar or dock, with room for one short
// badge text ("42%", "1.5M/s") painted over it.
class DockTile {
 public:
  virtual ~DockTile() = default;
  // Shows text as the badge, replacing the one shown before; text is never empty.
  virtual void setBadgeLabel(const QString& text) = 0;
  // Shows the plain icon.
  virtual void clear() = 0;
};

// The icon sizes the badged icon is painted at; task bars pick the nearest one. The set stays
// small: every new badge text sends all of them to the display server.
inline constexpr int kDockTileIconSizes[] = {16, 22, 24, 32, 48, 64, 128};

// The program's own icon: a white down arrow in a circle on the brand indigo.
QIcon kestrinAppIcon();

// base at size x size with label painted as a badge in its upper right corner; an empty label
// gives the plain icon. The badge grows to the left with the text, up to the icon's width.
QImage paintBadgedIcon(const QIcon& base, const QString& label, int size);

// Paints the badge onto the application's window icon, which every window of the program
// shows, the main window included.
class WindowIconDockTile final : public DockTile {
 public:
  // base: the icon to badge; none: the application's window icon at construction, or
  // kestrinAppIcon() when it has none. The plain icon is shown at once.
  explicit WindowIconDockTile(QIcon base = {});

  void setBadgeLabel(const QString& text) override;
  void clear() override;

  const QString& badgeLabel() const { return _badgeLabel; }
  QIcon icon() const { return _icon; }

 private:
  void show(const QString& label);

  QIcon _base;
  QIcon _icon;
  QString _badgeLabel;
};

}  // namespace kestrin::host
