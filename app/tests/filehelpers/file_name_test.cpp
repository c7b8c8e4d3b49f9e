/*
 * Checks how a download gets its file name, MIME type and category. suggestFileName picks a name
 * from the Content-Disposition header, the URL path or a default, and names taken from the header
 * or the path come out in the cleaned form that sanitizeFileName gives. The MIME type and the
 * category then lean on the extension when the server's type says too little. Most tests are
 * tables of input and expected output, and a failing row prints its input.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include "download/domain/download_filename.h"
#include "download/domain/managed_file.h"

namespace kestrin {
namespace {

struct NameCase {
  const char* input;
  const char* expected;
};

// For "  ..my:file?.txt  " the outer spaces go, then the leading dots, and ":" and "?" turn into
// "_", which gives "my_file_.txt". Separators are replaced, not cut at, so "../../etc/passwd"
// becomes "_.._etc_passwd": one component that cannot climb. When nothing is left, as with "....",
// the result is "download.bin".
TEST(SanitizeFileName, CleansNamesIntoOneSafeComponent) {
  const NameCase cases[] = {
      {"  ..my:file?.txt  ", "my_file_.txt"},
      {"....", "download.bin"},
      {"", "download.bin"},
      {"   ", "download.bin"},
      {"a/b\\c", "a_b_c"},
      {"<>|*\"x", "_____x"},
      {"..", "download.bin"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"/", "_"},
      {"tab\there\nnew\x7f", "tab_here_new_"},
      {"report. final.pdf", "report. final.pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeFileName(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
  }
}

// The limit counts UTF-8 bytes, not characters, and the base name is shortened so that the
// extension survives.
TEST(SanitizeFileName, CapsAtTheFileSystemLimitWithoutSplittingCharactersAndKeepsTheExtension) {
  const QString longAscii = QString(300, QLatin1Char('a')) + QStringLiteral(".mp4");
  const QString cut = sanitizeFileName(longAscii);
  // The input has 304 one-byte characters, so the cut can meet the limit exactly.
  EXPECT_EQ(cut.toUtf8().size(), kMaxFileNameBytes);
  EXPECT_TRUE(cut.endsWith(QStringLiteral(".mp4")));

  // Three bytes per character: the cut must fall on a character boundary.
  const QString longCjk = QString(200, QChar(0x4E2D)) + QStringLiteral(".txt");
  const QString cjk = sanitizeFileName(longCjk);
  EXPECT_LE(cjk.toUtf8().size(), kMaxFileNameBytes);
  // A three-byte character that no longer fits leaves at most two bytes unused; a bigger gap would
  // mean that too much was cut.
  EXPECT_GT(cjk.toUtf8().size(), kMaxFileNameBytes - 3);
  EXPECT_TRUE(cjk.endsWith(QStringLiteral(".txt")));
  // U+FFFD is what decoding puts in place of a broken byte sequence, so its absence shows that no
  // character was split.
  EXPECT_FALSE(cjk.contains(QChar(0xFFFD)));

  // Four-byte characters (surrogate pairs) are never halved.
  QString emoji;
  for (int i = 0; i < 100; ++i) emoji += QString::fromUtf8("\xF0\x9F\x98\x80");
  const QString emojiCut = sanitizeFileName(emoji);
  EXPECT_LE(emojiCut.toUtf8().size(), kMaxFileNameBytes);
  // The name consists of four-byte characters without an extension, so a whole number of them
  // gives a size divisible by four. The round trip below would also change a lone surrogate half.
  EXPECT_EQ(emojiCut.toUtf8().size() % 4, 0);
  EXPECT_EQ(QString::fromUtf8(emojiCut.toUtf8()), emojiCut);
}

// kMaxFileNameBytes has to stay far enough below the file system's own limit for these suffixes.
// The longest here take 25 bytes, so where names may have 255 bytes the cleaned name may use at
// most 230. A new, longer temporary suffix belongs in this list.
TEST(SanitizeFileName, LeavesRoomForEveryTemporarySuffixOnARealFolder) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString name = sanitizeFileName(QString(300, QLatin1Char('n')) + QStringLiteral(".mkv"));
  EXPECT_TRUE(name.endsWith(QStringLiteral(".mkv")));
  // What the engine, the controller and the media jobs put after a name while it downloads.
  const char* suffixes[] = {
      ".kestrin.part",       ".kestrin.part.part_123456", ".kestrin.part.123456.part",
      ".kestrin-video.part", ".kestrin-hls.ts.part",      ".kestrin-merged.part.mp4",
      ".kestrin-move",       ".f399-dash-1080.webm.part", ".ytdl",
  };
  for (const char* suffix : suffixes) {
    QFile file(folder.filePath(name + QString::fromLatin1(suffix)));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << suffix << ": " << file.errorString().toStdString();
  }
}

struct SuggestCase {
  const char* url;
  const char* disposition;
  const char* expected;
};

// The order is "filename*", then "filename", then the last path segment, then the default. A
// header name of just "/" counts as no name, so the path is used. A path segment without an
// extension is passed over as well: "/a/noextension" gives "download.bin". A faulty escape such as
// "%ZZ" keeps the text as it came, and "my%2520file.mp4" is decoded twice, first to
// "my%20file.mp4" and then to "my file.mp4".
TEST(SuggestFileName, PrefersHeaderNamesThenThePathThenTheDefault) {
  const SuggestCase cases[] = {
      {"https://h/x.bin", "attachment; filename=\"plain.txt\"; filename*=UTF-8''%E2%82%AC%20rates.txt",
       "\xE2\x82\xAC rates.txt"},
      {"https://h/x.bin", "attachment; filename=\"report final.pdf\"; size=3", "report final.pdf"},
      {"https://h/x.bin", "attachment; FILENAME = bare.zip", "bare.zip"},
      {"https://h/dir/file.zip", "attachment; filename=\"/\"", "file.zip"},
      {"https://h/dir/file.zip", "inline", "file.zip"},
      {"https://h/x.bin", "attachment; filename*=UTF-8''bad%ZZname.txt", "bad%ZZname.txt"},
      {"https://h/x.bin", "attachment; filename=\"../../evil.sh\"", "_.._evil.sh"},
      {"https://h/a/b/archive.tar.gz/", "", "archive.tar.gz"},
      {"https://h/a/noextension", "", "download.bin"},
      {"https://h", "", "download.bin"},
      {"https://h/", "", "download.bin"},
      {"https://h/my%2520file.mp4", "", "my file.mp4"},
      {"https://h/a%3Ab.mp4?x=1", "", "a_b.mp4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(suggestFileName(QUrl(QString::fromUtf8(c.url)), QString::fromUtf8(c.disposition)),
              QString::fromUtf8(c.expected))
        << c.url << " | " << c.disposition;
  }
}

// The caller's default comes back unchanged, while sanitizeFileName would turn " odd:name " into
// "odd_name". A caller that passes its own default must therefore pass one that is already fit for
// use.
TEST(SuggestFileName, ReturnsTheDefaultNameUncleaned) {
  EXPECT_EQ(suggestFileName(QUrl(QStringLiteral("https://h/noext")), QString(), QStringLiteral(" odd:name ")),
            QStringLiteral(" odd:name "));
}

// An empty or missing type, both octet-stream forms and "application/force-download" say nothing
// about the content, so the extension decides. A specific type wins over the name and is trimmed
// and lowercased with its parameters kept, so "x.bin" stays "text/html; charset=utf-8". An unknown
// extension such as ".dat" ends as "application/octet-stream".
TEST(SuggestMimeType, KeepsSpecificTypesAndGuessesGenericOnesFromTheName) {
  struct Case {
    const char* name;
    const char* type;
    const char* expected;
  } cases[] = {
      {"clip.MP4", "Application/Octet-Stream", "video/mp4"},
      {"x.bin", "  Text/HTML; Charset=UTF-8 ", "text/html; charset=utf-8"},
      {"app.apk", "binary/octet-stream", "application/vnd.android.package-archive"},
      {"doc.pdf", "application/force-download", "application/pdf"},
      {"a.zip", "", "application/zip"},
      {"song.mp3", nullptr, "audio/mpeg"},
      {"thing.dat", "", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    // A null pointer in the table stands for a type that was not sent and becomes a null QString,
    // as opposed to the empty one in other rows.
    const QString type = c.type ? QString::fromUtf8(c.type) : QString();
    EXPECT_EQ(suggestMimeType(QString::fromUtf8(c.name), type), QString::fromUtf8(c.expected)) << c.name;
  }
}

// A telling MIME type beats the extension: "VIDEO/MP4" with "x.txt" is video, and the Android
// package type with "x.zip" is apk. An empty or octet-stream type leaves the choice to the last
// extension, and a name without one, or ending in a bare dot, is "other".
TEST(FileCategoryFor, UsesTheMimeTypeFirstThenTheExtension) {
  struct Case {
    const char* mime;
    const char* name;
    FileCategory expected;
  } cases[] = {
      {"application/msword", "x.bin", FileCategory::document},
      {"", "SONG.FLAC", FileCategory::audio},
      {"application/octet-stream", "backup.tar.gz", FileCategory::archive},
      {"", "README", FileCategory::other},
      {"application/vnd.android.package-archive", "x.zip", FileCategory::apk},
      {"VIDEO/MP4", "x.txt", FileCategory::video},
      {"image/png", "", FileCategory::image},
      {"text/plain", "", FileCategory::document},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "", FileCategory::document},
      {"application/x-7z-compressed", "", FileCategory::archive},
      {"", "clip.ts", FileCategory::video},
      {"", "x.apk", FileCategory::apk},
      {"", "name.", FileCategory::other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fileCategoryFor(QString::fromUtf8(c.mime), QString::fromUtf8(c.name)), c.expected)
        << c.mime << " " << c.name;
  }
}

}  // namespace
}  // namespace kestrin
