#pragma once

#include <QString>

namespace kestrin {

// A link as the screen shows it (details, tooltips): the password of its user information is
// left out, everything else stays as given. Copying a link still takes the full link.
QString displayUrl(const QString& url);

// Free text (an engine error, say) with the password of every link in it left out.
QString withoutUrlPasswords(const QString& text);

}  // namespace kestrin
