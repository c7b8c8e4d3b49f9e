/*
 * Reads links out of the link field, the clipboard and imported files. Field text is cut into
 * lines by forEachLine(), each line is split into name and link by linkOfLine(), and
 * absoluteWebUri() decides whether the link is valid before a file name is chosen. planRawInput()
 * uses the result to pick the batch review or the single-link road. Imported lines are not checked
 * by parseBatchLinks(); linkFieldTextForImport() writes them back as field lines, so they meet the
 * same checks once the field is parsed.
 */
#include "download/screen/add_link/download_link_inputs.h"

#include "download/domain/download_filename.h"

#include <QRegularExpression>
#include <QStringList>

namespace kestrin {

namespace {

const QString kDefaultFileName = QStringLiteral("download.bin");
const QString kDefaultHlsName = QStringLiteral("hls-video.m3u8");

// Calls take(line) for each trimmed, non-empty line until it returns false.
template <class Take>
void forEachLine(const QString& text, Take take) {
  qsizetype start = 0;
  const qsizetype size = text.size();
  // Start may equal the size, which gives one last empty piece; end + 1 then passes the size and
  // ends the loop. "\r\n" also yields an empty piece between its two characters, and the test for
  // empty lines drops it.
  while (start <= size) {
    qsizetype end = start;
    while (end < size && text[end] != QLatin1Char('\n') && text[end] != QLatin1Char('\r')) ++end;
    const QString line = QStringView(text).sliced(start, end - start).trimmed().toString();
    if (!line.isEmpty() && !take(line)) return;
    start = end + 1;
  }
}

QStringList splitLines(const QString& text) {
  QStringList lines;
  forEachLine(text, [&](const QString& line) {
    lines.append(line);
    return true;
  });
  return lines;
}

// Prose puts a closing bracket, a comma or an ideographic full stop right after a link.
QString withoutTrailingPunctuation(const QString& link) {
  // Matches a whole run at the end, so a link followed by ")," loses both characters.
  static const QRegularExpression trailing(QStringLiteral("[)\\],\\x{3002}]+$"));
  QString cleaned = link.trimmed();
  cleaned.remove(trailing);
  return cleaned;
}

std::optional<QUrl> absoluteWebUri(const QString& text) {
  const QUrl uri(text, QUrl::StrictMode);
  // A link with a "#" fragment is refused here and so counts as invalid, even when its scheme is
  // http or https.
  if (!uri.isValid() || uri.scheme().isEmpty() || uri.hasFragment()) return std::nullopt;
  const QString scheme = uri.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
  return uri;
}

bool isHlsUri(const QUrl& uri) { return uri.path().toLower().endsWith(QLatin1String(".m3u8")); }

// The link of one line of the link field, and the name before its "|".
struct LineLink {
  std::optional<QString> name;
  QString link;
};

LineLink linkOfLine(const QString& piece) {
  static const QRegularExpression webLink(QStringLiteral("https?://\\S+"),
                                          QRegularExpression::CaseInsensitiveOption);
  LineLink parsed;
  // The first bar decides: what follows it is taken whole as the link. Without a bar the first web
  // address inside the line is picked out, so prose around it is dropped. A line with neither
  // stays as the link and fails the validity check later.
  if (const qsizetype bar = piece.indexOf(QLatin1Char('|')); bar >= 0) {
    parsed.name = piece.left(bar).trimmed();
    parsed.link = piece.mid(bar + 1).trimmed();
  } else {
    const QRegularExpressionMatch match = webLink.match(piece);
    parsed.link = match.hasMatch() ? match.captured(0) : piece;
  }
  parsed.link = withoutTrailingPunctuation(parsed.link);
  return parsed;
}

}  // namespace

std::vector<ParsedDownloadInput> parseDownloadInputs(const QString& text) {
  std::vector<ParsedDownloadInput> inputs;
  forEachLine(text, [&](const QString& piece) {
    const auto [name, link] = linkOfLine(piece);
    const std::optional<QUrl> uri = absoluteWebUri(link);
    QString fileName;
    if (uri) {
      fileName = batchFileNameFor(*uri, name);
    } else {
      // An invalid line is still returned under a name made from its own text, so the result has
      // one entry for each non-blank line.
      fileName = sanitizeFileName(name && !name->trimmed().isEmpty() ? *name : piece);
    }
    inputs.push_back({link, fileName, uri.has_value()});
    return true;
  });
  return inputs;
}

QString batchFileNameFor(const QUrl& uri, const std::optional<QString>& name) {
  const bool hls = isHlsUri(uri);
  if (name && !name->trimmed().isEmpty()) {
    const QString cleaned = sanitizeFileName(name->trimmed());
    // A typed name that has an extension is kept, also for a playlist. Otherwise "clip" becomes
    // "clip.mp4" for a playlist, or takes the extension of the name suggested from the link.
    if (hasFileExtension(cleaned)) return cleaned;
    if (hls) return cleaned + QStringLiteral(".mp4");
    return cleaned + extensionOf(suggestFileName(uri, QString(), kDefaultFileName));
  }
  if (!hls) return suggestFileName(uri, QString(), kDefaultFileName);
  QString title = suggestFileName(uri, QString(), kDefaultHlsName);
  // Drops the five characters of ".m3u8", so "show.m3u8" ends up as "show.mp4" and not
  // "show.m3u8.mp4".
  if (title.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive)) title.chop(5);
  return sanitizeFileName(title) + QStringLiteral(".mp4");
}

