#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace kestrin {

// What a service says about the account behind a token.
struct DebridAccountInfo {
  std::optional<QDateTime> premiumUntil;  // end of the paid period, UTC
  std::optional<QString> label;           // user name, e-mail address or customer number
  std::optional<QString> note;            // a short usage line (points, fair-use share, volume)

  friend bool operator==(const DebridAccountInfo&, const DebridAccountInfo&) = default;
};

}  // namespace kestrin
