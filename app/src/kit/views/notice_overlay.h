#pragma once

#include "core/state_notifier.h"
#include "kit/notice_center.h"

#include <QFont>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace kestrin {

// The notice card at the bottom of a window. It hosts the notices of its centre while it lives,
// follows the window's size, and shows the message as plain text.
class NoticeOverlay : public QWidget {
 public:
  NoticeOverlay(QWidget* window, NoticeCenter& center);
  ~NoticeOverlay() override;

  NoticeCenter& center() { return _center; }
  const std::optional<KestrinNotice>& notice() const { return _center.state(); }
  // The message as the card shows it: at most three lines, the last cut with an ellipsis.
  QStringList messageLines() const;

  static constexpr int kSideMargin = 16;
  static constexpr int kBottomMargin = 24;
  static constexpr int kMaxCardWidth = 440;
  static constexpr int kTextClearance = 54;
  static constexpr int kMaxMessageLines = 3;
  static constexpr qreal kRadius = 18;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void sync();
  void place();
  void refreshShadow();
  int cardWidth() const;
  int cardHeight() const;

  NoticeCenter& _center;
  QPointer<QWidget> _window;
  Subscription _host;
  Subscription _listener;
  std::optional<int> _pressY;
};

// Shows a notice in the window of context, replacing the one on screen; does nothing when that
// window has no notice overlay.
void showKestrinNotice(QWidget* context, const QString& message,
                       KestrinNoticeType type = KestrinNoticeType::info);

// Lays text out in lines of width, keeping at most maxLines; the last kept line ends in an
// ellipsis when text went on.
QStringList noticeMessageLines(const QString& text, const QFont& font, qreal width, int maxLines);

// The fonts of the card: the badge word and the message.
QFont noticeBadgeFont();
QFont noticeMessageFont();

}  // namespace kestrin
