#include "download/presentation/add_link/paced_text_fill.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <memory>

namespace kestrin {

namespace {

// Slices go in until a turn has used this much; then the window paints and answers again.
constexpr qint64 kTurnBudgetMs = 4;
// A slice, in characters; cut at the end of a line where one is near.
constexpr qsizetype kSliceChars = 8 * 1024;

// Keys whose work reads the whole text rather than editing it, or that leave the field.
bool passesThrough(const QKeyEvent& event) {
  switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
      return true;
    default:
      return false;
  }
}

}  // namespace

PacedTextFill::PacedTextFill(QPlainTextEdit* field) : QObject(field), _field(field) {
  field->installEventFilter(this);
  // One turn each time the loop comes round, after the window's input and paints.
  _pace.setInterval(0);
  connect(&_pace, &QTimer::timeout, this, [this] { nextTurn(); });
}

void PacedTextFill::append(const QString& text) {
  if (text.isEmpty() || !_field) return;
  if (filling()) {
    _waiting = _waiting.sliced(_taken) + text;
    _taken = 0;
    return;
  }
  _waiting = text;
  _taken = 0;
  _wasReadOnly = _field->isReadOnly();
  // As when a text is set whole: what went in is not taken back by an undo.
  _field->document()->setUndoRedoEnabled(false);
  // The first slice goes in at once, so the field is never seen empty.
  insertSlice();
  if (!filling()) {
    finish();
    return;
  }
  _field->setReadOnly(true);
  scheduleSlice();
}

QString PacedTextFill::text() const {
  if (!_field) return {};
  return _field->toPlainText().append(QStringView(_waiting).sliced(_taken));
}

void PacedTextFill::afterHeldEdits(std::function<void()> action) {
  if (_queue.empty() || _draining) {
    action();
    return;
  }
  _queue.push_back(std::move(action));
}

bool PacedTextFill::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _field || !holding()) return false;
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      if (passesThrough(*static_cast<QKeyEvent*>(event))) return false;
      // The key is the field's, to be typed once the text is in, not a window shortcut's.
      event->accept();
      return true;
    case QEvent::KeyPress:
      if (passesThrough(*static_cast<QKeyEvent*>(event))) return false;
      [[fallthrough]];
    case QEvent::InputMethod: {
      std::shared_ptr<QEvent> held(event->clone());
      _queue.push_back([this, held] {
        if (_field) QCoreApplication::sendEvent(_field, held.get());
      });
      return true;
    }
    default:
      return false;
  }
}

void PacedTextFill::insertSlice() {
  qsizetype end = qMin(_waiting.size(), _taken + kSliceChars);
  if (end < _waiting.size()) {
    const qsizetype feed = _waiting.lastIndexOf(QLatin1Char('\n'), end - 1);
    if (feed >= _taken + kSliceChars / 2)
      end = feed;  // the next slice starts the next line
    else if (_waiting.at(end - 1).isHighSurrogate())
      --end;
  }
  QTextCursor at(_field->document());
  at.movePosition(QTextCursor::End);
  // A caret at the end moves on with the text.
  at.insertText(QStringView(_waiting).sliced(_taken, end - _taken).toString());
  _taken = end;
}

void PacedTextFill::scheduleSlice() { _pace.start(); }

void PacedTextFill::nextTurn() {
  if (!_field) return;
  QElapsedTimer turn;
  turn.start();
  while (filling() && turn.elapsed() < kTurnBudgetMs) insertSlice();
  if (!filling()) {
    _pace.stop();
    finish();
  }
}

void PacedTextFill::finish() {
  _waiting.clear();
  _taken = 0;
  _field->document()->setUndoRedoEnabled(true);
  _field->setReadOnly(_wasReadOnly);
  // The view shows the end, as for a text set whole, unless the caret was moved meanwhile;
  // following it slice by slice would only repaint the field on every turn.
  if (_field->textCursor().atEnd()) _field->ensureCursorVisible();
  drain();
}

void PacedTextFill::drain() {
  if (_draining) return;
  QPointer<PacedTextFill> self(this);
  _draining = true;
  while (!filling() && !_queue.empty()) {
    const std::function<void()> action = std::move(_queue.front());
    _queue.pop_front();
    action();
    if (!self) return;
  }
  _draining = false;
}

}  // namespace kestrin
