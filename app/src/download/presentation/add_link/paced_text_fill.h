#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>

class QPlainTextEdit;

namespace kestrin {

// Puts text at the end of a plain-text field a few milliseconds' worth per event-loop turn: a
// text document builds a block per line, and a clipboard of a hundred thousand links put in at
// once held the window still for a third of a second. text() counts what is still waiting, so
// whatever reads the field may do so at any time. Until the last slice is in, the field is
// read-only (a drop or a middle-click paste is refused) and the keys typed into it are held and
// typed once the whole text is there, so each lands where it would have landed had the text
// gone in at once. Enter, Tab and Escape go through: they read the text or leave the field.
class PacedTextFill : public QObject {
 public:
  explicit PacedTextFill(QPlainTextEdit* field);

  // Adds text at the field's end, after whatever is still waiting.
  void append(const QString& text);
  // The field's text as it stands once everything waiting is in.
  QString text() const;
  // Runs action now, or, while keys typed into the field are held, once they have been typed:
  // an owner's edit or submit keeps its place after the keys typed before it.
  void afterHeldEdits(std::function<void()> action);
  bool filling() const { return _taken < _waiting.size(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool holding() const { return !_draining && (filling() || !_queue.empty()); }
  void insertSlice();
  void scheduleSlice();
  void nextTurn();
  void finish();
  void drain();

  QPointer<QPlainTextEdit> _field;
  QString _waiting;
  qsizetype _taken = 0;
  QTimer _pace;
  bool _draining = false;
  bool _wasReadOnly = false;
  std::deque<std::function<void()>> _queue;
};

}  // namespace kestrin
