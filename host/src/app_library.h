#pragma once

#include "host_entry.h"

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace kestrin::host {

inline constexpr const char* kAppLibraryFileName = "libkestrin_app.so";

// The app library could not be found, opened or entered; the message says which and where.
class AppLibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the app library may be, first match wins: "../lib" from the program's own folder (the
// installed layout, and a build tree's), then the library folder of the build tree the program
// was built in. Never the working directory or the environment: whoever can set those must not
// choose the code this program runs. devLibDir empty: no build-tree place.
QStringList appLibraryCandidates(const QString& executableDir, const QString& devLibDir);

// The build tree's library folder compiled into this program, empty for none.
QString compiledDevLibDir();

// The app library, opened and bound to its entry. It is never closed: its code runs until the
// process ends.
class AppLibrary {
 public:
  // Opens the first existing candidate. Throws AppLibraryError naming the places looked at when
  // there is none, the loader's reason when it does not open, or the missing entry.
  static AppLibrary open(const QStringList& candidates);

  const QString& path() const { return _path; }
  int start(const KestrinHostContext& context) const { return _start(&context); }

 private:
  AppLibrary(QString path, KestrinAppStartFn start) : _path(std::move(path)), _start(start) {}

  QString _path;
  KestrinAppStartFn _start;
};

}  // namespace kestrin::host
