#pragma once

// Drives the real window as a user does: finds what is on screen by name and clicks it once it
// shows.
#include "download/presentation/widgets/overlay_sheet.h"

#include <kestrin/testing/qt_await.h>

#include <QAbstractButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>

namespace kestrin::window_driving {

// The named widget on screen under root, leaving out those of a sheet that is closing.
template <class T = QWidget>
T* visibleChild(const QWidget& root, const QString& name) {
  for (T* w : root.findChildren<T*>(name)) {
    if (!w->isVisible()) continue;
    bool closing = false;
    for (QObject* p = w->parent(); p; p = p->parent())
      if (auto* sheet = qobject_cast<OverlaySheet*>(p)) closing = closing || sheet->isClosing();
    if (!closing) return w;
  }
  return nullptr;
}

// Waits for the named button to show and be enabled, then clicks it.
inline void clickWhenShown(const QWidget& root, const QString& name, std::chrono::milliseconds limit) {
  QAbstractButton* button = nullptr;
  ASSERT_TRUE(testing_support::processUntil(
      [&] {
        button = visibleChild<QAbstractButton>(root, name);
        return button && button->isEnabled();
      },
      limit))
      << name.toStdString() << " never showed";
  QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

}  // namespace kestrin::window_driving
