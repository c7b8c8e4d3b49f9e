// "pellmoor/download_files": the folder chooser (a stand-in panel and the real dialog) and the
// account's Downloads folder.
#include "download_files_bridge.h"
#include "main_window.h"
#include "qt_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

using namespace kestrin;
using namespace kestrin::host;
using host_testing::awaitFinished;
using host_testing::failsWith;
using host_testing::processUntil;

namespace {

// Answers with a fixed choice and remembers what it was asked.
class ScriptedPanel final : public FolderPanel {
 public:
  explicit ScriptedPanel(std::optional<QString> choice) : _choice(std::move(choice)) {}
  // Calls done before returning, so the bridge gets its answer while it is still inside the
  // request. The real dialog answers later, from the event loop.
  void chooseFolder(QWidget* parent, const QString& initialDirectory, Done done) override {
    ++calls;
    askedParent = parent;
    askedInitialDirectory = initialDirectory;
    done(_choice);
  }
  // Starts at zero so that a test can also prove the panel was never asked.
  int calls = 0;
  QWidget* askedParent = nullptr;
  QString askedInitialDirectory;

 private:
  // No value plays the user cancelling the panel.
  std::optional<QString> _choice;
};

// Both ends of the channel live in this process on one messenger: the bridge on the host side, the
// test as the app. The messenger is declared before the channel that is built from it.
class DownloadFilesTest : public ::testing::Test {
 protected:
  // Runs the event loop until the answer is there. It can't be used with the real dialog, because
  // that answer comes after the dialog is closed, which the test has to do itself.
  QFuture<channels::Value> call(const std::string& method, channels::Value arguments = nullptr) {
    QFuture<channels::Value> answer = app.invokeMethod(method, std::move(arguments));
    EXPECT_TRUE(awaitFinished(answer));
    return answer;
  }

