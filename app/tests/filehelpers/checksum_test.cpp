/*
 * Checks the path from a pasted digest to a verdict on a file: normalizeHash cleans the text, the
 * hash functions read a file and return a future with lowercase hex, and checksumsMatch compares
 * two digests. Files are written to a temporary folder and the futures are awaited with
 * awaitResult. A file that cannot be read surfaces as an exception from the future, not as an
 * empty digest.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "download/data/checksum.h"
#include "future_wait.h"

namespace kestrin {
namespace {

// Uses EXPECT because googletest's ASSERT macros need a function that returns void. The file is
// closed on return, which flushes the bytes before a hash function reads them.
QString writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& bytes) {
  const QString path = dir.filePath(QString::fromUtf8(name));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  return path;
}

// Whitespace is dropped inside the text as well as around it, and letters become lowercase: the 16
// spaced pairs in the first row join into 32 digits. Lengths 32, 40 and 64 pass; 33 digits, or 32
// with a "g" among them, give no value instead of a shortened or repaired digest.
TEST(NormalizeHash, AcceptsOnlyWholeHexDigestsOfTheThreeLengths) {
  struct Case {
    const char* input;
    std::optional<QString> expected;
  } cases[] = {
      {"90 01 50 98 3C D2 4F B0 D6 96 3F 7D 28 E1 7F 72", QStringLiteral("900150983cd24fb0d6963f7d28e17f72")},
      {"\tA9993E364706816ABA3E25717850C26C9CD0D89D\n",
       QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d")},
      {"900150983cd24fb0d6963f7d28e17f72a", std::nullopt},
      {"900150983cd24fb0d6963f7d28e17f7g", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeHash(QString::fromUtf8(c.input)), c.expected) << c.input;
}

TEST(ComputeFileHash, MatchesPublishedVectorsAcrossManyReadChunks) {
  QTemporaryDir dir;
  const QString abc = writeFile(dir, "abc.txt", "abc");
  // An empty file is valid input and has a digest of its own, so it must not be treated as a read
  // failure.
  const QString empty = writeFile(dir, "empty.bin", QByteArray());
  // One million "a": the published long-message vectors, read in many chunks.
  const QString million = writeFile(dir, "million.bin", QByteArray(1000000, 'a'));
  struct Case {
    QString path;
    ChecksumAlgorithm algorithm;
    const char* expected;
  } cases[] = {
      {abc, ChecksumAlgorithm::md5, "900150983cd24fb0d6963f7d28e17f72"},
      {abc, ChecksumAlgorithm::sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {abc, ChecksumAlgorithm::sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {empty, ChecksumAlgorithm::md5, "d41d8cd98f00b204e9800998ecf8427e"},
      {empty, ChecksumAlgorithm::sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {million, ChecksumAlgorithm::md5, "7707d6ae4e027c70eea2a935c2296f21"},
      {million, ChecksumAlgorithm::sha1, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {million, ChecksumAlgorithm::sha256,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::awaitResult(hashFileInIsolate(c.path, c.algorithm)), QString::fromUtf8(c.expected))
        << c.path.toStdString();
  }
}

TEST(ComputeFileHash, ReportsAMismatchAndAnUnreadableFile) {
  QTemporaryDir dir;
  // The content is "abd", one letter away from the "abc" whose MD5 is compared below, so the
  // digests must differ.
  const QString abc = writeFile(dir, "abc.txt", "abd");
  const QString digest = testing::awaitResult(computeFileHash(abc, ChecksumAlgorithm::md5));
  EXPECT_FALSE(checksumsMatch(digest, QStringLiteral("900150983cd24fb0d6963f7d28e17f72")));
  // Digests that differ just in letter case count as equal.
  EXPECT_TRUE(checksumsMatch(QStringLiteral("900150983CD24FB0D6963F7D28E17F72"),
                             QStringLiteral("900150983cd24fb0d6963f7d28e17f72")));

  const QString missing = dir.filePath(QStringLiteral("gone.bin"));
  try {
    // result() rethrows the exception stored in the future, so control reaches FAIL only if
    // hashing a missing file produced a value.
    testing::awaitResult(hashFileInIsolate(missing, ChecksumAlgorithm::sha1));
    FAIL() << "a missing file must fail";
  } catch (const ChecksumFileException& error) {
    EXPECT_TRUE(error.message().contains(missing));
  }
}

}  // namespace
}  // namespace kestrin
