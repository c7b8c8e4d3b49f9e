#include "kit/byte_labels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace kestrin;

TEST(FormatBytes, LabelsEachUnitWithOneDecimalFromKilobytesOn) {
  struct Case {
    std::int64_t bytes;
    const char* label;
  } cases[] = {
      {-1, "--"},
      {std::numeric_limits<std::int64_t>::min(), "--"},
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.3 KB"},  // 1.25: an exact half rounds up
      {1536, "1.5 KB"},
      {1075, "1.0 KB"},  // 1.0498 stays below the half
      {1076, "1.1 KB"},
      {1048575, "1024.0 KB"},  // thresholds apply before rounding
      {1048576, "1.0 MB"},
      {1310720, "1.3 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.0 GB"},
      {1099511627776, "1024.0 GB"},  // nothing above GB
      {std::numeric_limits<std::int64_t>::max(), "8589934592.0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatBytes(c.bytes), QString::fromLatin1(c.label)) << c.bytes;
}

TEST(KsFileExt, TakesUpToFourUpperCaseCharactersAfterTheLastDot) {
  struct Case {
    QString name;
    QString ext;
  } cases[] = {
      {"movie.mkv", "MKV"},
      {"archive.tar.gz", "GZ"},
      {"notes", "FILE"},
      {"ends with a dot.", "FILE"},
      {".bashrc", "BASH"},
      {"page.html", "HTML"},
      {"data.jsonl", "JSON"},
      {"a.b.c", "C"},
      {"x.TOOLONG", "TOOL"},
      {"   ", "FILE"},
      {"", "FILE"},
      {"  clip.webm \n", "WEBM"},
      {"trailing.mp4  ", "MP4"},
      {"straße.groß", "GROS"},  // ß upper-cases to SS before the cut
  };
  for (const auto& c : cases) EXPECT_EQ(ksFileExt(c.name), c.ext) << c.name.toStdString();
}

TEST(KsFileExt, NeverCutsACharacterInHalf) {
  // Three letters and an emoji outside the basic plane: four characters, five UTF-16 units.
  const QString emoji = QString::fromUcs4(U"\U0001F600");
  EXPECT_EQ(ksFileExt("x.abc" + emoji + "z"), "ABC" + emoji);
  EXPECT_EQ(ksFileExt("x.abcd" + emoji), "ABCD");
}
