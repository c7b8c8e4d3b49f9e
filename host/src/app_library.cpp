/*
 * Turns an ordered list of places into one loaded library with a bound entry function. Building
 * the list only puts paths together; open() is the first to touch the disk, and it ends in a
 * usable AppLibrary or an AppLibraryError.
 */
#include "app_library.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace kestrin::host {

QStringList appLibraryCandidates(const QString& executableDir, const QString& devLibDir) {
  QStringList candidates;
  if (!executableDir.isEmpty()) {
    candidates << QDir::cleanPath(executableDir + QStringLiteral("/../lib/") +
                                  QLatin1String(kAppLibraryFileName));
  }
  if (!devLibDir.isEmpty()) {
    const QString dev = QDir::cleanPath(devLibDir + QLatin1Char('/') + QLatin1String(kAppLibraryFileName));
    // Cleaned paths compare equal when they name one place: "/b/bin" and "/b/lib" as the two
    // folders both give "/b/lib/libkestrin_app.so", listed once.
    if (!candidates.contains(dev)) candidates << dev;
  }
  return candidates;
}

QString compiledDevLibDir() {
#ifdef KESTRIN_APP_DEV_LIB_DIR
  return QStringLiteral(KESTRIN_APP_DEV_LIB_DIR);
#else
  return {};
#endif
}

AppLibrary AppLibrary::open(const QStringList& candidates) {
  QString path;
  for (const QString& candidate : candidates) {
    if (QFileInfo(candidate).isFile()) {
      // The first existing file is final: if it fails to load, later candidates are not tried.
      path = candidate;
      break;
    }
  }
  if (path.isEmpty()) {
    throw AppLibraryError(std::string(kAppLibraryFileName) + " was not found in " +
                          candidates.join(QStringLiteral(", ")).toStdString());
  }
  // RTLD_NOW makes unresolved functions fail here, not at a later call.
  void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw AppLibraryError("cannot open " + path.toStdString() + ": " +
                          (why != nullptr ? why : "unknown error"));
  }
  dlerror();
  auto start = reinterpret_cast<KestrinAppStartFn>(dlsym(handle, KESTRIN_APP_START_SYMBOL));
  if (start == nullptr) {
    throw AppLibraryError(path.toStdString() + " has no entry " + KESTRIN_APP_START_SYMBOL);
  }
  return AppLibrary(path, start);
}

}  // namespace kestrin::host
