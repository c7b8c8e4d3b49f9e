#pragma once

// Running the real kestrin program in a test: a home of its own and, where a window must really
// show, an X server of its own.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>

namespace kestrin::testing_support {

// A home of its own for one run: the XDG folders inside it and no session bus, so the program
// neither reads this machine's profile nor starts a bus or keyring daemon that outlives it, and
// it stays off the maker's update and usage services.
class ProgramHome {
 public:
  ProgramHome() {
    for (const char* sub : {"config", "data", "cache", "runtime"})
      QDir(_home.path()).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  QString root() const { return _home.path(); }
  QString path(const QString& sub) const { return QDir(_home.path()).filePath(sub); }

  QProcessEnvironment environment(const QString& platform) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", _home.path());
    env.insert("XDG_CONFIG_HOME", path("config"));
    env.insert("XDG_DATA_HOME", path("data"));
    env.insert("XDG_CACHE_HOME", path("cache"));
    env.insert("XDG_RUNTIME_DIR", path("runtime"));
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path("runtime") + "/no-bus");
    env.insert("QT_QPA_PLATFORM", platform);
    env.insert("NO_AT_BRIDGE", "1");
    env.insert("KESTRIN_MAKER_SERVICES", "off");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    return env;
  }

  // The program's preferences file, written before it starts.
  bool writePreferences(const QByteArray& json) const {
    QDir().mkpath(path("config/kestrin"));
    QFile file(path("config/kestrin/preferences.json"));
    return file.open(QIODevice::WriteOnly) && file.write(json) == json.size();
  }

 private:
  QTemporaryDir _home;
};

// An X server of its own, started through xvfb-run, that lives as long as this object. The
// command it runs prints the display and its authority file, then waits for its input to close.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(std::chrono::milliseconds startLimit = std::chrono::seconds(60)) {
    if (QStandardPaths::findExecutable("xvfb-run").isEmpty()) return;
    _holder.setProgram("xvfb-run");
    _holder.setArguments({"-a", "-s", "-screen 0 1280x800x24 -nolisten tcp", "sh", "-c",
                          "echo \"$DISPLAY $XAUTHORITY\"; exec cat >/dev/null"});
    _holder.start();
    if (!_holder.waitForStarted(10000)) return;
    QDeadlineTimer deadline(startLimit);
    QByteArray line;
    while (!line.contains('\n') && !deadline.hasExpired() && _holder.state() == QProcess::Running) {
      _holder.waitForReadyRead(500);
      line += _holder.readAllStandardOutput();
    }
    const QStringList parts = QString::fromLocal8Bit(line).trimmed().split(' ');
    if (parts.size() == 2 && parts[0].startsWith(':')) {
      _display = parts[0];
      _authority = parts[1];
    }
  }
  ~VirtualDisplay() {
    _holder.closeWriteChannel();
    if (!_holder.waitForFinished(15000)) {
      _holder.terminate();
      _holder.waitForFinished(5000);
    }
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool ready() const { return !_display.isEmpty(); }
  const QString& display() const { return _display; }
  const QString& authority() const { return _authority; }

  // The environment with this display as the program's screen.
  QProcessEnvironment on(QProcessEnvironment env) const {
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", _display);
    env.insert("XAUTHORITY", _authority);
    return env;
  }

 private:
  QProcess _holder;
  QString _display;
  QString _authority;
};

}  // namespace kestrin::testing_support
