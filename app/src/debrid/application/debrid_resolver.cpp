/*
 * Turns the outcome of a debrid lookup into what a download will use, working on a copy so the
 * caller's headers stay untouched.
 */
#include "debrid/application/debrid_resolver.h"

namespace kestrin {

DebridApplied applyDebrid(const HeaderMap& requestHeaders, const std::optional<QString>& providerName,
                          const QString& url, const std::optional<DebridUnlockResult>& unlock) {
  // The provider name is left out here even when one was passed in, so a name in the result means
  // an unlock took place.
  if (!unlock) return DebridApplied{.url = url, .requestHeaders = requestHeaders};
  HeaderMap headers = requestHeaders;
  for (const auto& [name, value] : unlock->headers) headers.insert(name, value);
  return DebridApplied{.url = unlock->url,
                       .requestHeaders = headers,
                       .fileName = unlock->filename,
                       .fileSize = unlock->filesize,
                       .providerName = providerName};
}

}  // namespace kestrin
