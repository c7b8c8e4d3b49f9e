/*
 * Defines the enums of a download and converts their members to and from text. Each enum has a
 * table of names in an EnumNames specialization, and the templates use a member's numeric value as
 * the index into it. Tables and enums therefore have to change together, in the same order.
 */
#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace kestrin {

// Members in declaration order; stored rows hold them by name.
enum class DownloadStatus {
  // Numbered from 0 without gaps, as the name lookup needs; an explicit value could break the
  // match with the table.
  queued,
  pending,
  downloading,
  merging,
  extracting,
  pausing,
  paused,
  completed,
  failed,
  cancelled
};
enum class DownloadKind { file, mediaMerge, ytdlp, hls };
enum class ChecksumStatus { none, verifying, verified, mismatch, error };
enum class FileCategory { video, audio, image, document, archive, apk, other };
enum class ChecksumAlgorithm { md5, sha1, sha256 };

// Left undefined, so using the helpers with an enum that has no table fails to compile.
template <typename E>
struct EnumNames;
template <>
struct EnumNames<DownloadStatus> {
  // The size is written out: a surplus name fails to compile, but a missing one leaves an empty
  // entry at the end.
  static constexpr std::array<std::string_view, 10> names{
      "queued",  "pending", "downloading", "merging", "extracting",
      "pausing", "paused",  "completed",   "failed",  "cancelled"};
};
template <>
struct EnumNames<DownloadKind> {
  static constexpr std::array<std::string_view, 4> names{"file", "mediaMerge", "ytdlp", "hls"};
};
template <>
struct EnumNames<ChecksumStatus> {
  static constexpr std::array<std::string_view, 5> names{"none", "verifying", "verified", "mismatch",
                                                         "error"};
};
template <>
struct EnumNames<FileCategory> {
  static constexpr std::array<std::string_view, 7> names{"video",   "audio", "image", "document",
                                                         "archive", "apk",   "other"};
};
template <>
struct EnumNames<ChecksumAlgorithm> {
  static constexpr std::array<std::string_view, 3> names{"md5", "sha1", "sha256"};
};

// The member's name, as stored.
template <typename E>
QString enumName(E value) {
  // merging has the value 3 and so reads names[3]; there is no range check, so the value must be a
  // declared member.
  const auto n = EnumNames<E>::names[static_cast<std::size_t>(value)];
  return QString::fromLatin1(n.data(), static_cast<qsizetype>(n.size()));
}

// The member with exactly this name.
template <typename E>
std::optional<E> enumFromName(const QString& name) {
  const auto& names = EnumNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Case counts: paused gives index 6, while Paused matches nothing.
    if (name == QLatin1String(names[i].data(), static_cast<qsizetype>(names[i].size()))) {
      return static_cast<E>(i);
    }
  }
  return std::nullopt;
}

// Every member in declaration order.
template <typename E>
constexpr auto enumValues() {
  // The length comes from the name table, not from the enum itself.
  std::array<E, EnumNames<E>::names.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<E>(i);
  return out;
}

}  // namespace kestrin
