// Stands in for the app library where a test watches what reaches the app from outside: it
// prints one line on standard output for every "openUrl" and "handoffsAvailable" it receives
// (after the latter, the drained queue as JSON), the "initialUrl" it fetches at its start, and
// "window shown" each time the window comes
// on screen. It hides the window right after its first showing, as the app does when it goes to
// the tray, so that a test sees the window come back.
#include "host_entry.h"

#include <kestrin/channels/method_channel.h>

#include <QEvent>
#include <QFutureWatcher>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <string>

namespace {

using kestrin::channels::MethodCall;
using kestrin::channels::MethodChannel;
using kestrin::channels::MethodReply;

void printLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

class ShowWatcher : public QObject {
 public:
  explicit ShowWatcher(QWidget* window) : QObject(window), _window(window) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      printLine("window shown");
      if (!_hiddenOnce) {
        _hiddenOnce = true;
        QTimer::singleShot(0, _window, [w = _window] {
          w->hide();
          printLine("window hidden");
        });
      }
    }
    return false;
  }

 private:
  QWidget* _window;
  bool _hiddenOnce = false;
};

}  // namespace

extern "C" int kestrin_app_start(const KestrinHostContext* context) {
  new ShowWatcher(context->window);
  static MethodChannel links(context->messenger->app(), "pellmoor/incoming_links");
  links.setMethodCallHandler([](const MethodCall& call, MethodReply reply) {
    reply.success();
    if (call.method == "openUrl") {
      printLine("openUrl " + call.arguments.get<std::string>());
    } else if (call.method == "handoffsAvailable") {
      printLine("handoffsAvailable");
      auto* watcher = new QFutureWatcher<kestrin::channels::Value>();
      QObject::connect(watcher, &QFutureWatcherBase::finished, [watcher] {
        printLine("pendingHandoffs " + watcher->result().dump());
        watcher->deleteLater();
      });
      watcher->setFuture(links.invokeMethod("pendingHandoffs"));
    }
  });
  auto* initial = new QFutureWatcher<kestrin::channels::Value>();
  QObject::connect(initial, &QFutureWatcherBase::finished, [initial] {
    if (initial->result().is_string()) printLine("initialUrl " + initial->result().get<std::string>());
    initial->deleteLater();
  });
  initial->setFuture(links.invokeMethod("initialUrl"));
  return 0;
}
