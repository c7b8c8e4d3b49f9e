/*
 * Strips secrets from text with a chain of pattern passes, each working on the output of the one
 * before. Whole URLs are rebuilt first, then JSON members, header lines, bearer or basic tokens
 * and finally assignments are replaced. The order matters: quoted assignments must go before
 * unquoted ones, whose pattern cannot take in a quote or a space.
 */
#include "core/log_redaction.h"

#include <QRegularExpression>

namespace kestrin {

namespace {

const QString kPlaceholder = QStringLiteral("<redacted>");

// Expects text that contains "://", as the caller's pattern ensures. After the scheme,
// "u:p@h/a?k=1#f" becomes "h/a?__redacted__": the path stays, and the marker shows that there was
// a query.
QString redactUrl(const QString& url) {
  const int schemeEnd = url.indexOf(QStringLiteral("://"));
  const QString scheme = url.left(schemeEnd + 3);
  QString rest = url.mid(schemeEnd + 3);
  QString fragmentless =
      rest.left(rest.indexOf(QLatin1Char('#')) < 0 ? rest.size() : rest.indexOf(QLatin1Char('#')));
  const int q = fragmentless.indexOf(QLatin1Char('?'));
  const bool hasQuery = q >= 0;
  QString beforeQuery = hasQuery ? fragmentless.left(q) : fragmentless;
  // The query is already cut off here, so a slash or an @ inside it cannot be taken for the end of
  // the host or of the user information.
  const int slash = beforeQuery.indexOf(QLatin1Char('/'));
  QString authority = slash < 0 ? beforeQuery : beforeQuery.left(slash);
  const QString path = slash < 0 ? QString() : beforeQuery.mid(slash);
  // The last @ counts, so a password that itself holds an @ is dropped whole.
  const int at = authority.lastIndexOf(QLatin1Char('@'));
  if (at >= 0) authority = authority.mid(at + 1);
  return scheme + authority + path + (hasQuery ? QStringLiteral("?__redacted__") : QString());
}

}  // namespace

QString redactForLog(const QString& text) {
  QString out = text;

  // Addresses first, so a token in a query goes with the whole query.
  static const QRegularExpression urlRe(QStringLiteral(R"(\b[A-Za-z][A-Za-z0-9+.\-]*://[^\s"'<>`]+)"));
  {
    // The result grows in a separate string because the match positions refer to the unchanged
    // text.
    QString rebuilt;
    qsizetype last = 0;
    auto it = urlRe.globalMatch(out);
    while (it.hasNext()) {
      const auto m = it.next();
      rebuilt += out.mid(last, m.capturedStart() - last);
      rebuilt += redactUrl(m.captured());
      last = m.capturedEnd();
    }
    rebuilt += out.mid(last);
    out = rebuilt;
  }

  // "token": "..." in JSON text.
  static const QRegularExpression jsonSecretRe(
      QStringLiteral(
          R"re(("(?:password|passwd|token|access_token|refresh_token|id_token|api_?key|apikey|secret|client_secret|authorization|cookie)"\s*:\s*)"(?:[^"\\]|\\.)*")re"),
      QRegularExpression::CaseInsensitiveOption);
  // Group 1 holds the name, colon and spacing. The quotes are put back around the placeholder so
  // that the JSON still parses.
  out.replace(jsonSecretRe, QStringLiteral("\\1\"") + kPlaceholder + QStringLiteral("\""));

  // Credential headers written as "Name: value" up to the end of the line.
  static const QRegularExpression headerRe(
      QStringLiteral(
          R"re(\b((?:proxy-)?authorization|set-cookie|cookie|x-api-key|x-auth-token|x-goog-[\w-]+|x-google-[\w-]+)(\s*[:=]\s*)[^\r\n]*)re"),
      QRegularExpression::CaseInsensitiveOption);
  // The value goes up to the line end because it may hold spaces and semicolons: "Cookie: a=1;
  // b=2" becomes "Cookie: <redacted>".
  out.replace(headerRe, QStringLiteral("\\1\\2") + kPlaceholder);

  // Catches tokens outside header lines. The minimum of six characters leaves a phrase such as
  // "basic idea" alone.
  static const QRegularExpression bearerRe(QStringLiteral(R"(\b(bearer|basic)\s+[A-Za-z0-9._~+/=\-]{6,})"),
                                           QRegularExpression::CaseInsensitiveOption);
  out.replace(bearerRe, QStringLiteral("\\1 ") + kPlaceholder);

  // password='...', token: "..." in free text: the whole quoted value goes, spaces included.
  static const QRegularExpression quotedAssignRe(
      QStringLiteral(
          R"re(\b(password|passwd|pwd|token|access_token|refresh_token|api[_-]?key|apikey|secret|client_secret)(\s*[=:]\s*)(?:"(?:[^"\\\r\n]|\\.)*"|'[^'\r\n]*'))re"),
      QRegularExpression::CaseInsensitiveOption);
  out.replace(quotedAssignRe, QStringLiteral("\\1\\2") + kPlaceholder);

  // password=..., token: ..., api_key=... in free text.
  static const QRegularExpression assignRe(
      QStringLiteral(
          R"re(\b(password|passwd|pwd|token|access_token|refresh_token|api[_-]?key|apikey|secret|client_secret)(\s*[=:]\s*)(?!<redacted>)[^\s"'&,;]+)re"),
      QRegularExpression::CaseInsensitiveOption);
  // The lookahead skips values that an earlier pass has replaced. An unquoted value ends at a
  // separator, so "token=abc, next" becomes "token=<redacted>, next".
  out.replace(assignRe, QStringLiteral("\\1\\2") + kPlaceholder);
  return out;
}

}  // namespace kestrin
