#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace kestrin {

class VideoThumbnailLoader;

// Decodes thumbnail bytes from a site the user pasted: the decoder may claim at most the
// allocation limit, pictures larger than the cap on either side are refused, and the result is
// scaled down to cover the given box. None for anything that is not a picture.
std::optional<QImage> decodeVideoThumbnail(const QByteArray& bytes, QSize cover);
inline constexpr int kThumbnailMaxSide = 4096;

// The picture box of a video row: a dark rounded box, the thumbnail faded over it when one
// loaded (a red play glyph otherwise), the red play mark in the middle and the duration badge.
class VideoThumb : public QWidget {
 public:
  static constexpr int kWidth = 144;
  static constexpr int kHeight = 80;

  VideoThumb(std::optional<QString> url, std::optional<QString> duration,
             std::shared_ptr<VideoThumbnailLoader> loader, QWidget* parent = nullptr);

  enum class Picture { none, loading, shown, failed };
  Picture picture() const { return _picture; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QString> _duration;
  QImage _image;
  Picture _picture = Picture::none;
};

}  // namespace kestrin
