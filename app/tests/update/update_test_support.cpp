/*
 * Gives the update tests one Qt application object, digests, a manifest to edit and the path of
 * the apply script.
 */
#include "update_test_support.h"

#include <QCoreApplication>
#include <QCryptographicHash>

#include <cstdlib>

namespace kestrin::update_testing {

// QCoreApplication keeps references to argc and argv, so both are static and outlive it. An
// application that already exists is kept, and repeated calls do nothing.
void ensureApp() {
  static int argc = 1;
  static char name[] = "update_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
}

namespace {
// Calls ensureApp() during static initialisation, so the application exists before the first test,
// even one without a fixture.
[[maybe_unused]] const bool kAppReady = (ensureApp(), true);
}

QString sha256Of(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

Json validManifest(const std::string& installerUrl) {
  return Json{
      {"version", "1.0.4"},
      {"buildNumber", 31},
      {"installerUrl", installerUrl},
      {"sha256", std::string(64, 'a')},
      {"sizeBytes", 1000},
      {"enabled", true},
      {"releaseNotes", "Faster downloads"},
      {"mandatory", false},
  };
}

QString applyScriptPath() {
  // Without the variable the path is relative to the working directory.
  const char* source = std::getenv("KESTRIN_SOURCE_DIR");
  return QString::fromLocal8Bit(source ? source : ".") + QStringLiteral("/host/share/apply-update.sh");
}

}  // namespace kestrin::update_testing
