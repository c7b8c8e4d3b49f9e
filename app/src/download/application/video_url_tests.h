#pragma once

#include <QString>

namespace kestrin {

// Whether a link names a video: a known video site anywhere in the text, or a path that ends in
// a video file or playlist suffix. Used to route links to the video flow and to keep page links.
bool looksLikeVideoUrl(const QString& text);

// Whether the text mentions one of the known video sites. A plain substring test on the
// lower-cased text, not a host comparison, so it also holds for a site named in a query.
bool looksLikeVideoHostUrl(const QString& text);

}  // namespace kestrin
