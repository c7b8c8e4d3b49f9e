#pragma once

#include <QString>

#include <array>
#include <optional>

namespace kestrin {

// The four debrid services. The member order is the order of `values`, the order restore walks
// and the magnet route's fallback order.
enum class DebridProviderId { realDebrid, allDebrid, premiumize, torBox };

inline constexpr std::array<DebridProviderId, 4> kDebridProviderIds{
    DebridProviderId::realDebrid, DebridProviderId::allDebrid, DebridProviderId::premiumize,
    DebridProviderId::torBox};

// The stored form: what the priority and disabled lists hold and what token keys are built from.
QString debridProviderStoredId(DebridProviderId id);
// What logs, notices and cards show.
QString debridProviderDisplayName(DebridProviderId id);
// The first service whose stored id equals the text exactly (no trimming, case-sensitive).
std::optional<DebridProviderId> debridProviderFromId(const QString& storedId);

}  // namespace kestrin
