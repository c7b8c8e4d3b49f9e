#pragma once

// Builds small multi-file .torrent files whose only source is a web seed, for tests that run
// the real engine with nothing but loopback.
#include <QByteArray>
#include <QCryptographicHash>

#include <vector>

namespace kestrin::torrent::test_torrents {

inline QByteArray bstr(const QByteArray& s) { return QByteArray::number(s.size()) + ':' + s; }
inline QByteArray bint(qint64 n) { return 'i' + QByteArray::number(n) + 'e'; }

struct SeededFile {
  QByteArray path;
  QByteArray content;
};

// A multi-file v1 .torrent whose pieces come from the web seed at seedUrl.
inline QByteArray makeTorrent(const QByteArray& name, const std::vector<SeededFile>& files,
                              const QByteArray& seedUrl) {
  constexpr qsizetype kPiece = 16 * 1024;
  QByteArray all;
  for (const auto& f : files) all += f.content;
  QByteArray pieces;
  for (qsizetype at = 0; at < all.size(); at += kPiece) {
    pieces += QCryptographicHash::hash(all.mid(at, kPiece), QCryptographicHash::Sha1);
  }
  QByteArray list = "l";
  for (const auto& f : files)
    list += "d" + bstr("length") + bint(f.content.size()) + bstr("path") + "l" + bstr(f.path) + "ee";
  list += "e";
  const QByteArray info = "d" + bstr("files") + list + bstr("name") + bstr(name) + bstr("piece length") +
                          bint(kPiece) + bstr("pieces") + bstr(pieces) + "e";
  return "d" + bstr("info") + info + bstr("url-list") + bstr(seedUrl) + "e";
}

// Bytes that differ per seed, so a file written from the wrong piece shows.
inline QByteArray generated(int size, char seed) {
  QByteArray out(size, '\0');
  for (int i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xff);
  return out;
}

}  // namespace kestrin::torrent::test_torrents
