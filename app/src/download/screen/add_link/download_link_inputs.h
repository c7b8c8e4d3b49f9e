#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace kestrin {

// One line of the add dialog's link field: a bare link, or "name|link".
struct ParsedDownloadInput {
  QString link;        // trimmed, without the punctuation that prose leaves after a link
  QString fileName;    // never empty
  bool valid = false;  // an absolute http or https URI
  friend bool operator==(const ParsedDownloadInput&, const ParsedDownloadInput&) = default;
};

// One line of an imported link file.
struct BatchLink {
  std::optional<QString> name;
  QString url;  // never empty; not checked as a URI
  friend bool operator==(const BatchLink&, const BatchLink&) = default;
};

// The entries of the link field in line order; neither de-duplicated nor limited.
std::vector<ParsedDownloadInput> parseDownloadInputs(const QString& text);

// The file name of a valid link; an HLS playlist is named as the .mp4 it becomes.
QString batchFileNameFor(const QUrl& uri, const std::optional<QString>& name);
// From the last "." on; ".bin" when there is no "." after the first character or it is the last.
QString extensionOf(const QString& name);
// A "." after the last "/" that is not the last character.
bool hasFileExtension(const QString& name);

// The lines of an imported file; blank lines and lines beginning with "#" are skipped.
std::vector<BatchLink> parseBatchLinks(const QString& text);

// The trimmed text when it is an absolute http or https URI.
std::optional<QString> clipboardUrl(const std::optional<QString>& text);
// What the link field starts with: several lines or a named link when one of them is a valid
// link, else one clipboard link, else nothing.
// Taken by value: a clipboard of many lines is trimmed in place rather than copied.
QString addUrlDialogPrefill(std::optional<QString> clipboardText);

// What pasting or importing puts after the link field's text: the addition alone into an empty
// field, else the addition on a line of its own.
QString linkFieldAppendix(bool fieldIsEmpty, const QString& addition);
// The imported links as link-field lines ("name|url", or the bare url); none when the file
// held no link, which the dialog reports instead.
std::optional<QString> linkFieldTextForImport(const std::vector<BatchLink>& links);

// The text parses and its path, lower-cased, ends with ".m3u8".
bool looksLikeHlsUrl(const QString& text);

// What the confirmed link field leads to: two or more valid links go to the batch review,
// anything else is one link for the single-link pipeline.
struct RawInputPlan {
  std::vector<ParsedDownloadInput> batch;  // the valid entries when there are two or more
  QString link;                            // the one valid link, else the trimmed text
  std::optional<QString> parsedName;       // the file name of the one valid entry
  bool isBatch() const { return batch.size() >= 2; }
  friend bool operator==(const RawInputPlan&, const RawInputPlan&) = default;
};
RawInputPlan planRawInput(const QString& linkText);

}  // namespace kestrin
