#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace kestrin {

// A dialog inside the main window: a card centred on a scrim that covers the whole window. It
// runs no event loop of its own; whoever opens it learns the outcome through onClosed. Escape
// and a press on the scrim dismiss it. It deletes itself once closed.
class OverlaySheet : public QWidget {
  Q_OBJECT

 public:
  // Opens over host's window at once; the card is at most maxCardWidth wide.
  OverlaySheet(QWidget* host, const QString& objectName, int maxCardWidth);
  ~OverlaySheet() override;

  QWidget* card() const { return _card; }
  QVBoxLayout* cardLayout() const { return _cardLayout; }
  // Runs once, when the sheet closes, with true for a dismissal (Escape, the scrim, close()).
  void setOnClosed(std::function<void(bool dismissed)> onClosed) { _onClosed = std::move(onClosed); }
  // Closes as the answer of one of the card's controls (not a dismissal).
  void finish();
  void dismiss();
  bool isClosing() const { return _closing; }

  // True while an overlay sheet is open in the window of widget.
  static bool isOpenIn(const QWidget* widget);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void closeWith(bool dismissed);
  void place();

  QPointer<QWidget> _window;
  QWidget* _card = nullptr;
  QVBoxLayout* _cardLayout = nullptr;
  int _maxCardWidth;
  bool _closing = false;
  std::function<void(bool)> _onClosed;
};

}  // namespace kestrin
