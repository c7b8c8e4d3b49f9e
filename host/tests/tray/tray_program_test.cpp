// The kestrin program on a virtual X display beside a real system tray (trayer): its tray item
// is embedded, its menu opens, and the window goes to the tray and comes back from it. X offers
// its window tree only on request, so the tests ask again until what they wait for shows or
// time runs out.
#include <gtest/gtest.h>

#include <kestrin/testing/program_home.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kestrin::testing_support::ProgramHome;
using kestrin::testing_support::VirtualDisplay;

const QString kProgram = QStringLiteral(KESTRIN_PROGRAM);
const QString kScreenGrab = QStringLiteral(KESTRIN_SCREEN_GRAB);
const QString kCloseRequest = QStringLiteral(KESTRIN_X11_CLOSE_REQUEST);
const QString kScreenshotDir = QStringLiteral(KESTRIN_TRAY_SCREENSHOT_DIR);

constexpr auto kStartLimit = 60s;
constexpr auto kChangeLimit = 20s;
constexpr auto kPollPause = 100ms;

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kChangeLimit) {
  QDeadlineTimer deadline(limit);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(static_cast<unsigned long>(kPollPause.count()));
  }
  return true;
}

// The welcome was seen, so no dialog of the program's own covers the window.
constexpr const char* kSeenWelcome = R"({"has_shown_welcome_onboarding": true})";

// A home without a session bus: the tray item then talks XEmbed to the tray on the display, as
// on a desktop without a status-notifier host. Off the hand-off port a desktop's own kestrin or
// a test beside this one may hold.
QProcessEnvironment trayEnvironment(const ProgramHome& home, const VirtualDisplay& display) {
  QProcessEnvironment env = display.on(home.environment(QStringLiteral("xcb")));
  env.insert("KESTRIN_HANDOFF_PORT", "0");
  return env;
}

// A child process that is stopped and reaped when the test ends.
class Child {
 public:
  Child(const QString& program, const QStringList& arguments, const QProcessEnvironment& env) {
    _process.setProgram(program);
    _process.setArguments(arguments);
    _process.setProcessEnvironment(env);
    _process.start();
  }
  ~Child() {
    if (_process.state() == QProcess::NotRunning) return;
    _process.kill();
    _process.waitForFinished(10000);
  }
  bool started() { return _process.waitForStarted(10000); }
  bool running() const { return _process.state() == QProcess::Running; }
  bool waitForLine(const QString& line) {
    QDeadlineTimer deadline(kStartLimit);
    while (true) {
      _out += QString::fromLocal8Bit(_process.readAllStandardOutput());
      if (_out.split('\n').contains(line)) return true;
      if (_process.state() == QProcess::NotRunning || deadline.hasExpired()) return false;
      _process.waitForReadyRead(500);
    }
  }
  void signal(int number) const { ::kill(static_cast<pid_t>(_process.processId()), number); }
  std::optional<int> exitCode(std::chrono::milliseconds limit = kChangeLimit) {
    if (!_process.waitForFinished(static_cast<int>(limit.count()))) return std::nullopt;
    if (_process.exitStatus() == QProcess::CrashExit) return std::nullopt;
    return _process.exitCode();
  }
  QString errors() { return QString::fromLocal8Bit(_process.readAllStandardError()); }

 private:
  QProcess _process;
  QString _out;
};

struct XWindow {
  QString id;
  QString name;
  QString wmClass;
  int depth = 0;  // 0: a child of the root window
  int width = 0;
  int height = 0;
};

// The tools a test runs against the display: xwininfo, xdotool and the helpers of this project.
class Display {
 public:
  explicit Display(QProcessEnvironment env) : _env(std::move(env)) {}

