#pragma once

#include <QAbstractButton>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QVBoxLayout;

namespace kestrin {

// A dialog inside the main window: a card centred on a scrim that covers the whole window, or,
// as a bottom sheet, a card standing on the window's bottom edge whose height the user drags by
// its handle. It runs no event loop of its own; whoever opens it learns the outcome through
// onClosed. Escape and a press on the scrim dismiss it. It deletes itself once closed.
class OverlaySheet : public QWidget {
  Q_OBJECT

 public:
  // Opens over host's window at once; the card is at most maxCardWidth wide.
  OverlaySheet(QWidget* host, const QString& objectName, int maxCardWidth);
  ~OverlaySheet() override;

  // A bottom sheet's height, as a share of the window's, stays within these bounds.
  static constexpr double kBottomSheetMinFraction = 0.40;
  static constexpr double kBottomSheetMaxFraction = 0.95;
  static constexpr double kBottomSheetOpeningFraction = 0.75;
  // The strip at the top of a bottom sheet's card that holds its drag handle.
  static constexpr int kBottomSheetHandleArea = 26;

  // Turns the card into a bottom sheet of the given share of the window's height.
  void setBottomSheet(double heightFraction = kBottomSheetOpeningFraction);
  bool isBottomSheet() const { return _bottomSheet; }
  double heightFraction() const { return _fraction; }
  void setHeightFraction(double fraction);
  static double clampHeightFraction(double fraction);
  // The bottom sheet's card in a window of that size: centred, at most maxWidth wide, on the
  // bottom edge.
  static QRect bottomSheetGeometry(QSize window, int maxWidth, double heightFraction);
  // Where the drag handle is drawn, in card coordinates.
  static QRectF dragHandleRect(int cardWidth);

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
  bool _bottomSheet = false;
  double _fraction = kBottomSheetOpeningFraction;
  // While the handle is dragged: where the press was, in window coordinates, and the share then.
  std::optional<std::pair<int, double>> _drag;
  std::function<void(bool)> _onClosed;
};

// The one answer of an overlay, whichever way it closes first; later answers are ignored.
template <class T>
struct OverlayAnswer {
  std::shared_ptr<QPromise<T>> promise = std::make_shared<QPromise<T>>();
  OverlayAnswer() { promise->start(); }
  QFuture<T> future() const { return promise->future(); }
  void operator()(T value) const {
    if (promise->future().isFinished()) return;
    promise->addResult(std::move(value));
    promise->finish();
  }
};

// An answer given at once, for an overlay that cannot open.
template <class T>
QFuture<T> answeredNow(T value) {
  OverlayAnswer<T> answer;
  answer(std::move(value));
  return answer.future();
}

// A question answered by buttons: each button answers its value and closes the sheet; any
// other close (Escape, the scrim) answers dismissed.
template <class T>
void answerByButtons(OverlaySheet* sheet, const OverlayAnswer<T>& answer,
                     std::initializer_list<std::pair<QAbstractButton*, std::type_identity_t<T>>> buttons,
                     std::type_identity_t<T> dismissed) {
  for (const auto& [button, value] : buttons) {
    QObject::connect(button, &QAbstractButton::clicked, sheet, [sheet, answer, value] {
      answer(value);
      sheet->finish();
    });
  }
  sheet->setOnClosed([answer, dismissed](bool) { answer(dismissed); });
}

}  // namespace kestrin
