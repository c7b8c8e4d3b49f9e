/*
 * Registers the program with a Linux desktop for one user: a desktop entry that claims link
 * schemes, and manifests that let browsers start the hand-off host. The paths, ids and the process
 * runner come in through an Environment, which standardEnvironment fills from the system and the
 * constructor stores. install then writes the entry first and the manifests second, and neither
 * step depends on the other. Files that already name the right executable are left as they are, so
 * repeated calls normally write nothing. Failures are logged, not returned.
 */
#include "desktop_integration.h"

#include <kestrin/shared_store/handoff_host_config.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <optional>
#include <utility>

namespace kestrin::host {

namespace {

const QString kDesktopFileName = QStringLiteral("kestrin.desktop");
// The user's magnet handler is theirs to choose; the entry only offers itself for magnets.
const QStringList kDefaultSchemes = {QStringLiteral("x-scheme-handler/kestrin"),
                                     QStringLiteral("x-scheme-handler/pellmoor")};

// A file that is missing or cannot be opened reads the same as an empty one; both callers treat
// that as nothing installed yet.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QSaveFile collects the contents in a temporary file and commit renames it over the target, so a
// reader never meets half a file. A failed write is remembered and makes commit return false,
// which is why the result of write is not checked.
bool writeFile(const QString& path, const QByteArray& contents) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(contents);
  return file.commit();
}

QStringList splitIds(const char* ids) {
  return QString::fromUtf8(ids).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// Returns without waiting. The outcome arrives through signals, so the thread needs a running
// event loop, and the process object deletes itself once it has ended.
void runDetached(const QString& program, const QStringList& arguments) {
  auto* process = new QProcess(QCoreApplication::instance());
  process->setProgram(program);
  process->setArguments(arguments);
  process->setStandardInputFile(QProcess::nullDevice());
  QObject::connect(process, &QProcess::finished, process, [process](int code, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit || code != 0) {
      qWarning().noquote() << "[Kestrin]" << process->program()
                           << "failed:" << QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
    }
    process->deleteLater();
  });
  // A program that fails to start never emits finished, so it is released here. A crash does emit
  // finished, and handling it here as well would report it twice.
  QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    qWarning().noquote() << "[Kestrin] cannot start" << process->program() << ":" << process->errorString();
    process->deleteLater();
  });
  process->start();
}

// The manifest's own fields; the list of allowed extensions is the user's and the distributor's
// as much as this program's.
QJsonObject ownFields(const QString& hostPath) {
  QJsonObject object;
  object.insert(QStringLiteral("name"), QString::fromLatin1(kNativeHostName));
  object.insert(QStringLiteral("description"), QStringLiteral("Kestrin browser hand-off"));
  object.insert(QStringLiteral("path"), hostPath);
  object.insert(QStringLiteral("type"), QStringLiteral("stdio"));
  return object;
}

// What to write at path, or nothing when the manifest there already has the own fields: one
// that is missing or unreadable gets the shipped ids; one whose own fields differ gets them
// mended and keeps every id it lists, the shipped ones added after.
std::optional<QByteArray> manifestUpdate(const QString& path, const QString& hostPath, const char* allowedKey,
                                         const QJsonArray& shipped) {
  const QJsonObject own = ownFields(hostPath);
  QJsonParseError error{};
  const QJsonDocument existing = QJsonDocument::fromJson(readFile(path), &error);
  QJsonObject object =
      error.error == QJsonParseError::NoError && existing.isObject() ? existing.object() : QJsonObject();
  // An empty object means there was no usable manifest, so it counts as different and gets
  // written. The allowed list is not compared: an id the user removed stays removed while the own
  // fields match.
  bool same = !object.isEmpty();
  for (auto it = own.constBegin(); it != own.constEnd(); ++it)
    same = same && object.value(it.key()) == it.value();
  if (same) return std::nullopt;
  QJsonArray allowed = object.value(QLatin1String(allowedKey)).toArray();
  // Order is kept and duplicates are skipped: a list of [a, x] with shipped ids [a, b] becomes [a,
  // x, b].
  for (const QJsonValue& id : shipped)
    if (!allowed.contains(id)) allowed.append(id);
  for (auto it = own.constBegin(); it != own.constEnd(); ++it) object.insert(it.key(), it.value());
  object.insert(QLatin1String(allowedKey), allowed);
  return QJsonDocument(object).toJson();
}

}  // namespace

DesktopIntegration::Environment DesktopIntegration::standardEnvironment() {
  const QString home = QDir::homePath();
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  Environment environment;
  // An absolute path, because the desktop entry may be launched from any working directory.
  environment.executable = QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
  environment.applicationsFolder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
  environment.xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  environment.run = &runDetached;
  environment.handoffHost =
      QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(kHandoffHostExecutable));
  environment.chromiumManifestFolders = {config + "/chromium/NativeMessagingHosts",
                                         config + "/google-chrome/NativeMessagingHosts"};
  environment.firefoxManifestFolders = {home + "/.mozilla/native-messaging-hosts"};
  environment.chromiumExtensionIds = splitIds(kChromiumExtensionIds);
  environment.firefoxExtensionIds = splitIds(kFirefoxExtensionIds);
  return environment;
}