  QString run(const QString& program, const QStringList& arguments, int* exitCode = nullptr) const {
    QProcess process;
    process.setProcessEnvironment(_env);
    process.start(program, arguments);
    if (!process.waitForFinished(15000)) {
      process.kill();
      process.waitForFinished(5000);
    }
    if (exitCode != nullptr)
      *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAllStandardOutput());
  }

  // The tree below window (the root when empty), as xwininfo lists it.
  std::vector<XWindow> tree(const QString& window = {}) const {
    const QStringList arguments =
        window.isEmpty() ? QStringList{"-root", "-tree"} : QStringList{"-id", window, "-tree"};
    static const QRegularExpression line(
        R"re(^(\s+)(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \((.*)\)\s+(\d+)x(\d+)[+-])re");
    std::vector<XWindow> windows;
    int baseIndent = -1;
    for (const QString& text : run("xwininfo", arguments).split('\n')) {
      const auto match = line.match(text);
      if (!match.hasMatch()) continue;
      const int indent = static_cast<int>(match.captured(1).size());
      if (baseIndent < 0) baseIndent = indent;
      windows.push_back({.id = match.captured(2),
                         .name = match.captured(3),
                         .wmClass = match.captured(4),
                         .depth = (indent - baseIndent) / 3,
                         .width = match.captured(5).toInt(),
                         .height = match.captured(6).toInt()});
    }
    return windows;
  }

  std::optional<XWindow> find(const std::function<bool(const XWindow&)>& matches,
                              const QString& below = {}) const {
    for (const XWindow& window : tree(below)) {
      if (matches(window)) return window;
    }
    return std::nullopt;
  }

  bool viewable(const QString& window) const {
    return run("xwininfo", {"-id", window}).contains("Map State: IsViewable");
  }

  void xdotool(const QStringList& arguments) const { run("xdotool", arguments); }

  bool grab(const QString& file) const {
    QDir().mkpath(QFileInfo(file).path());
    int exitCode = -1;
    run(kScreenGrab, {file}, &exitCode);
    return exitCode == 0;
  }

  // Grabs until two grabs in a row match, so that a dialog still opening is not what is kept;
  // false when the screen kept changing, with the last grab in file.
  bool settledGrab(const QString& file) const {
    QImage previous;
    return waitUntil([&] {
      if (!grab(file)) return false;
      const QImage current(file);
      const bool same = !previous.isNull() && current == previous;
      previous = current;
      return same;
    });
  }

 private:
  QProcessEnvironment _env;
};

double meanLuminance(const QImage& image) {
  double sum = 0;
  int count = 0;
  for (int y = 0; y < image.height(); y += 4) {
    for (int x = 0; x < image.width(); x += 4) {
      sum += qGray(image.pixel(x, y));
      ++count;
    }
  }
  return count == 0 ? 0 : sum / count;
}

bool isKestrin(const XWindow& w) { return w.wmClass == QLatin1String("\"kestrin\" \"kestrin\""); }

class TrayProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xvfb-run", "trayer", "xdotool", "xwininfo"}) {
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
        GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
      }
    }
    display.emplace();
    ASSERT_TRUE(display->ready()) << "xvfb-run could not start an X server";
    profile.writePreferences(kSeenWelcome);
    env = trayEnvironment(profile, *display);
    x.emplace(env);

    const auto panelShown = [this] {
      return waitUntil([this] {
        return (panel = x->find([](const XWindow& w) {
                 return w.depth == 0 && w.wmClass.contains("\"trayer\"") && w.name == QLatin1String("panel");
               }))
            .has_value();
      });
    };
    // On a loaded machine trayer at times never maps its panel (or ends) when it starts with a
    // display just up; it is given a second start before the test gives up.
    QString trayErrors;
    for (int attempt = 0; attempt < 2 && !panel; ++attempt) {
      tray.reset();
      tray.emplace(
          "trayer",
          QStringList{"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                      "--SetDockType", "false", "--SetPartialStrut", "false", "--transparent", "false"},
          env);
      ASSERT_TRUE(tray->started());
      if (!panelShown()) trayErrors += tray->errors();
    }
    ASSERT_TRUE(panel.has_value()) << "the tray's panel never appeared: " << trayErrors.toStdString();

    kestrin.emplace(kProgram, QStringList{}, env);
    ASSERT_TRUE(kestrin->waitForLine(QStringLiteral("window exposed"))) << kestrin->errors().toStdString();
    mainWindow = x->find([](const XWindow& w) { return w.depth == 0 && isKestrin(w) && w.width > 1000; });
    ASSERT_TRUE(mainWindow.has_value());
  }

  void TearDown() override {
    if (kestrin && kestrin->running()) {
      kestrin->signal(SIGTERM);
      EXPECT_EQ(kestrin->exitCode(), 0);
    }
  }

  // The tray item's window, once the tray holds it.
  std::optional<XWindow> embeddedIcon() const { return x->find(isKestrin, panel->id); }

  // A window of the program on the root other than the main window: the open tray menu.
  std::optional<XWindow> openMenu() const {
    return x->find([this](const XWindow& w) {
      return w.depth == 0 && isKestrin(w) && w.id != mainWindow->id && w.height > 100 && x->viewable(w.id);
    });
  }

  // Clicks the tray item, with the right button unless told. There is no window manager to keep
  // the panel above the window that covers the screen, so it is raised first.
  void openTrayMenu(const char* button = "3") {
    const auto icon = embeddedIcon();
    ASSERT_TRUE(icon.has_value());
    x->xdotool({"windowraise", panel->id});
    x->xdotool({"mousemove", "--window", icon->id, "11", "11", "click", button});
    ASSERT_TRUE(waitUntil([this] { return openMenu().has_value(); })) << "the tray menu did not open";
  }

  // Picks an item with the keyboard, as many steps up from the bottom as given: the menu grabs
  // the keyboard while it is open, and Up from no selection lands on its last item.
  void pickFromTheBottom(int stepsUp) {
    QStringList keys{"key"};
    for (int i = 0; i < stepsUp; ++i) keys << "Up";
    keys << "Return";
    x->xdotool(keys);
  }

  ProgramHome profile;
  std::optional<VirtualDisplay> display;
  QProcessEnvironment env;
  std::optional<Display> x;
  std::optional<Child> tray;
  std::optional<XWindow> panel;
  std::optional<Child> kestrin;
  std::optional<XWindow> mainWindow;
};