  channels::Messenger messenger;
  channels::MethodChannel app{messenger.app(), DownloadFilesBridge::kChannelName};
  MainPlythWindow window;
  // The bridge is given a function and not a window pointer, so the parent is looked up through
  // it.
  std::function<QWidget*()> windowRef = [this]() -> QWidget* { return &window; };
};

struct StartFolderCase {
  const char* name;
  channels::Value arguments;
  // The folder the panel should be asked to start in. Empty text leaves the choice to the panel.
  const char* expected;
};

class PickFolderStart : public DownloadFilesTest, public ::testing::WithParamInterface<StartFolderCase> {};

TEST_P(PickFolderStart, OpensThePanelInTheGivenFolderOrItsDefault) {
  // Shared with the bridge, so the test can still read what the panel was asked after the reply.
  auto panel = std::make_shared<ScriptedPanel>(QStringLiteral("/srv/chosen"));
  DownloadFilesBridge host(messenger.host(), windowRef, panel);

  const auto answer = call("pickFolder", GetParam().arguments);

  EXPECT_EQ(answer.result(), channels::Value("/srv/chosen"));
  EXPECT_EQ(panel->calls, 1);
  EXPECT_EQ(panel->askedParent, &window);
  EXPECT_EQ(panel->askedInitialDirectory.toStdString(), GetParam().expected);
}

// Arguments of the wrong shape are not an error: the number 7, a list, a missing map and an empty
// map all lead to an empty start folder, and the panel still opens.
INSTANTIATE_TEST_SUITE_P(
    DownloadFiles, PickFolderStart,
    ::testing::Values(StartFolderCase{"Given", {{"initialDirectory", "/srv/media"}}, "/srv/media"},
                      StartFolderCase{"EmptyText", {{"initialDirectory", ""}}, ""},
                      StartFolderCase{"EmptyMap", channels::Value::object(), ""},
                      StartFolderCase{"NotText", {{"initialDirectory", 7}}, ""},
                      StartFolderCase{"NoMap", nullptr, ""}, StartFolderCase{"ListInsteadOfMap", {1, 2}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadFilesTest, ACancelledPanelRepliesNull) {
  // Cancelling is a normal outcome, so the app gets a null result and not an error.
  auto panel = std::make_shared<ScriptedPanel>(std::nullopt);
  DownloadFilesBridge host(messenger.host(), windowRef, panel);

  const auto answer = call("pickFolder", channels::Value::object());

  EXPECT_TRUE(answer.result().is_null());
}

// The real dialog over the real window: it opens in the start folder with "Choose" on its
// button, and the folder chosen in it is the reply.
class RealFolderDialog : public DownloadFilesTest {
 protected:
  // A failed assertion in SetUp keeps the test body from running, so no test goes on without its
  // folders. The window is shown first because the dialog opens over it.
  void SetUp() override {
    ASSERT_TRUE(QDir(root.path()).mkpath("Movies/Incoming"));
    window.show();
  }
  // The dialog appears while events are processed, so it is looked up again on each round by its
  // object name among the window's children. It can be null after a timeout, which callers must
  // check before using it.
  QFileDialog* openDialog() {
    QFileDialog* dialog = nullptr;
    EXPECT_TRUE(processUntil([&] {
      dialog = window.findChild<QFileDialog*>(QLatin1String(DialogFolderPanel::kDialogObjectName));
      return dialog != nullptr && dialog->isVisible();
    }));
    return dialog;
  }

  QTemporaryDir root;
};

TEST_F(RealFolderDialog, RepliesWithTheFolderChosenInTheDialog) {
  // Without a panel argument the bridge uses the real dialog.
  DownloadFilesBridge host(messenger.host(), windowRef);
  const QString start = root.filePath("Movies");
  const QString chosen = root.filePath("Movies/Incoming");

  // Invoked directly and not through call(), which would block on an answer that needs the dialog
  // to be closed first.
  QFuture<channels::Value> answer =
      app.invokeMethod("pickFolder", {{"initialDirectory", start.toStdString()}});
  QFileDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
  EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Choose"));
  // Canonical paths are compared because the temporary folder may be reached through a symbolic
  // link.
  EXPECT_EQ(dialog->directory().canonicalPath().toStdString(), QDir(start).canonicalPath().toStdString());
  // The user opens the folder in the dialog and presses Choose.
  dialog->setDirectory(chosen);
  // Queued, so the dialog closes while awaitFinished() runs the event loop. accept() is protected
  // in QFileDialog but is a slot, so it can be called by name. With the dialog as context, the
  // timer is dropped if the dialog goes away first.
  QTimer::singleShot(0, dialog, [dialog] { QMetaObject::invokeMethod(dialog, "accept"); });

  ASSERT_TRUE(awaitFinished(answer));
  // Checked before get<std::string>(), which would throw on a null reply.
  ASSERT_TRUE(answer.result().is_string());
  EXPECT_EQ(QDir(QString::fromStdString(answer.result().get<std::string>())).canonicalPath().toStdString(),
            QDir(chosen).canonicalPath().toStdString());
}

TEST_F(RealFolderDialog, RepliesNullWhenTheDialogIsCancelled) {
  DownloadFilesBridge host(messenger.host(), windowRef);

  QFuture<channels::Value> answer = app.invokeMethod("pickFolder", {{"initialDirectory", ""}});
  QFileDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  // reject() is public, so the timer can take it directly, unlike accept() in the test above.
  QTimer::singleShot(0, dialog, &QFileDialog::reject);

  ASSERT_TRUE(awaitFinished(answer));
  EXPECT_TRUE(answer.result().is_null());
}

// A desktop whose download folder is not ~/Downloads (a French one, say), and one that names none.
TEST_F(DownloadFilesTest, DefaultDownloadsDirectoryIsTheDesktopsDownloadFolder) {
  DownloadFilesBridge host(messenger.host(), windowRef);
  QTemporaryDir home;
  // The variables belong to the whole process, so they are saved here and put back before the
  // results are checked; later tests would otherwise see the temporary home.
  const QByteArray savedHome = qgetenv("HOME");
  const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", home.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", QDir(home.path()).filePath("config").toLocal8Bit());
  QDir(home.path()).mkpath("config");
  QDir(home.path()).mkpath("Téléchargements");
  QFile dirs(QDir(home.path()).filePath("config/user-dirs.dirs"));
  ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
  // The literal is split after the second escaped byte because a hex escape takes in each hex
  // digit that follows, and the c of the next syllable is one. The two bytes c3 a9 are the UTF-8
  // form of é.
  dirs.write(
      "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/T\xc3\xa9l\xc3\xa9"
      "chargements\"\n");
  dirs.close();

  const auto french = call("defaultDownloadsDirectory");
  // With the settings file gone, the same bridge must answer differently, so the folder is worked
  // out at each call and not remembered.
  dirs.remove();
  const auto none = call("defaultDownloadsDirectory");
  qputenv("HOME", savedHome);
  // An unset variable comes back as a null array. It has to be unset again, since writing an empty
  // value would leave behind a variable that was not there before.
  if (savedConfig.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", savedConfig);
  }

  EXPECT_EQ(french.result(), channels::Value(QDir(home.path()).filePath("Téléchargements").toStdString()));
  // No Downloads folder was made in the temporary home, so the fallback path is replied whether or
  // not the folder exists.
  EXPECT_EQ(none.result(), channels::Value(QDir(home.path()).filePath("Downloads").toStdString()));
}

TEST_F(DownloadFilesTest, OtherMethodsAreNotImplemented) {
  auto panel = std::make_shared<ScriptedPanel>(QStringLiteral("/never"));
  DownloadFilesBridge host(messenger.host(), windowRef, panel);
  // PickFolder differs from a real method in its first letter alone: names are matched with their
  // case.
  for (const char* method : {"listDownloads", "PickFolder", "revealFile"}) {
    EXPECT_TRUE(failsWith<channels::MissingPluginError>(call(method))) << method;
  }
  EXPECT_EQ(panel->calls, 0);
}

}  // namespace
