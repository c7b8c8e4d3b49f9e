#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace kestrin::host {

// What the desktop and the browsers need to know of this program, written for the user at each
// start where it is missing or points at another executable:
// - the desktop entry kestrin.desktop, which opens kestrin:, pellmoor: and magnet: links with
//   this program, with kestrin and pellmoor made this user's default through xdg-mime (the
//   user's own choice of a magnet handler stays as it is);
// - the native-messaging manifests through which Chromium, Chrome and Firefox start
//   kestrin-handoff-host for the Kestrin extension: written when missing or when their name,
//   path, type or description differ, keeping every extension they list (a user or a
//   distributor may have added theirs).
class DesktopIntegration {
 public:
  struct Environment {
    QString executable;          // absolute path of this program
    QString applicationsFolder;  // ~/.local/share/applications
    QString xdgMime;             // the xdg-mime program, empty when there is none
    // Starts a program without a shell and without waiting for it.
    std::function<void(const QString& program, const QStringList& arguments)> run;
    QString handoffHost;                  // absolute path of kestrin-handoff-host
    QStringList chromiumManifestFolders;  // NativeMessagingHosts folders of the Chromium family
    QStringList firefoxManifestFolders;
    QStringList chromiumExtensionIds;
    QStringList firefoxExtensionIds;
  };

  // This user's folders, this executable and the hand-off host beside it.
  static Environment standardEnvironment();

  explicit DesktopIntegration(Environment environment);

  void install() const;

  // The entry's text for the executable.
  static QString desktopEntry(const QString& executable);
  // One argument of an Exec line, quoted and escaped where the desktop-entry rules ask for it.
  static QString execArgument(const QString& argument);

 private:
  void installDesktopEntry() const;
  void installManifests() const;

  Environment _environment;
};

}  // namespace kestrin::host
