#pragma once

#include "kit/kit_icons.h"
#include "kit/kit_palettes.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QFontMetrics;
class QPainter;
class QVBoxLayout;

namespace kestrin {

// The pieces the add-link dialogs are built from. Every text they show from outside (links,
// file names, page titles) is plain text.

// A glyph of the icon font, by code point; the kit's roles give most of them, the dialogs
// name the few the kit has no role for.
using Glyph = char16_t;
Glyph glyphOf(KitIcon icon);
namespace glyph {
inline constexpr Glyph film = 0xF381;
inline constexpr Glyph musicNote = 0xF387;
inline constexpr Glyph image = 0xF2E9;
inline constexpr Glyph zipBox = 0xF5C4;
inline constexpr Glyph document = 0xF219;
inline constexpr Glyph plainFile = 0xF224;
inline constexpr Glyph apps = 0xF03B;
inline constexpr Glyph fileImport = 0xF220;
inline constexpr Glyph playlistPlus = 0xF412;
inline constexpr Glyph playlistPlay = 0xF411;
inline constexpr Glyph chevronUp = 0xF143;
inline constexpr Glyph chevronDown = 0xF140;
inline constexpr Glyph hourglass = 0xF51F;
inline constexpr Glyph lineScale = 0xF5C9;
}  // namespace glyph
void drawGlyph(QPainter& painter, const QRectF& box, Glyph glyph, qreal pixelSize, const QColor& color);

// A label in plain text, coloured once from the palette in force.
QLabel* addLinkLabel(const QString& text, const QFont& font, std::optional<Argb> color = std::nullopt,
                     const QString& name = {});
// The small upper-case caption above a field.
QLabel* addLinkCaption(const QString& text, const QString& name = {});
// A push button of the kit ("outlined", "text" or the filled default).
QPushButton* addLinkButton(const QString& text, const QString& name, const char* variant = nullptr);
// A square icon in a colour, drawn from the icon font.
QWidget* addLinkIcon(Glyph icon, int size, Argb color, QWidget* parent = nullptr);
// An icon on a tinted rounded tile, as the dialogs' titles carry one.
QWidget* addLinkIconTile(Glyph icon, int size, Argb color, QWidget* parent = nullptr);
// A one-pixel line across the dialog.
QWidget* addLinkRule(QWidget* parent = nullptr);

// An outlined choice: its label doubles as its tooltip; the selected one has an indigo border
// and a light indigo fill. Without an action it is disabled.
class ChoicePill : public QAbstractButton {
 public:
  ChoicePill(const QString& label, std::optional<Glyph> icon, QWidget* parent = nullptr);

  void setSelected(bool selected);
  bool selected() const { return _selected; }
  void setCompact(bool compact);
  // A widget drawn at the left of the label (the Smart Auto emblem's slot).
  void setLeading(QWidget* leading);
  void setTrailingIcon(std::optional<Glyph> icon);
  void setGlyph(std::optional<Glyph> icon);
  // Keeps its tooltip when the label changes (an icon-only pill names itself).
  void setLabel(const QString& label);
  void setAccent(Argb accent);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::optional<Glyph> _icon;
  std::optional<Glyph> _trailing;
  QWidget* _leading = nullptr;
  Argb _accent = kBrandPrimary;
  bool _selected = false;
  bool _compact = false;
};

// A small rounded chip that only informs, tinted by its colour (the palette's muted text when
// none is given).
class MetaChip : public QWidget {
 public:
  MetaChip(const QString& text, std::optional<Argb> color, bool compact, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return _text; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _text;
  std::optional<Argb> _color;
  bool _compact;
};

// A titled card of a dialog body: the upper-cased title with its icon and a rule, then the
// content in a bordered panel. The title also rides along unchanged in an invisible box, for
// readers that look for it by its plain text.
class SectionCard : public QWidget {
 public:
  SectionCard(const QString& title, Glyph icon, QWidget* content, bool compact, const QString& name = {},
              QWidget* parent = nullptr);
  QWidget* content() const { return _content; }

 private:
  QWidget* _content;
};

// A row of widgets that wraps onto more lines when it runs out of width.
class FlowRow : public QWidget {
 public:
  explicit FlowRow(int spacing, QWidget* parent = nullptr);
  void addWidget(QWidget* widget);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  int arrange(int width, bool apply) const;
  QList<QWidget*> _items;
  int _spacing;
};

// A red or amber strip of notes.
class NoticeStrip : public QWidget {
 public:
  NoticeStrip(const QString& text, Argb color, const QString& name = {}, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* _label;
  Argb _color;
};

// Plain text wrapped at word boundaries or anywhere, at most maxLines high, the last kept line
// cut with an ellipsis. Links and paths have no spaces to break at, so they wrap anywhere.
class ClampedText : public QWidget {
 public:
  ClampedText(const QString& text, const QFont& font, int maxLines, std::optional<Argb> color = std::nullopt,
              const QString& name = {}, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return _text; }
  // The lines as drawn at the current width.
  QStringList shownLines() const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QStringList linesFor(int width) const;
  QStringList layOut(int width) const;
  // The lines of the text's first length characters; overflows tells whether they go on beyond
  // the last line.
  QStringList layOutStart(int width, qsizetype length, bool& overflows) const;
  QString _text;
  int _maxLines;
  std::optional<Argb> _color;
  // Layouts ask the height for a width many times over while a dialog opens, and each answer
  // lays the text out; the lines are kept per width until the text or the font changes.
  mutable QHash<int, QStringList> _linesByWidth;
};

// One line of plain text cut with an ellipsis at the width it gets; the whole text is its
// tooltip.
class ElidedLabel : public QLabel {
 public:
  ElidedLabel(const QString& text, const QFont& font, std::optional<Argb> color, const QString& name = {},
              QWidget* parent = nullptr);
  void setFullText(const QString& text);
  QString fullText() const { return _full; }
  QSize minimumSizeHint() const override { return {20, QLabel::minimumSizeHint().height()}; }
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refit();
  QString _full;
};

// Runs onEnter when Return or Enter reaches the watched widget, instead of the widget.
class EnterKeyWatcher : public QObject {
 public:
  EnterKeyWatcher(QObject* watched, std::function<void()> onEnter);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> _onEnter;
};

// A check box drawn in the kit's colours, so that it reads in both modes.
// The kit's check box drawn in box (18 by 18), for rows that paint their own.
void paintKitCheckBox(QPainter& painter, const QRectF& box, bool on, bool enabled, bool focused = false);

class KitCheckBox : public QCheckBox {
 public:
  explicit KitCheckBox(const QString& text = {}, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// An accent as text or a glyph on the surface: the dark palette takes a lighter tone of it so
// that it keeps its contrast.
Argb accentInk(Argb accent);
// A glyph as a button icon.
QIcon glyphIcon(Glyph glyph, Argb color, int pixelSize);

// A tooltip that shows text exactly as written: Qt would read markup in a tooltip as rich text,
// and links and names come from outside.
QString plainToolTip(const QString& text);
// One line of text cut with an ellipsis at width; a long text is measured only as far as a line
// can show. Line breaks become spaces.
QString elidedLine(const QString& text, const QFontMetrics& metrics, int width);

// The palette colours the dialogs pick from at the moment they are built.
Argb addLinkTextColor();
Argb addLinkMutedColor();
Argb addLinkBorderColor();
Argb addLinkSurfaceColor();

}  // namespace kestrin
