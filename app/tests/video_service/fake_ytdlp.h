#pragma once

// A stand-in yt-dlp: a shell script in a temporary bin folder that logs its argument vector,
// what it read on standard input and its own /proc cmdline, then runs a behaviour snippet that
// the test wrote (print a fixture, fail, sleep).
#include "video/ytdlp_service.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace kestrin::video_test {

class FakeYtdlp {
 public:
  FakeYtdlp() {
    QDir().mkpath(bin());
    QDir().mkpath(home());
    write(program(), QByteArrayLiteral(R"SH(#!/bin/bash
dir="$FAKE_YTDLP_DIR"
n=$(ls "$dir"/calls 2>/dev/null | wc -l)
mkdir -p "$dir/calls"
printf '%s\x1f' "$@" > "$dir/calls/$(printf '%04d' "$n")"
tr '\0' '\037' < /proc/$$/cmdline > "$dir/cmdline-$n"
for a in "$@"; do
  if [ "$a" = "--config-locations" ]; then cat > "$dir/stdin-$n"; fi
done
source "$dir/behaviour"
)SH"));
    QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  QString root() const { return _dir.path(); }
  QString bin() const { return _dir.filePath(QStringLiteral("bin")); }
  QString home() const { return _dir.filePath(QStringLiteral("home")); }
  QString program() const { return bin() + QStringLiteral("/yt-dlp"); }

  // Bash run with the arguments in "$@" and $dir the control folder.
  void behave(const QByteArray& script) { write(root() + QStringLiteral("/behaviour"), script); }
  void fixture(const QString& name, const QByteArray& content) {
    write(root() + QLatin1Char('/') + name, content);
  }

  // The argument vectors of every run so far, in order.
  std::vector<QStringList> calls() const {
    std::vector<QStringList> out;
    QDir dir(root() + QStringLiteral("/calls"));
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
      QString text = QString::fromUtf8(readAll(dir.filePath(name)));
      if (text.endsWith(QChar(0x1f))) text.chop(1);
      out.push_back(text.isEmpty() ? QStringList{} : text.split(QChar(0x1f)));
    }
    return out;
  }
  QByteArray cmdline(int run) const { return readAll(root() + QStringLiteral("/cmdline-%1").arg(run)); }
  QByteArray standardInput(int run) const { return readAll(root() + QStringLiteral("/stdin-%1").arg(run)); }
  QByteArray file(const QString& name) const { return readAll(root() + QLatin1Char('/') + name); }

  YtdlpService::Environment environment(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    YtdlpService::Environment env;
    const ToolContext tools{.libraryDir = {}, .searchPath = {bin()}};
    env.findProgram = [tools] { return YtdlpExecutable::find(tools); };
    const QString h = home();
    env.homeDirectory = [h] { return h; };
    env.videoTimeout = timeout;
    env.playlistTimeout = timeout;
    env.terminateGrace = std::chrono::milliseconds(300);
    QProcessEnvironment process = QProcessEnvironment::systemEnvironment();
    process.insert(QStringLiteral("FAKE_YTDLP_DIR"), root());
    env.processEnvironment = process;
    return env;
  }

  static void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
  }
  static QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

 private:
  QTemporaryDir _dir;
};

}  // namespace kestrin::video_test
