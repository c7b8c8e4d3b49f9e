#include "download/data/header_parser.h"

namespace kestrin {

void setHeader(HeaderLines& headers, const QString& name, const QString& value) {
  for (auto& entry : headers) {
    if (entry.first == name) {
      entry.second = value;
      return;
    }
  }
  headers.append({name, value});
}

HeaderLines parseHeaderLines(const QString& text) {
  HeaderLines headers;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    const int colon = line.indexOf(QLatin1Char(':'));
    if (colon <= 0) continue;
    const QString name = line.left(colon).trimmed();
    if (name.isEmpty()) continue;
    setHeader(headers, name, line.mid(colon + 1).trimmed());
  }
  return headers;
}

HeaderLines buildRequestHeaders(const QString& headerLines, const QString& referer,
                                const QString& userAgent) {
  HeaderLines headers = parseHeaderLines(headerLines);
  if (!referer.trimmed().isEmpty()) setHeader(headers, QStringLiteral("Referer"), referer.trimmed());
  if (!userAgent.trimmed().isEmpty()) setHeader(headers, QStringLiteral("User-Agent"), userAgent.trimmed());
  return headers;
}

HeaderLines mergeRequestHeaders(const HeaderLines& headers) { return HeaderLines(headers); }

}  // namespace kestrin
