#pragma once

// The three indexes' answers as hits, in the order of each answer. Inside a well-formed answer
// nothing fails: odd values are read through their text form, unreadable numbers count as 0,
// and entries without a usable info hash are skipped.
#include "torrent/search/torrent_search_result.h"

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kestrin::torrent {

// The body was not the JSON or XML the index speaks.
class SearchParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

TorrentSearchCategory categoryFromApibayCode(int64_t code);
// Throws SearchParseError on a body that is not JSON.
std::vector<TorrentSearchResult> parseApibay(const QString& body);
std::vector<TorrentSearchResult> parseYts(const QString& body);
// Throws SearchParseError on XML that is not well-formed or declares a DTD.
std::vector<TorrentSearchResult> parseNyaa(const QString& body);
// "1.5 GiB" and the like; binary units only, 0 when there is none.
int64_t parseNyaaSize(const QString& text);

}  // namespace kestrin::torrent
