/*
 * Decides what text in the address field means and which addresses count as web pages or as files.
 * Typed text is trimmed, tested for the look of an address, and becomes either a URL or a search
 * at the configured endpoint. Stored settings pass the same http(s) test that the other callers
 * use before they replace a default.
 */
#include "browser/browser_address.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace kestrin {

namespace {

bool startsWithHttpScheme(const QString& text) {
  return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
         text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

bool pathEndsWithDownloadExtension(const QString& path) {
  const QString lower = path.toLower();
  for (const char* extension : kBrowserDownloadExtensions) {
    // The path was lower-cased first, so "/Report.PDF" matches ".pdf".
    if (lower.endsWith(QLatin1String(extension))) return true;
  }
  return false;
}

std::optional<QString> storedAddress(const PreferencesStore& preferences, const char* key) {
  try {
    const std::optional<QString> value = preferences.getString(QString::fromLatin1(key));
    if (!value) return std::nullopt;
    const QString trimmed = value->trimmed();
    // The scheme alone is not enough: a value without a host is turned down too, and the default
    // stays.
    if (!isHttpAddress(QUrl(trimmed, QUrl::StrictMode)) || QUrl(trimmed).host().isEmpty())
      return std::nullopt;
    return trimmed;
  } catch (const PreferencesTypeError&) {
    return std::nullopt;
  }
}

}  // namespace

BrowserSettings BrowserSettings::from(const PreferencesStore& preferences) {
  BrowserSettings settings;
  if (auto start = storedAddress(preferences, kStartPageKey)) settings.startPageUrl = *start;
  if (auto endpoint = storedAddress(preferences, kSearchEndpointKey)) settings.searchEndpoint = *endpoint;
  return settings;
}

bool addressLooksLikeUrl(const QString& text) {
  if (text.isEmpty()) return false;
  static const QRegularExpression whiteSpace(QStringLiteral("\\s"));
  if (text.contains(whiteSpace)) return false;
  if (startsWithHttpScheme(text)) return true;
  // Anchored at the start only, so a path may follow: "a.io/x" matches, "a.b" does not.
  static const QRegularExpression dottedName(QStringLiteral("^[^\\s.]+\\.[^\\s.]{2,}"));
  return dottedName.match(text).hasMatch();
}

QString resolveBrowserAddress(const QString& input, const QString& searchEndpoint) {
  const QString text = input.trimmed();
  if (!addressLooksLikeUrl(text)) {
    QString endpoint = searchEndpoint.trimmed();
    while (endpoint.endsWith(QLatin1Char('/'))) endpoint.chop(1);
    // A query component: "+" for spaces, and a literal "+" escaped so it stays one.
    QString words = QString::fromLatin1(QUrl::toPercentEncoding(text, " "));
    // "c++ tips" is "c%2B%2B tips" at this point and ends as "c%2B%2B+tips".
    words.replace(QLatin1Char(' '), QLatin1Char('+'));
    return endpoint + QStringLiteral("/search?q=") + words;
  }
  if (startsWithHttpScheme(text)) return text;
  return QStringLiteral("https://") + text;
}

bool looksLikeBrowserDownload(const QUrl& url) {
  if (!url.isValid()) return false;
  // path() leaves out the query, so "/get?file=a.zip" does not count.
  return pathEndsWithDownloadExtension(url.path(QUrl::FullyDecoded));
}

bool looksLikeBrowserDownload(const QString& address) {
  const QUrl url(address.trimmed());
  if (url.isValid()) return looksLikeBrowserDownload(url);
  // Not a well-formed address: judge the text before its query or fragment.
  QString path = address.trimmed();
  const qsizetype cut = path.indexOf(QRegularExpression(QStringLiteral("[?#]")));
  if (cut >= 0) path.truncate(cut);
  return pathEndsWithDownloadExtension(path);
}

bool isHttpAddress(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace kestrin
