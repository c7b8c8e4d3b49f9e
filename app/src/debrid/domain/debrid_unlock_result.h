#pragma once

#include "core/header_map.h"

#include <QString>

#include <optional>

namespace kestrin {

// One direct link that a debrid service made of a hoster link.
struct DebridUnlockResult {
  QString url;  // never empty
  std::optional<QString> filename;
  std::optional<qint64> filesize;
  HeaderMap headers;  // extra request headers for the download, merged over the item's own

  friend bool operator==(const DebridUnlockResult&, const DebridUnlockResult&) = default;
};

}  // namespace kestrin
