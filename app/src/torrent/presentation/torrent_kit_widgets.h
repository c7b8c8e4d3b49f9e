#pragma once

// Small painted views the torrent rows, tiles, dialogs and search view share. Every text they
// show comes from outside (torrent, file and index names), so all of it is plain text.
#include "core/clock.h"
#include "kit/kit_icons.h"
#include "kit/kit_palettes.h"
#include "torrent/domain/torrent_item.h"

#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;

namespace kestrin::torrent {

// How a label is coloured; the theme's colours are read when painting, so a mode switch needs
// no rebuild.
enum class TextTone { text, muted };

// One line of plain text cut with an ellipsis, or, when wrapping, plain text over several lines.
class KitLabel : public QLabel {
  Q_OBJECT

 public:
  explicit KitLabel(const QString& text = {}, QWidget* parent = nullptr);
  void setTone(TextTone tone);
  void setColor(Argb color);
  // Pixel size and weight of the font.
  void setFontStyle(int pixelSize, bool bold = false);
  // Clicks on the label run this; the pointer turns into the clickable hand.
  void setOnClicked(std::function<void()> onClicked);
  // Draws the label as a chip: its colour at a light tint behind the text, rounded.
  void setChip(bool chip);
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QColor color() const;

  TextTone _tone = TextTone::text;
  std::optional<Argb> _color;
  bool _chip = false;
  std::function<void()> _onClicked;
};

// The state label in the state colour on a lightly tinted, rounded background.
class StatusBadge : public QWidget {
  Q_OBJECT

 public:
  StatusBadge(const QString& label, TorrentState state, QWidget* parent = nullptr);
  void setState(const QString& label, TorrentState state);
  QString label() const { return _label; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _label;
  TorrentState _state;
};

// The bar's rounded track and its fill, for rows that paint their own.
void paintThinTrack(QPainter& painter, const QRectF& track, const QRectF& fill, Argb color);

// A rounded bar whose fill covers the given fraction (clamped to 0..1) of the width; an
// indeterminate bar shows a segment instead of a share. An optional text sits centred on it.
class ThinProgressBar : public QWidget {
  Q_OBJECT

 public:
  explicit ThinProgressBar(int height = 8, Argb color = kBrandPrimary, QWidget* parent = nullptr);
  void setValue(double fraction);
  void setIndeterminate(bool indeterminate);
  void setColor(Argb color);
  void setText(const QString& text);
  // Moves the indeterminate segment on this clock while the bar is visible; without one the
  // segment stands still.
  void setClock(Clock* clock);
  bool animating() const { return _frame.has_value(); }
  double value() const { return _value; }
  bool indeterminate() const { return _indeterminate; }
  QString text() const { return _text; }
  // The filled part, in widget coordinates.
  QRectF fillRect() const;
  QSize sizeHint() const override { return {120, _height}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void syncAnimation();

  int _height;
  Argb _color;
  double _value = 0;
  bool _indeterminate = false;
  QString _text;
  Clock* _clock = nullptr;
  std::optional<TimerHandle> _frame;
};

// A glyph of the icon font, in a colour, optionally on a tinted rounded square.
class KitIconView : public QWidget {
  Q_OBJECT

 public:
  KitIconView(KitIcon icon, int size, Argb color, bool tinted = false, QWidget* parent = nullptr);
  void setIcon(KitIcon icon, Argb color);
  KitIcon icon() const { return _icon; }
  QSize sizeHint() const override { return {_size, _size}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KitIcon _icon;
  int _size;
  Argb _color;
  bool _tinted;
};

// A rounded pill or chip with a label: the accent colour on an accent tint while selected,
// else the normal text on the border colour. Clicking runs its action.
class KitPill : public QWidget {
  Q_OBJECT

 public:
  KitPill(const QString& label, bool selected, std::function<void()> onTap, QWidget* parent = nullptr);
  void setSelected(bool selected);
  void setLabel(const QString& label);
  bool selected() const { return _selected; }
  QString label() const { return _label; }
  void setAccent(Argb accent) { _accent = accent; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString _label;
  bool _selected;
  Argb _accent = kBrandPrimary;
  std::function<void()> _onTap;
};

// Lays its children out side by side at their preferred sizes, wrapping to further lines when
// the width runs out.
class FlowBox : public QWidget {
  Q_OBJECT

 public:
  explicit FlowBox(int horizontalGap, int verticalGap, QWidget* parent = nullptr);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // Call after adding or removing children.
  void relayout();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Places the children for a width and gives the height used; only measures when place is false.
  int arrange(int width, bool place) const;

  int _hGap;
  int _vGap;
};

// The state colour as a QColor.
QColor stateQColor(TorrentState state);

}  // namespace kestrin::torrent