TEST_F(TrayProgramTest, TheTrayHoldsTheItemAndItsMenuOpens) {
  ASSERT_TRUE(waitUntil([this] { return embeddedIcon().has_value(); })) << "the tray never embedded the item";
  const XWindow icon = *embeddedIcon();
  EXPECT_TRUE(x->viewable(icon.id));
  EXPECT_LE(icon.width, 24);
  // The window carries the program's icon, the one a badge is painted over.
  EXPECT_TRUE(x->run("xprop", {"-id", mainWindow->id, "_NET_WM_ICON"}).contains("Icon (128 x 128)"));

  openTrayMenu();
  const QString shot = QDir(kScreenshotDir).filePath("tray-menu-on-display.png");
  ASSERT_TRUE(x->grab(shot));
  ASSERT_FALSE(QImage(shot).isNull());
  x->xdotool({"key", "Escape"});
  EXPECT_TRUE(waitUntil([this] { return !openMenu().has_value(); })) << "Escape should close the menu";

  // A plain click opens the same menu: the item has nothing else to offer.
  openTrayMenu("1");
  x->xdotool({"key", "Escape"});
  EXPECT_TRUE(waitUntil([this] { return !openMenu().has_value(); }));
  EXPECT_TRUE(kestrin->running());
}

TEST_F(TrayProgramTest, HideToTrayAndShowKestrinFromTheTrayMenu) {
  ASSERT_TRUE(waitUntil([this] { return embeddedIcon().has_value(); }));
  const QString before = QDir(kScreenshotDir).filePath("window-before-close.png");
  x->settledGrab(before);
  const double open = meanLuminance(QImage(before));

  // The window has the keyboard, as the window a user closes has: X hands the program the
  // focus before the close, so the dialog's focused choice takes the keys.
  x->xdotool({"mousemove", "--window", mainWindow->id, "640", "400"});
  x->xdotool({"windowfocus", "--sync", mainWindow->id});

  // The window manager's close: the program asks the user instead of closing. The dialog's
  // scrim darkens the whole window.
  int sent = -1;
  x->run(kCloseRequest, {mainWindow->id}, &sent);
  ASSERT_EQ(sent, 0);
  const QString asking = QDir(kScreenshotDir).filePath("close-dialog-on-display.png");
  ASSERT_TRUE(waitUntil([&] { return x->grab(asking) && meanLuminance(QImage(asking)) < open - 15; }))
      << "no close dialog came up";
  x->settledGrab(asking);
  EXPECT_TRUE(kestrin->running());
  EXPECT_TRUE(x->viewable(mainWindow->id));

  // "Hide to tray" holds the focus: the space bar picks it.
  x->xdotool({"key", "space"});
  ASSERT_TRUE(waitUntil([this] { return !x->viewable(mainWindow->id); }))
      << "the window did not go to the tray";
  EXPECT_TRUE(kestrin->running());
  EXPECT_TRUE(x->viewable(embeddedIcon()->id)) << "the tray item is the way back";

  openTrayMenu();
  pickFromTheBottom(2);  // "Show Kestrin", above "Quit Kestrin"
  ASSERT_TRUE(waitUntil([this] { return x->viewable(mainWindow->id); }))
      << "Show Kestrin did not bring it back";
  EXPECT_TRUE(kestrin->running());
}

TEST_F(TrayProgramTest, QuitKestrinFromTheTrayMenuEndsTheProgram) {
  ASSERT_TRUE(waitUntil([this] { return embeddedIcon().has_value(); }));
  openTrayMenu();
  pickFromTheBottom(1);
  EXPECT_EQ(kestrin->exitCode(), 0) << kestrin->errors().toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
