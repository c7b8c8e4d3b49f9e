#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace kestrin {

// QUrl(text, mode), the same every time. A link handed in passes several checks on its way to
// the dialog (web link, video site, Drive, the probe), and each parsed it anew: about 10 ms for a
// link of a megabyte, on the window's thread. The last few long ones are kept; short links are
// parsed each time.
QUrl parsedUrl(const QString& text, QUrl::ParsingMode mode = QUrl::TolerantMode);

// make(text), kept for the last few long texts like parsedUrl: for work on a link that is as
// costly as parsing it and gives the same answer for the same text.
QString keptForLongText(const char* purpose, const QString& text, const std::function<QString()>& make);

}  // namespace kestrin
