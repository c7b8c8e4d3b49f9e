#pragma once

#include "kit/kit_icons.h"
#include "kit/kit_palettes.h"
#include "settings/screen/settings_screen_choices.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QVariantAnimation;

namespace kestrin {

// An on/off switch: a rounded track with a knob, indigo while on.
class SettingsToggle : public QAbstractButton {
 public:
  explicit SettingsToggle(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {40, 22}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A section's icon, its title in capitals on one line and a thin rule to the right edge.
class SettingsSectionHeader : public QWidget {
 public:
  SettingsSectionHeader(KitIcon icon, const QString& title, QWidget* parent = nullptr);
  void setTitle(const QString& title);
  QString shownTitle() const { return _title.toUpper(); }
  QSize sizeHint() const override { return {320, 30}; }
  QSize minimumSizeHint() const override { return {80, 30}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KitIcon _icon;
  QString _title;
};

// An icon, a title over a muted subtitle, an optional button and a switch at the right.
class SettingsSwitchRow : public QWidget {
 public:
  SettingsSwitchRow(const QString& name, KitIcon icon, QWidget* trailing = nullptr,
                    QWidget* parent = nullptr);
  void setTexts(const QString& title, const QString& subtitle);
  void setValue(bool on);
  void setOnChanged(std::function<void(bool)> onChanged) { _onChanged = std::move(onChanged); }
  SettingsToggle* toggle() const { return _toggle; }
  QLabel* titleLabel() const { return _title; }

 private:
  SettingsToggle* _toggle;
  QLabel* _title;
  QLabel* _subtitle;
  std::function<void(bool)> _onChanged;
};

// The four tabs of the screen with a block that slides under the selected one.
class SettingsSubtabBar : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsSubtabBar(QWidget* parent = nullptr);
  void setLabels(const QStringList& labels);
  void setSelected(int position);
  int selected() const { return _selected; }
  // Where the block is drawn now, in bar coordinates.
  QRectF highlightRect() const;
  bool animating() const;
  void finishAnimation();
  QSize sizeHint() const override { return {600, static_cast<int>(kSubtabBarHeight)}; }
  QSize minimumSizeHint() const override { return {200, static_cast<int>(kSubtabBarHeight)}; }

 signals:
  void tabChosen(int position);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QStringList _labels;
  int _selected = 0;
  qreal _position = 0;  // the block's place in tabs, animated
  std::optional<int> _hovered;
  QVariantAnimation* _slide;
};

// A drop-down list drawn by the kit: a rounded field, its current label and a chevron.
class SettingsDropdown : public QComboBox {
 public:
  explicit SettingsDropdown(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A square button with a plus or minus drawn in the kit's lines.
class SettingsStepButton : public QAbstractButton {
 public:
  enum class Sign { minus, plus };
  explicit SettingsStepButton(Sign sign, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {34, 34}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Sign _sign;
};

// A button that shows a small spinner instead of its label while busy.
class SettingsBusyButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  void setBusy(bool busy);
  bool busy() const { return _busy; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool _busy = false;
};

// Lays its two children side by side from minWideWidth on, one above the other below it.
class SettingsResponsivePair : public QWidget {
 public:
  SettingsResponsivePair(QWidget* first, QWidget* second, int minWideWidth, int spacing,
                         QWidget* parent = nullptr);
  bool sideBySide() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QBoxLayout* _layout;
  int _minWideWidth;
};

// A plain-text label in the kit's font whose colour follows the theme.
class SettingsLabel : public QLabel {
 public:
  enum class Ink { text, muted, accent, danger };
  SettingsLabel(const QString& text, qreal pixelSize, int weight, Ink ink = Ink::text,
                QWidget* parent = nullptr);
  void setInk(Ink ink);
  Ink ink() const { return _ink; }

 private:
  void applyInk();
  Ink _ink;
};

// The small upper-case caption the screen puts above a list or a field.
SettingsLabel* settingsCaption(const QString& text, const QString& name = {});

}  // namespace kestrin
