#pragma once

#include <QString>

namespace kestrin {

// The folders the app keeps its data in. Tests build one over a temporary folder.
struct AppFolders {
  QString config;              // the preferences file lives here
  QString applicationSupport;  // torrent session, updates
  QString databases;           // pellmoor.db
  QString downloads;           // the user's Downloads folder

  QString preferencesFile() const;

  // The XDG locations for the application name set on the QCoreApplication.
  static AppFolders standard();
  // Everything below one root folder.
  static AppFolders under(const QString& root);
};

}  // namespace kestrin
