/*
 * Invents download records from seeded generators, so equal arguments give equal records.
 * makeHistory builds one row per pass: it picks a file kind, host and name, signs the links, draws
 * a status, and lets that status decide the received bytes, part count, temporary path and error
 * text. makeNewDownload shares the link and header helpers but runs a generator of its own. Those
 * helpers take the generator by reference and advance it, so the order and number of draws shape
 * the data: adding or moving a draw changes the values that come after it.
 */
#include "history_rows.h"

#include <QStringList>

#include <array>
#include <random>

namespace kestrin::bench {

namespace {

// One draw picks the whole triple, so a row's extension, MIME type and destination folder agree
// with each other.
struct FileKind {
  const char* extension;
  const char* mimeType;
  const char* folder;
};
// The table length is the modulus of the draw in makeHistory, so adding or removing an entry
// changes which kind a given draw selects.
constexpr std::array<FileKind, 8> kKinds{{
    {"zip", "application/zip", "Compressed"},
    {"mp4", "video/mp4", "Videos"},
    {"iso", "application/x-iso9660-image", "Programs"},
    {"pdf", "application/pdf", "Documents"},
    {"mkv", "video/x-matroska", "Videos"},
    {"flac", "audio/flac", "Music"},
    {"tar.gz", "application/gzip", "Compressed"},
    {"dmg", "application/x-apple-diskimage", "Programs"},
}};
constexpr std::array<const char*, 6> kHosts{"cdn-eu3.filevault.example", "dl.mirrorhub.example",
                                            "storage.videobay.example",  "releases.opentools.example",
                                            "media-4.cloudbox.example",  "files.archive-lane.example"};
constexpr std::array<const char*, 10> kWords{"release", "holiday", "lecture", "backup",  "season",
                                             "concert", "manual",  "dataset", "podcast", "installer"};

// Uses one draw per digit: a 40-digit token advances the generator 40 times.
QString hex(std::mt19937_64& random, int digits) {
  static const char* alphabet = "0123456789abcdef";
  QString out;
  out.reserve(digits);
  for (int i = 0; i < digits; ++i) out += QLatin1Char(alphabet[random() % 16]);
  return out;
}

// The five-argument arg() fills the placeholders in one pass, so a percent sign inside host or
// path is not taken for a placeholder. The expiry falls between 1760000000 and 1809999999.
QString signedLink(std::mt19937_64& random, const QString& host, const QString& path) {
  return QStringLiteral("https://%1/%2?token=%3&expires=%4&sig=%5&response-content-disposition=attachment")
      .arg(host, path, hex(random, 40), QString::number(1760000000 + random() % 50000000), hex(random, 64));
}

// The cookie changes how far the generator moves: 12 draws without it, 156 with it (12 + 48 + 96).
HeaderMap browserHeaders(std::mt19937_64& random, const QString& host, bool withCookie) {
  HeaderMap headers;
  headers.insert(QStringLiteral("User-Agent"),
                 QStringLiteral("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                "Chrome/124.0.0.0 Safari/537.36"));
  headers.insert(QStringLiteral("Referer"),
                 QStringLiteral("https://%1/browse/%2").arg(host, hex(random, 12)));
  if (withCookie)
    headers.insert(
        QStringLiteral("Cookie"),
        QStringLiteral("session=%1; cf_clearance=%2; consent=yes").arg(hex(random, 48), hex(random, 96)));
  return headers;
}

// Splits total into count ranges with inclusive ends, so count must be above zero. The last range
// takes the remainder of the division: 10 bytes in 4 parts give 0-1, 2-3, 4-5 and 6-9.
std::vector<DownloadPartProgress> partsOf(qint64 total, qint64 received, int count) {
  std::vector<DownloadPartProgress> parts;
  const qint64 span = total / count;
  for (int i = 0; i < count; ++i) {
    const qint64 start = i * span;
    const qint64 end = i == count - 1 ? total - 1 : start + span - 1;
    const qint64 done = std::min(end - start + 1, received / count);
    parts.push_back(
        DownloadPartProgress{.index = i, .startByte = start, .endByte = end, .downloadedBytes = done});
  }
  return parts;
}

// The limits are cumulative and tested in ascending order, so each share is the gap to the limit
// before it: 85 % completed, 6 % paused, 5 % failed, 2.5 % cancelled, 1 % queued and 0.5 %
// downloading. A roll of 910 is therefore failed, not paused.
DownloadStatus statusFor(int roll) {
  // Per thousand: what a history of a few years tends to hold.
  if (roll < 850) return DownloadStatus::completed;
  if (roll < 910) return DownloadStatus::paused;
  if (roll < 960) return DownloadStatus::failed;
  if (roll < 985) return DownloadStatus::cancelled;
  if (roll < 995) return DownloadStatus::queued;
  return DownloadStatus::downloading;  // the app died mid-transfer
}

}  // namespace

std::vector<DownloadItem> makeHistory(int count, const QString& downloadsFolder, const QDateTime& now) {
  // The constant seed makes the rows repeatable from run to run.
  std::mt19937_64 random(7);
  std::vector<DownloadItem> items;
  // Zero gives an empty history. A negative count must not be passed, because the cast would turn
  // it into a huge size that reserve rejects with an exception.
  items.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const FileKind& kind = kKinds[random() % kKinds.size()];
    const QString host = QString::fromLatin1(kHosts[random() % kHosts.size()]);
    // The row number is part of the name, so two rows never share a file name even when the word,
    // year and extension match.
    const QString fileName = QStringLiteral("%1-%2-%3.%4")
                                 .arg(QString::fromLatin1(kWords[random() % kWords.size()]))
                                 .arg(2019 + static_cast<int>(random() % 7))
                                 .arg(i)
                                 .arg(QString::fromLatin1(kind.extension));
    const QString url = signedLink(random, host, QStringLiteral("files/%1/%2").arg(hex(random, 8), fileName));
    // Every fourth link was redirected to a storage node.
    const QString finalUrl =
        i % 4 == 0 ? signedLink(random, QStringLiteral("node-%1.%2").arg(random() % 64).arg(host), fileName)
                   : url;
    const DownloadStatus status = statusFor(static_cast<int>(random() % 1000));
    // 1 MiB to 2 GiB, most of them small.
    const qint64 total = qint64(1) << (20 + random() % 12) | static_cast<qint64>(random() % 1000000);
    // An unfinished row gets 0 to 99 % of the total, so it stays below the full size. Multiplying
    // before dividing keeps the precision: 1500000 at 37 % gives 55500000 / 100 = 555000.
    const qint64 received = status == DownloadStatus::completed ? total
                            : status == DownloadStatus::queued
                                ? 0
                                : total * static_cast<qint64>(random() % 100) / 100;
    // A power of two from 1 to 8. Zero marks a queued row, which has no parts yet, and the fields
    // below test for it before calling partsOf, which divides by the count.
    const int partCount = status == DownloadStatus::queued ? 0 : 1 << (random() % 4);
    const QString destination =
        QStringLiteral("%1/Kestrin/%2/%3").arg(downloadsFolder, QString::fromLatin1(kind.folder), fileName);
    // Newest first, a few minutes apart, over years for a large history.
    const QDateTime created = now.addSecs(-600 - static_cast<qint64>(i) * 600 - random() % 300);
    // Braced initialisers are evaluated in the order written, so the draws below run from top to
    // bottom and reordering the fields would change the data. The row number is padded to six
    // digits, as in hist-000042, followed by a random suffix.
    DownloadItem::Fields f{
        .id = QStringLiteral("hist-%1-%2").arg(i, 6, 10, QLatin1Char('0')).arg(hex(random, 8)),
        .url = url,
        .finalUrl = finalUrl,
        .fileName = fileName,
        .mimeType = QString::fromLatin1(kind.mimeType),
        .totalBytes = total,
        .receivedBytes = received,
        .status = status,
        .createdAt = created,
        .updatedAt = created.addSecs(static_cast<qint64>(random() % 3600)),
        .destinationPath = destination,
        .supportsResume = random() % 10 != 0,
        .requestHeaders = browserHeaders(random, host, random() % 3 == 0),
        .speedLimitBytesPerSecond = random() % 20 == 0 ? 2 * 1024 * 1024 : 0,
        .connectionCount = partCount == 0 ? 1 : partCount,
        .preferredConnectionCount = random() % 5 == 0 ? 8 : 0,
        .connectionParts =
            partCount == 0 ? std::vector<DownloadPartProgress>{} : partsOf(total, received, partCount),
        .etag = QStringLiteral("\"%1\"").arg(hex(random, 32)),
        .lastModified = QStringLiteral("Tue, 14 May 2024 08:12:45 GMT"),
        .protocol = random() % 2 == 0 ? QStringLiteral("h2") : QStringLiteral("http/1.1"),
    };
    // Paused, failed, cancelled and interrupted rows have a partial file beside the destination; a
    // completed row no longer has one and a queued row does not have one yet.
    if (status != DownloadStatus::completed && status != DownloadStatus::queued)
      f.tempPath = destination + QStringLiteral(".kestrin.part");
    if (random() % 8 == 0) f.tag = QStringLiteral("work");
    if (status == DownloadStatus::failed)
      f.errorMessage = QStringLiteral("Connection reset by peer while reading part %1").arg(random() % 8);
    // About one row in 25 expects a checksum. It can be verified only once the file is complete,
    // so the other statuses keep none.
    if (random() % 25 == 0) {
      f.expectedChecksum = hex(random, 64);
      f.checksumStatus =
          status == DownloadStatus::completed ? ChecksumStatus::verified : ChecksumStatus::none;
    }
    items.emplace_back(std::move(f));
  }
  return items;
}

DownloadMetadata makeNewDownload(int index, qint64 totalBytes) {
  // Seeding from the index makes a download independent of how many were made before it: index 3
  // uses seed 1003 whenever it is asked for.
  std::mt19937_64 random(1000 + static_cast<std::uint64_t>(index));
  // Hosts rotate with the index instead of being drawn: with six hosts, index 7 uses the second
  // one.
  const QString host = QString::fromLatin1(kHosts[static_cast<std::size_t>(index) % kHosts.size()]);
  const QString fileName = QStringLiteral("new-%1-%2.iso").arg(index).arg(hex(random, 6));
  const QString url = signedLink(random, host, QStringLiteral("files/%1/%2").arg(hex(random, 8), fileName));
  return DownloadMetadata{
      .url = url,
      .finalUrl = url,
      .fileName = fileName,
      .mimeType = QStringLiteral("application/x-iso9660-image"),
      .totalBytes = totalBytes,
      .supportsResume = true,
      .requestHeaders = browserHeaders(random, host, true),
      .kind = DownloadKind::file,
  };
}

}  // namespace kestrin::bench
