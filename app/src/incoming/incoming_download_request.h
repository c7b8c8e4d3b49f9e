#pragma once

#include "core/header_map.h"
#include "download/application/download_metadata.h"
#include "download/application/ytdlp_task.h"
#include "download/domain/media_tasks.h"

#include <QString>

#include <optional>

namespace kestrin {

// One download handed in from outside the window: a browser extension, a link the desktop
// opened with the app, the clipboard or a drop. At most one of the tasks and torrentLink is set.
struct IncomingDownloadRequest {
  // The normalised web URL, the magnet link, the .torrent URL, the video stream of a media
  // pair, the HLS playlist or the page of a yt-dlp job.
  QString url;
  std::optional<QString> filename;
  std::optional<QString> mimeType;
  // Sent with the probe and the download.
  HeaderMap requestHeaders;
  std::optional<MediaMergeTask> mediaTask;
  std::optional<HlsDownloadTask> hlsTask;
  std::optional<YtdlpTask> ytdlpTask;
  // The magnet link or the web URL of a .torrent file; set only for torrent requests.
  std::optional<QString> torrentLink;

  // Whether the request says enough about its file to go on without a successful probe.
  bool hasFallbackHints() const;
  // attachment; filename="<name without double quotes>" when a name was given.
  std::optional<QString> contentDisposition() const;
  // Two requests with the same key are the same download: the yt-dlp page and its format
  // selector, else the URL.
  QString dedupeKey() const;
  // Replaces url and headers, and the name when one is given.
  IncomingDownloadRequest copyWith(const QString& newUrl, const HeaderMap& headers,
                                   const std::optional<QString>& newFilename = std::nullopt) const;
  // The metadata the request yields on its own, without any network access.
  DownloadMetadata toFallbackMetadata() const;

  friend bool operator==(const IncomingDownloadRequest&, const IncomingDownloadRequest&) = default;
};

// Reads any incoming link text (web, magnet, or the app's own kestrin: and pellmoor: links);
// none for anything it cannot read. Never throws.
std::optional<IncomingDownloadRequest> downloadRequestFromIncomingLink(const QString& text);

// "attachment; filename=" and the name in double quotes.
QString attachmentDisposition(const QString& name);

// A title or quality made safe as part of a file name: no path or reserved characters, single
// spaces, at most 96 characters; "Video" when nothing is left.
QString cleanFilePart(const QString& text);

// The text of an http or https URL after parsing (scheme and host in lower case, escapes
// canonical); none for anything else.
std::optional<QString> normalizedWebUrl(const QString& text);

}  // namespace kestrin
