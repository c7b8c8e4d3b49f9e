#pragma once

#include "kit/kit_palettes.h"

#include <QTimer>
#include <QWidget>

namespace kestrin {

// A small turning arc; it turns only while it is shown.
class VideoSpinner : public QWidget {
 public:
  VideoSpinner(int size, qreal stroke, Argb color, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer _timer;
  qreal _stroke;
  Argb _color;
  int _angle = 0;
};

}  // namespace kestrin
