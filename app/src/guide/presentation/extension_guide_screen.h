#pragma once

#include "guide/extension_guide_model.h"

#include <QWidget>

#include <memory>

namespace kestrin::guide {

class LensView;

// The shell's link-grabber destination: how to connect a browser to the app. It shows
// ExtensionGuideModel and forwards the user's presses to it; the sniffer demonstration covers
// the page while it is open.
class ExtensionGuideScreen : public QWidget {
  Q_OBJECT

 public:
  // Without a notice sink the notices go to this window's notice card.
  explicit ExtensionGuideScreen(ExtensionGuideModel::Deps deps, QWidget* parent = nullptr);
  ~ExtensionGuideScreen() override;

  ExtensionGuideModel& model();
  // The page's animations run only while it is the destination on screen and the app is in front.
  void setActive(bool active);
  // Builds the texts anew in the language of the moment.
  void retranslate();

  // The sniffer overlay, or null while it is closed.
  QWidget* snifferOverlay() const;
  LensView* lens() const;

  static constexpr int kSideMargin = 24;
  static constexpr int kWideTopMargin = 24;
  static constexpr int kNarrowTopMargin = 16;
  static constexpr int kBottomMargin = 40;
  static constexpr int kWideFromWidth = 760;
  static constexpr int kMaxContentWidth = 820;
  static constexpr int kSnifferCardMaxWidth = 480;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> _d;
};

}  // namespace kestrin::guide
