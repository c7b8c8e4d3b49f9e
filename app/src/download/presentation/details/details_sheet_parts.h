#pragma once

#include "download/screen/download_details_view.h"
#include "kit/kit_icons.h"
#include "kit/kit_palettes.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <vector>

class QLabel;
class QVBoxLayout;

namespace kestrin {

// The painted pieces of the details sheet. Each takes its texts and colours from the sheet's
// view and repaints in place when they change.

// One glyph of the icon font in a square.
class DetailsGlyph : public QWidget {
 public:
  DetailsGlyph(KitIcon icon, int size, Argb color, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KitIcon _icon;
  int _size;
  Argb _color;
};

// The 56 x 64 file tile with the extension tag at its foot.
class DetailsFileTile : public QWidget {
 public:
  explicit DetailsFileTile(QWidget* parent = nullptr);
  void setTag(const QString& tag);
  QString tag() const { return _tag; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _tag;
};

// A fully rounded pill: the colour at 10 % as fill, at 45 % as outline, the text in the colour.
class DetailsStatusPill : public QWidget {
 public:
  explicit DetailsStatusPill(QWidget* parent = nullptr);
  void setMark(const StatusMark& mark);
  const StatusMark& mark() const { return _mark; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  StatusMark _mark;
};

// An outlined action pill in its colour; drawn at 35 % while disabled.
class DetailsPillButton : public QAbstractButton {
 public:
  explicit DetailsPillButton(QWidget* parent = nullptr);
  void setLook(const QString& label, Argb color, KitIcon icon);
  QString label() const { return text(); }
  Argb color() const { return _color; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Argb _color = kBrandPrimary;
  KitIcon _icon = KitIcon::remove;
};

// A rounded 8 px progress bar in green; without a value a moving-bar look.
class DetailsProgressBar : public QWidget {
 public:
  explicit DetailsProgressBar(int height = 8, QWidget* parent = nullptr);
  void setValue(std::optional<double> value);
  std::optional<double> value() const { return _value; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<double> _value;
};

// The connection card: a lightning glyph, the thread-mode title and the subtitle, then the bar
// and the percent.
class DetailsConnectionCardWidget : public QWidget {
 public:
  explicit DetailsConnectionCardWidget(QWidget* parent = nullptr);
  void setCard(const DetailsConnectionCard& card);
  const DetailsConnectionCard& card() const { return _card; }
  DetailsProgressBar* bar() const { return _bar; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DetailsConnectionCard _card;
  QLabel* _title = nullptr;
  QLabel* _subtitle = nullptr;
  QLabel* _percent = nullptr;
  DetailsProgressBar* _bar = nullptr;
};

// A metric box: the value on top, fitted to one line, and the label under it.
class DetailsMetricBox : public QWidget {
 public:
  explicit DetailsMetricBox(QWidget* parent = nullptr);
  void setMetric(const QString& value, const QString& label);
  QString value() const { return _value; }
  QString label() const { return _label; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _value;
  QString _label;
};

// A thread-count chip: indigo when selected, slate otherwise, its tooltip its label. The first
// chip carries the Smart Auto emblem in its leading place.
class DetailsThreadChip : public QAbstractButton {
 public:
  explicit DetailsThreadChip(QWidget* parent = nullptr);
  void setChoice(qint64 connectionCount, const QString& label, bool selected);
  void setLeading(QWidget* leading);
  qint64 connectionCount() const { return _count; }
  bool selected() const { return _selected; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  qint64 _count = 0;
  bool _selected = false;
  QPointer<QWidget> _leading;
};

// A bordered box of label and value rows, each with a hairline under it. Values are selectable
// plain text; rows are reused while their number stays the same.
class DetailsRowsBox : public QWidget {
 public:
  // Rows are named namePrefix-0, namePrefix-1, ...; their values namePrefix-0-value, ...
  explicit DetailsRowsBox(QString namePrefix, QWidget* parent = nullptr);
  void setRows(const std::vector<DetailsLabeledValue>& rows);
  const std::vector<DetailsLabeledValue>& rows() const { return _rows; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _prefix;
  QVBoxLayout* _layout = nullptr;
  std::vector<DetailsLabeledValue> _rows;
  std::vector<std::pair<QLabel*, QLabel*>> _labels;
};

// The technical section's header: a code glyph, the title and an arrow that turns when open.
class DetailsTechnicalToggle : public QAbstractButton {
 public:
  explicit DetailsTechnicalToggle(QWidget* parent = nullptr);
  void setTitle(const QString& title);
  void setOpen(bool open);
  bool isOpen() const { return _open; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool _open = false;
};

}  // namespace kestrin
