#include "core/preferences_store.h"
#include "core/secure_store.h"
#include "settings/settings_controller.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdlib>

using namespace kestrin;
using kestrin::test::runUntil;

namespace {

bool haveSessionBus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

SecureReadResult readNow(SecureStore& store, const QString& key) {
  std::optional<SecureReadResult> result;
  store.read(key, [&](SecureReadResult r) { result = std::move(r); });
  EXPECT_TRUE(runUntil([&] { return result.has_value(); }));
  return result.value_or(SecureReadResult{{}, QString("no answer")});
}

std::optional<QString> writeNow(SecureStore& store, const QString& key, const QString& value) {
  std::optional<std::optional<QString>> result;
  store.write(key, value, [&](std::optional<QString> e) { result = e; });
  EXPECT_TRUE(runUntil([&] { return result.has_value(); }));
  return result.value_or(QString("no answer"));
}

std::optional<QString> removeNow(SecureStore& store, const QString& key) {
  std::optional<std::optional<QString>> result;
  store.remove(key, [&](std::optional<QString> e) { result = e; });
  EXPECT_TRUE(runUntil([&] { return result.has_value(); }));
  return result.value_or(QString("no answer"));
}

}  // namespace

TEST(KeychainSecureStore, WritesReadsAndRemovesEntries) {
  ASSERT_TRUE(haveSessionBus()) << "run through scripts/with-test-session";
  KeychainSecureStore store("kestrin-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces));
  EXPECT_FALSE(readNow(store, "proxy_url").value);
  EXPECT_FALSE(readNow(store, "proxy_url").error) << "a missing entry is not an error";
  ASSERT_EQ(writeNow(store, "proxy_url", "socks5://u:p@127.0.0.1:1080"), std::nullopt);
  const auto back = readNow(store, "proxy_url");
  ASSERT_FALSE(back.error) << back.error->toStdString();
  EXPECT_EQ(back.value, QString("socks5://u:p@127.0.0.1:1080"));
  EXPECT_EQ(removeNow(store, "proxy_url"), std::nullopt);
  EXPECT_FALSE(readNow(store, "proxy_url").value);
  EXPECT_EQ(removeNow(store, "proxy_url"), std::nullopt);
}

// Child side: sets a few values through the controller, as a user session would, then exits.
TEST(KeychainSettingsChild, StoresSettings) {
  const char* prefsPath = std::getenv("KESTRIN_CHILD_PREFS");
  const char* service = std::getenv("KESTRIN_CHILD_SERVICE");
  if (!prefsPath || !service) GTEST_SKIP() << "runs only as the child of the persistence test";
  JsonFilePreferencesStore prefs(QString::fromUtf8(prefsPath));
  KeychainSecureStore secure(QString::fromUtf8(service));
  WindowsStartupService startup;
  SettingsController controller(prefs, secure, startup);
  bool loaded = false;
  controller.load([&] { loaded = true; });
  ASSERT_TRUE(runUntil([&] { return loaded; }));
  controller.setMaxConcurrentDownloads(4);
  controller.setMaxConnectionsPerDownload(8);
  controller.setDarkMode(true);
  controller.setLanguageCode("pt");
  controller.setTorrentSearchSourceEnabled("nyaa", false);
  controller.setProxyEnabled(true);
  std::optional<std::optional<QString>> written;
  controller.setProxyUrl("http://alice:pa55@127.0.0.1:3128", [&](std::optional<QString> e) { written = e; });
  ASSERT_TRUE(runUntil([&] { return written.has_value(); }));
  ASSERT_EQ(*written, std::nullopt);
}

TEST(KeychainSettings, ValuesSurviveANewProcessAndTheProxyStaysInTheKeyring) {
  ASSERT_TRUE(haveSessionBus()) << "run through scripts/with-test-session";
  QTemporaryDir dir;
  const QString prefsPath = dir.filePath("config/preferences.json");
  const QString service = "kestrin-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);

  QProcess child;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("KESTRIN_CHILD_PREFS", prefsPath);
  env.insert("KESTRIN_CHILD_SERVICE", service);
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QFile::symLinkTarget("/proc/self/exe"), {"--gtest_filter=KeychainSettingsChild.*"});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString output = QString::fromUtf8(child.readAll());
  ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
  ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();

  QFile file(prefsPath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray onDisk = file.readAll();
  EXPECT_FALSE(onDisk.contains("pa55")) << "the proxy address never reaches the preferences file";

  JsonFilePreferencesStore prefs(prefsPath);
  KeychainSecureStore secure(service);
  WindowsStartupService startup;
  SettingsController controller(prefs, secure, startup);
  bool loaded = false;
  controller.load([&] { loaded = true; });
  ASSERT_TRUE(runUntil([&] { return loaded; }));
  const auto& s = controller.state();
  EXPECT_EQ(s.maxConcurrentDownloads(), 4);
  EXPECT_EQ(s.maxConnectionsPerDownload(), 8);
  EXPECT_TRUE(s.darkMode());
  EXPECT_EQ(s.languageCode(), QString("pt"));
  EXPECT_EQ(s.torrentSearchEnabledSources(), (QStringList{"apibay", "yts"}));
  EXPECT_TRUE(s.proxyEnabled());
  EXPECT_EQ(s.proxyUrl(), "http://alice:pa55@127.0.0.1:3128");
  EXPECT_EQ(removeNow(secure, "proxy_url"), std::nullopt);
}
