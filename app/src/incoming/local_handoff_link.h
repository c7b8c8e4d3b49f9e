#pragma once

#include "core/json.h"

#include <QString>

#include <stdexcept>

namespace kestrin {

// A hand-off body that cannot become a link; what() is the reason the sender is told.
class HandoffFormatException : public std::runtime_error {
 public:
  explicit HandoffFormatException(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromUtf8(what()); }
};

// Turns one hand-off (a JSON object keyed by "type", from a browser extension or the shared
// hand-off queue) into the app's own pellmoor: link, which downloadRequestFromIncomingLink reads.
// Throws HandoffFormatException for a URL that is not http(s), a yt-dlp hand-off without a
// format selector, or an unknown type.
QString localHandoffDownloadLink(const Json& body);

}  // namespace kestrin
