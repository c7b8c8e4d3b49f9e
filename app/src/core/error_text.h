#pragma once

#include <QString>

#include <exception>

namespace kestrin {

// What a failure says about itself, for a notice or a log line: the message of a standard
// exception, else the fallback.
QString errorText(const std::exception_ptr& error, const QString& fallback = QStringLiteral("unknown error"));

}  // namespace kestrin
