#pragma once

#include <QString>

#include <cstdint>

namespace kestrin {

// A byte count as the app shows sizes and, followed by "/s", speeds: 1024-based, one decimal
// from KB on, nothing above GB ("1024.0 GB" for a tebibyte), "--" for a negative count. The
// decimal point is "." in every language.
QString formatBytes(std::int64_t bytes);

// The short upper-case extension a file badge shows: at most 4 characters after the last ".",
// or "FILE" when the name has none.
QString ksFileExt(const QString& fileName);

}  // namespace kestrin
