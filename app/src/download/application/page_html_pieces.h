#pragma once

#include <QByteArray>

#include <vector>

namespace kestrin {

// The HTML tree builder walks its open elements and its list of formatting elements for many
// tokens, and re-creates closed formatting elements before text: on a hostile page its time
// grows with the square of what it keeps open, and its tree with the number of formatting
// elements times the number of text runs. pageHtmlPieceStarts follows what a parser of a piece
// keeps open, erring towards more, and cuts the text where either grows past what any real
// page needs, or where a piece would build more elements than kMaxElementsPerPiece. Each piece is
// then parsed as a document of its own: the links come out the same, only the nesting across
// a cut is lost.
inline constexpr int kMaxNestingPerPiece = 512;
inline constexpr int kMaxFormattingPerPiece = 16;
inline constexpr int kMaxElementsPerPiece = 50000;

// Offsets into utf8 at which pieces start; the first is 0. Time and memory linear in the size.
std::vector<qsizetype> pageHtmlPieceStarts(const QByteArray& utf8);

}  // namespace kestrin
