/*
 * Checks that ChannelDownloadFolderPicker turns a request into a pickFolder call on the host's
 * channel, and the host's reply into a path, none or a failure. The fixture plays the host on the
 * other end of one messenger, recording each call it answers.
 */
#include "shell_api/download_folder_picker.h"

#include <kestrin/testing/qt_await.h>

#include <gtest/gtest.h>

#include <memory>

namespace kestrin::add_link_views_test {
namespace {

using testing_support::awaitFinished;
using testing_support::failureOf;

// The host's end of the download-files channel, answering pickFolder as the test says.
class FolderPickerTest : public ::testing::Test {
 protected:
  // The answer is held by value in the handler, so a later call swaps in a new handler with a new
  // answer. The recorded calls keep adding up.
  void answerWith(channels::Value answer) {
    _host.setMethodCallHandler([this, answer](const channels::MethodCall& call, channels::MethodReply reply) {
      methods.push_back(call.method);
      arguments.push_back(call.arguments);
      reply.success(answer);
    });
  }

  // Must stay declared before _host, which is built from it: members are initialised in this order
  // and destroyed in reverse.
  std::unique_ptr<channels::Messenger> messenger = std::make_unique<channels::Messenger>();
  std::vector<std::string> methods;
  std::vector<channels::Value> arguments;

 private:
  channels::MethodChannel _host{messenger->host(), "pellmoor/download_files"};
};

TEST_F(FolderPickerTest, SendsTheStartFolderOnlyWhenGivenAndAnswersThePathOrNone) {
  answerWith("/media/usb");
  ChannelDownloadFolderPicker picker(messenger->app());
  auto chosen = picker.pickFolder(QStringLiteral("/home/user/Downloads"));
  ASSERT_TRUE(awaitFinished(chosen));
  EXPECT_EQ(chosen.result(), std::optional<QString>("/media/usb"));
  auto again = picker.pickFolder(std::nullopt);
  ASSERT_TRUE(awaitFinished(again));
  ASSERT_EQ(methods, (std::vector<std::string>{"pickFolder", "pickFolder"}));
  EXPECT_EQ(arguments[0], channels::Value({{"initialDirectory", "/home/user/Downloads"}}));
  EXPECT_EQ(arguments[1], channels::Value::object());

  answerWith(nullptr);
  // An empty folder still counts as given and is sent as "", whereas nullopt leaves the key out.
  auto cancelled = picker.pickFolder(QString());
  ASSERT_TRUE(awaitFinished(cancelled));
  EXPECT_EQ(cancelled.result(), std::nullopt);
  EXPECT_EQ(arguments.back(), channels::Value({{"initialDirectory", ""}}));
}

TEST_F(FolderPickerTest, AHostWithoutAHandlerFailsTheCall) {
  ChannelDownloadFolderPicker picker(messenger->app());
  auto chosen = picker.pickFolder(std::nullopt);
  ASSERT_TRUE(awaitFinished(chosen));
  EXPECT_TRUE(failureOf(chosen));
}

}  // namespace
}  // namespace kestrin::add_link_views_test
