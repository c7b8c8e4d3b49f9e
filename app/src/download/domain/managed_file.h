#pragma once

#include <QString>

#include "download/domain/download_item.h"

namespace kestrin {

// The category a downloaded file is listed under: by MIME type first, then by extension.
FileCategory fileCategoryFor(const QString& mimeType, const QString& fileName);

}  // namespace kestrin
