#pragma once

#include <QString>
#include <QUrl>

namespace kestrin {

// Longest name most Linux file systems accept for one path component, in bytes.
inline constexpr int kFileSystemNameBytes = 255;
// Room for the longest suffix put after a download's name while it is under way: the temporary
// ".kestrin.part" with an engine part number (".part_N" or ".N.part"), the media and merge
// temporaries (".kestrin-merged.part.mp4") and yt-dlp's format parts (".f<id>.<ext>.part").
inline constexpr int kTemporarySuffixBytes = 40;
// Longest name given to a download, so that every file written on its way fits as well.
inline constexpr int kMaxFileNameBytes = kFileSystemNameBytes - kTemporarySuffixBytes;

// Turns any text into a name that is safe as one file name inside a folder: no path separators
// or characters the desktop file systems refuse, no control characters, never "." or "..",
// at most kMaxFileNameBytes bytes of UTF-8 (the extension is kept when the name is cut).
QString sanitizeFileName(const QString& name);

// Picks a file name from a Content-Disposition value, else from the URL's last path segment,
// else defaultName (returned as given).
QString suggestFileName(const QUrl& url, const QString& contentDisposition = QString(),
                        const QString& defaultName = QStringLiteral("download.bin"));

// The content type to record for a file: the server's type unless it is a generic binary one,
// else a guess from the file name.
QString suggestMimeType(const QString& fileName, const QString& contentType = QString());

// Percent-decodes text as UTF-8; returns a null QString when an escape is malformed or the bytes
// are not valid UTF-8.
QString percentDecodeStrict(const QString& text);

}  // namespace kestrin
