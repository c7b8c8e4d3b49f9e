#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kestrin {

// One link found on a page before any filtering: an absolute http(s) address and the element
// that named it.
struct RawGrabCandidate {
  QString url;
  QString tag;                    // "a", "video", "audio", "source" or "img"
  std::optional<QString> poster;  // a video's poster image, as written on the page

  friend bool operator==(const RawGrabCandidate&, const RawGrabCandidate&) = default;
};

// However large the page, this many candidates are collected at most.
inline constexpr int kMaxGrabCandidates = 500;

// The links of an HTML document in a fixed order: anchors, then every video with its sources,
// then every audio element with its sources, then images; each group in document order. Relative
// links resolve against the document's base element, else against baseAddress. Only http(s)
// addresses are kept, each text once.
QList<RawGrabCandidate> parsePageHtml(const QString& html, const QString& baseAddress);

// What parsing a page builds, over the pieces it is parsed in; the parse's time and memory
// follow the deepest nesting and the most elements of one piece.
struct PageTreeShape {
  int pieces = 0;
  int deepest = 0;
  qsizetype mostElements = 0;
};
PageTreeShape pageTreeShape(const QString& html);

// Undoes the five escapes a page writes in attribute values it embeds in scripts and forms.
// "&amp;" goes last, so an escaped escape such as "&amp;lt;" stays "&lt;" and is not decoded twice.
QString decodeHtml(QString text);

}  // namespace kestrin
