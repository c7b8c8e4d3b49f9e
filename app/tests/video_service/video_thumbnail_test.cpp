#include "download/application/proxied_client.h"
#include "test_http_server.h"
#include "video/video_thumbnail_loader.h"

#include "../forge/qt_await.h"

#include <gtest/gtest.h>

namespace kestrin::video_test {
namespace {

using testing_support::awaitFinished;

QString q(const std::string& s) { return QString::fromStdString(s); }

class VideoThumbnailTest : public ::testing::Test {
 protected:
  std::optional<QByteArray> load(const QString& url) {
    auto future = loader.load(url);
    EXPECT_TRUE(awaitFinished(future));
    return future.isFinished() && future.resultCount() ? future.result() : std::nullopt;
  }
  kestrin::testing::TestHttpServer server;
  std::shared_ptr<HttpClient> client{buildProxiedClient(std::nullopt)};
  VideoThumbnailLoader loader{client};
};

TEST_F(VideoThumbnailTest, FetchesOnceAndRefusesOversizedErrorAndForeignLinks) {
  server.add_bytes("/thumb.jpg", std::string(5000, 'j'), "image/jpeg");
  server.add_generated("/huge.jpg", kThumbnailMaxBytes + 1);
  const auto first = load(q(server.url("/thumb.jpg")));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 5000);
  EXPECT_EQ(load(q(server.url("/thumb.jpg"))), first);
  EXPECT_EQ(server.requests_for("/thumb.jpg").size(), 1u);

  EXPECT_EQ(load(q(server.url("/huge.jpg"))), std::nullopt);
  EXPECT_EQ(load(q(server.url("/missing.jpg"))), std::nullopt);
  EXPECT_EQ(load(QStringLiteral("file:///etc/passwd")), std::nullopt);
  EXPECT_EQ(load(QStringLiteral("not a link")), std::nullopt);
}

}  // namespace
}  // namespace kestrin::video_test
