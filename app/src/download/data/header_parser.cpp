/*
 * Turns typed header text into a HeaderMap, one line at a time, then lays the separately given
 * Referer and User-Agent over it.
 */
#include "download/data/header_parser.h"

namespace kestrin {

HeaderMap parseHeaderLines(const QString& text) {
  HeaderMap headers;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    const int colon = line.indexOf(QLatin1Char(':'));
    if (colon <= 0) continue;
    const QString name = line.left(colon).trimmed();
    if (name.isEmpty()) continue;
    // Splits at the first colon alone, so "X: a:b" gives the value "a:b"; trimming also drops the
    // carriage return of CRLF text.
    headers.insert(name, line.mid(colon + 1).trimmed());
  }
  return headers;
}

HeaderMap buildRequestHeaders(const QString& headerLines, const QString& referer, const QString& userAgent) {
  HeaderMap headers = parseHeaderLines(headerLines);
  if (!referer.trimmed().isEmpty()) headers.insert(QStringLiteral("Referer"), referer.trimmed());
  if (!userAgent.trimmed().isEmpty()) headers.insert(QStringLiteral("User-Agent"), userAgent.trimmed());
  return headers;
}

HeaderMap mergeRequestHeaders(const HeaderMap& headers) { return HeaderMap(headers); }

}  // namespace kestrin
