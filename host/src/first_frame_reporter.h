#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWindow;

namespace kestrin::host {

// Runs a callback once, right after the window's first frame reached the screen: after the
// first expose event that shows the window, which the toolkit answers by painting and flushing
// the whole window before anything else runs.
class FirstFrameReporter : public QObject {
  Q_OBJECT

 public:
  // The window must exist natively but not be shown yet, so that its first expose is not missed.
  FirstFrameReporter(QWindow* window, std::function<void()> onFirstFrame, QObject* parent = nullptr);

  bool reported() const { return _reported; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWindow> _window;
  std::function<void()> _onFirstFrame;
  bool _reported = false;
};

// The line the program prints on standard output once its window is on screen, for the
// scripts and tests that start it and wait for it.
inline constexpr const char* kWindowExposedLine = "window exposed";

// Reports each dialog of the window (an overlay sheet) once it has painted, for the scripts
// that time how long input from outside takes to reach the user; installed on the application
// only when KESTRIN_REPORT_SHEETS is 1.
class SheetShownReporter : public QObject {
  Q_OBJECT

 public:
  // Called with the sheet's object name.
  explicit SheetShownReporter(std::function<void(const QString& name)> onShown, QObject* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(const QString&)> _onShown;
};

// The line printed for a painted sheet: this prefix, then its object name.
inline constexpr const char* kSheetShownPrefix = "sheet shown ";

}  // namespace kestrin::host