QString extensionOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // "a.tar.gz" gives ".gz", while ".profile", "file." and "file" all give ".bin".
  if (dot <= 0 || dot == name.size() - 1) return QStringLiteral(".bin");
  return name.mid(dot);
}

bool hasFileExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
  // With neither character present both positions are -1, and the comparison is false. Unlike
  // extensionOf(), a leading dot counts here: ".profile" has an extension.
  return dot > slash && dot < name.size() - 1;
}

std::vector<BatchLink> parseBatchLinks(const QString& text) {
  std::vector<BatchLink> links;
  for (const QString& line : splitLines(text)) {
    if (line.startsWith(QLatin1Char('#'))) continue;
    BatchLink link;
    if (const qsizetype bar = line.indexOf(QLatin1Char('|')); bar >= 0) {
      const QString name = line.left(bar).trimmed();
      if (!name.isEmpty()) link.name = name;
      link.url = line.mid(bar + 1).trimmed();
    } else {
      link.url = line;
    }
    // Drops a line such as "name|", which keeps the rule that a BatchLink's url is never empty.
    if (!link.url.isEmpty()) links.push_back(std::move(link));
  }
  return links;
}

std::optional<QString> clipboardUrl(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (!absoluteWebUri(trimmed)) return std::nullopt;
  return trimmed;
}

QString addUrlDialogPrefill(std::optional<QString> clipboardText) {
  const QString text = std::move(clipboardText).value_or(QString()).trimmed();
  if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('|'))) {
    // Only whether a line holds a valid link counts; a long paste is not named line by line.
    bool anyValid = false;
    forEachLine(text, [&](const QString& piece) {
      anyValid = absoluteWebUri(linkOfLine(piece).link).has_value();
      // Returning false stops the walk at the first valid link.
      return !anyValid;
    });
    if (anyValid) return text;
  }
  // A single line without a bar must be a web address as a whole; a sentence that merely contains
  // one leaves the field empty.
  return clipboardUrl(text).value_or(QString());
}

QString linkFieldAppendix(bool fieldIsEmpty, const QString& addition) {
  return fieldIsEmpty ? addition : QLatin1Char('\n') + addition;
}

std::optional<QString> linkFieldTextForImport(const std::vector<BatchLink>& links) {
  if (links.empty()) return std::nullopt;
  QStringList lines;
  for (const BatchLink& link : links) {
    lines.append(link.name ? *link.name + QLatin1Char('|') + link.url : link.url);
  }
  return lines.join(QLatin1Char('\n'));
}

bool looksLikeHlsUrl(const QString& text) {
  const QUrl uri(text);
  return uri.isValid() && isHlsUri(uri);
}

RawInputPlan planRawInput(const QString& linkText) {
  std::vector<ParsedDownloadInput> valid;
  for (ParsedDownloadInput& input : parseDownloadInputs(linkText)) {
    if (input.valid) valid.push_back(std::move(input));
  }
  RawInputPlan plan;
  // Counted after the invalid entries are gone: three lines with one valid link among them make a
  // single link, and the other two lines are dropped.
  if (valid.size() >= 2) {
    plan.batch = std::move(valid);
    return plan;
  }
  if (valid.empty()) {
    // With no valid entry the whole text goes on as the link, without a parsed name.
    plan.link = linkText.trimmed();
  } else {
    plan.link = valid.front().link;
    plan.parsedName = valid.front().fileName;
  }
  return plan;
}

}  // namespace kestrin
