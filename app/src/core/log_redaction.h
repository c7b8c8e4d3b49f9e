#pragma once

#include <QString>

namespace kestrin {

// Removes secrets from free text before it is logged or stored: URL queries become
// "__redacted__", fragments and user information are dropped, and the values of credential
// headers, bearer tokens and password or token assignments become "<redacted>".
QString redactForLog(const QString& text);

}  // namespace kestrin
