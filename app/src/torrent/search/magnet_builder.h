#pragma once

#include <QString>

#include <array>

namespace kestrin::torrent {

// Public UDP trackers every built magnet names, in this order.
inline constexpr std::array<const char*, 5> kMagnetTrackers{
    "udp://tracker.opentrackr.org:1337/announce", "udp://open.demonii.com:1337/announce",
    "udp://tracker.openbittorrent.com:6969/announce", "udp://exodus.desync.com:6969/announce",
    "udp://tracker.torrent.eu.org:451/announce"};

// UTF-8 percent-encoding of everything but letters, digits and - _ . ! ~ * ' ( ); a space is %20.
QString encodeUriComponent(const QString& text);
// For a URL's query: everything but letters, digits and - . _ ~ is encoded; a space is "+".
QString encodeQueryComponent(const QString& text);

// A version-1 info hash as magnets carry it: 40 hex digits or 32 base32 characters, in either
// letter case. Anything else could smuggle parameters into a magnet.
bool isMagnetInfoHash(const QString& hash);

// "magnet:?xt=urn:btih:" + hash + "&dn=" + name + the five trackers; the same input always gives
// the same text.
QString buildMagnet(const QString& infoHash, const QString& name);

}  // namespace kestrin::torrent
