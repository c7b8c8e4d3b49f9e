/*
 * Maps each service to its stored id and its display name, and finds a service again by comparing
 * a text with each stored id in turn.
 */
#include "debrid/domain/debrid_provider_id.h"

namespace kestrin {

QString debridProviderStoredId(DebridProviderId id) {
  switch (id) {
    case DebridProviderId::realDebrid:
      return QStringLiteral("real_debrid");
    case DebridProviderId::allDebrid:
      return QStringLiteral("all_debrid");
    case DebridProviderId::premiumize:
      return QStringLiteral("premiumize");
    case DebridProviderId::torBox:
      return QStringLiteral("torbox");
  }
  return {};
}

QString debridProviderDisplayName(DebridProviderId id) {
  switch (id) {
    case DebridProviderId::realDebrid:
      return QStringLiteral("Real-Debrid");
    case DebridProviderId::allDebrid:
      return QStringLiteral("AllDebrid");
    case DebridProviderId::premiumize:
      return QStringLiteral("Premiumize");
    case DebridProviderId::torBox:
      return QStringLiteral("TorBox");
  }
  return {};
}

std::optional<DebridProviderId> debridProviderFromId(const QString& storedId) {
  // The lookup asks debridProviderStoredId instead of keeping a second table, so a service is
  // found here once it has a case there and a place in kDebridProviderIds.
  for (const auto id : kDebridProviderIds)
    if (debridProviderStoredId(id) == storedId) return id;
  return std::nullopt;
}

}  // namespace kestrin
