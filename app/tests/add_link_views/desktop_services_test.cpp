// The desktop defaults of the add-link dialogs: the link-file dialog and the poster client.
#include "add_link_views_fixture.h"

#include "settings/app_settings.h"

#include <QFileDialog>

namespace kestrin::add_link_views_test {
namespace {

class DesktopDefaultsTest : public AddLinkViewsTest {};

TEST_F(DesktopDefaultsTest, TheLinkFileDialogOpensWithoutBlockingAndACancelAnswersNone) {
  std::optional<std::optional<QString>> answer;
  OverlayAddLinkDialogs::fileDialogLinkChooser()(window.get(),
                                                 [&answer](std::optional<QString> path) { answer = path; });
  // Back here at once: the dialog waits for the user without an event loop of its own.
  auto* dialog = window->findChild<QFileDialog*>(QStringLiteral("add-url-import-dialog"));
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(answer.has_value());
  EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("links (*.txt *.csv)")});
  EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
  dialog->reject();
  settle();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, std::nullopt);
}

TEST_F(DesktopDefaultsTest, PostersFollowTheProxySettingAndNeverGoAroundABrokenOne) {
  AppSettings::Fields fields;
  fields.proxyEnabled = false;
  fields.proxyUrl = QStringLiteral("not a proxy");
  AppSettings settings(fields);
  const auto factory = OverlayAddLinkDialogs::proxiedPosterClient([&settings] { return settings; });
  EXPECT_TRUE(factory());
  fields.proxyEnabled = true;
  settings = AppSettings(fields);
  EXPECT_FALSE(factory());
  fields.proxyUrl = QStringLiteral("socks5://127.0.0.1:1080");
  settings = AppSettings(fields);
  EXPECT_TRUE(factory());
}

}  // namespace
}  // namespace kestrin::add_link_views_test
