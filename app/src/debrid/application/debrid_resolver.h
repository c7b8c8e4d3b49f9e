#pragma once

#include "core/header_map.h"
#include "debrid/domain/debrid_error.h"
#include "debrid/domain/debrid_unlock_result.h"

#include <QFuture>
#include <QString>

#include <optional>

namespace kestrin {

// What asking the debrid services about one link gave.
struct DebridResolution {
  std::optional<DebridUnlockResult> unlock;  // present on success
  std::optional<QString> host;               // the link's lower-cased host
  std::optional<QString> providerName;       // the service that unlocked, or the last one tried
  bool attempted = false;                    // a connected, active account covering the host was tried
  std::optional<DebridErrorKind> errorKind;  // the last failure's kind when every try failed
};

// Reroutes hoster links through the user's debrid accounts. Never fails because of a service:
// every service error ends as a resolution without an unlock.
class DebridResolver {
 public:
  virtual ~DebridResolver() = default;
  virtual QFuture<DebridResolution> resolve(const QString& link) = 0;
};

// The link, headers and file facts a download takes after debrid resolution.
struct DebridApplied {
  QString url;
  HeaderMap requestHeaders;
  std::optional<QString> fileName;
  std::optional<qint64> fileSize;
  std::optional<QString> providerName;
};

// Without an unlock the link and headers stay as they are; with one, the direct link, the
// headers with the unlock's own merged over them, and the unlocked name, size and provider.
DebridApplied applyDebrid(const HeaderMap& requestHeaders, const std::optional<QString>& providerName,
                          const QString& url, const std::optional<DebridUnlockResult>& unlock);

}  // namespace kestrin