DesktopIntegration::DesktopIntegration(Environment environment) : _environment(std::move(environment)) {}

void DesktopIntegration::install() const {
  installDesktopEntry();
  installManifests();
}

// Quotes one argument for an Exec line in two layers: first for the command line, then for the
// entry's string format. A folder "my $app" becomes "my \$app" and then "my \\$app" inside the
// quotes; a single backslash ends up as four.
QString DesktopIntegration::execArgument(const QString& argument) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  QString quoted = argument;
  // A lone percent sign would begin a field code such as %u. Doubling it needs no quotes, so a
  // path with only this character returns unquoted.
  quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
  if (std::none_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); }))
    return quoted;
  QString inner;
  for (const QChar c : quoted) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
      inner += QLatin1Char('\\');
    inner += c;
  }
  // The value is a string of the entry format too, whose own escape is a backslash.
  inner.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  // These come after the doubling of backslashes; done earlier, their own backslash would be
  // doubled and no longer mean a line break or tab.
  inner.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
  inner.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
  return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString DesktopIntegration::desktopEntry(const QString& executable) {
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Kestrin\n"
             "GenericName=Download Manager\n"
             "Comment=Download files, videos and torrents\n"
             "Exec=%1 %u\n"
             "Icon=kestrin\n"
             "Terminal=false\n"
             "Categories=Network;FileTransfer;\n"
             "MimeType=x-scheme-handler/kestrin;x-scheme-handler/pellmoor;x-scheme-handler/magnet;\n"
             "StartupWMClass=kestrin\n")
      .arg(execArgument(executable));
}

void DesktopIntegration::installDesktopEntry() const {
  if (_environment.applicationsFolder.isEmpty()) return;
  const QString path = QDir(_environment.applicationsFolder).filePath(kDesktopFileName);
  const QByteArray wanted = desktopEntry(_environment.executable).toUtf8();
  // An entry that starts this executable is left alone, edits of its other lines included.
  const QByteArray execLine = "\nExec=" + execArgument(_environment.executable).toUtf8() + " %u\n";
  // The newline put in front lets the Exec line match at the very start of the file too. The match
  // runs to the line's end, so an entry for /usr/bin/kestrin-beta does not pass for
  // /usr/bin/kestrin. Returning here also skips xdg-mime, leaving a handler the user chose later
  // in place.
  if (("\n" + readFile(path)).contains(execLine)) return;
  if (!writeFile(path, wanted)) {
    qWarning().noquote() << "[Kestrin] cannot write the desktop entry" << path;
    return;
  }
  if (_environment.xdgMime.isEmpty()) {
    qWarning().noquote() << "[Kestrin] no xdg-mime: kestrin and pellmoor links may open elsewhere";
    return;
  }
  // Runs only after the entry is written, since xdg-mime is given the entry's file name and not
  // its contents.
  _environment.run(_environment.xdgMime,
                   QStringList{QStringLiteral("default"), kDesktopFileName} + kDefaultSchemes);
}

void DesktopIntegration::installManifests() const {
  // Without a host that can be run, no manifest is written or mended, as it would point browsers
  // at a program they cannot start.
  if (!QFileInfo(_environment.handoffHost).isExecutable()) {
    qWarning().noquote() << "[Kestrin] no" << _environment.handoffHost
                         << ": the browser extension cannot hand links over";
    return;
  }
  QJsonArray origins;
  for (const QString& id : _environment.chromiumExtensionIds)
    origins.append(QStringLiteral("chrome-extension://%1/").arg(id));
  QJsonArray extensions;
  for (const QString& id : _environment.firefoxExtensionIds) extensions.append(id);
  // Browsers look a host up by its name, so the file name has to match the name field inside the
  // manifest.
  const QString fileName = QString::fromLatin1(kNativeHostName) + QStringLiteral(".json");
  // Each folder is handled by itself, and one that cannot be written does not keep the others from
  // getting their manifest. Missing folders are created, whether or not the browser is installed.
  const auto place = [&](const QStringList& folders, const char* allowedKey, const QJsonArray& shipped) {
    for (const QString& folder : folders) {
      const QString path = QDir(folder).filePath(fileName);
      const std::optional<QByteArray> contents =
          manifestUpdate(path, _environment.handoffHost, allowedKey, shipped);
      if (contents && !writeFile(path, *contents)) qWarning().noquote() << "[Kestrin] cannot write" << path;
    }
  };
  place(_environment.chromiumManifestFolders, "allowed_origins", origins);
  place(_environment.firefoxManifestFolders, "allowed_extensions", extensions);
}

}  // namespace kestrin::host
