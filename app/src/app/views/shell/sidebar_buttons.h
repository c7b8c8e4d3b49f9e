#pragma once

#include "app/shell/app_destinations.h"
#include "kit/kit_icons.h"

#include <QAbstractButton>
#include <QString>

#include <optional>

namespace kestrin {

// A row of the full sidebar: glyph, label and an optional count pill.
class SidebarDestinationButton : public QAbstractButton {
 public:
  explicit SidebarDestinationButton(AppDestination destination, QWidget* parent = nullptr);

  void setDestination(AppDestination destination);
  const AppDestination& destination() const { return _destination; }
  void setSelected(bool selected);
  bool selected() const { return _selected; }
  void setBadge(std::optional<int> badge);
  const std::optional<int>& badge() const { return _badge; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  AppDestination _destination;
  bool _selected = false;
  std::optional<int> _badge;
};

// A square of the compact sidebar: a glyph with its label as tooltip, and an optional count
// riding on its top-right corner.
class RailIconButton : public QAbstractButton {
 public:
  RailIconButton(KitIcon icon, const QString& label, QWidget* parent = nullptr);

  void setIcon(KitIcon icon);
  KitIcon icon() const { return _icon; }
  void setLabel(const QString& label);
  QString label() const { return toolTip(); }
  void setSelected(bool selected);
  bool selected() const { return _selected; }
  void setBadge(std::optional<int> badge);
  const std::optional<int>& badge() const { return _badge; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  KitIcon _icon;
  bool _selected = false;
  std::optional<int> _badge;
};

// The full sidebar's small square that switches to the compact form.
class SidebarLayoutToggle : public QAbstractButton {
 public:
  explicit SidebarLayoutToggle(const QString& label, QWidget* parent = nullptr);

  void setLabel(const QString& label);
  QString label() const { return toolTip(); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
};

}  // namespace kestrin
