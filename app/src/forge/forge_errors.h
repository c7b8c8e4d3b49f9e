#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace kestrin {

// The bridge is used in a state that does not allow it: initialised twice, not initialised, or
// bound to an engine built from another bridge interface.
class ForgeBridgeStateError : public std::logic_error {
 public:
  explicit ForgeBridgeStateError(const QString& message) : std::logic_error(message.toStdString()) {}
  QString message() const { return QString::fromUtf8(what()); }
};

// An export the engine library lacks; the text names the symbol.
class ForgeBridgeSymbolError : public std::invalid_argument {
 public:
  explicit ForgeBridgeSymbolError(const QString& message) : std::invalid_argument(message.toStdString()) {}
  QString message() const { return QString::fromUtf8(what()); }
};

// The engine's own error text, unchanged: what() is exactly that text.
class ForgeEngineError : public std::runtime_error {
 public:
  explicit ForgeEngineError(const QString& text) : std::runtime_error(text.toStdString()) {}
  QString message() const { return QString::fromUtf8(what()); }
};

// An unexpected failure that the engine caught at the bridge; what() is its description.
class ForgePanicError : public std::runtime_error {
 public:
  explicit ForgePanicError(const QString& text) : std::runtime_error(text.toStdString()) {}
  QString message() const { return QString::fromUtf8(what()); }
};

// A reply or stream item that does not decode (truncated, invalid UTF-8, unknown action or
// enumeration index).
class ForgeDecodeError : public std::runtime_error {
 public:
  explicit ForgeDecodeError(const QString& text) : std::runtime_error(text.toStdString()) {}
  QString message() const { return QString::fromUtf8(what()); }
};

}  // namespace kestrin
