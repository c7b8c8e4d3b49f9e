#pragma once

#include <QFuture>
#include <QString>

#include <functional>
#include <optional>

namespace kestrin {

// The category folders of the product folder; not the same as FileCategory.
enum class DownloadCategory { videos, music, pictures, documents, compressed, programs, other };

// "Videos", "Music", ... "Other".
QString downloadCategoryFolderName(DownloadCategory category);
// By the lower-cased text after the last "."; a name without one is other.
DownloadCategory detectDownloadCategory(const QString& fileName);
// root/Kestrin/<category folder>.
QString categorySubdirectory(const QString& root, DownloadCategory category);

inline constexpr const char* kProductFolderName = "Kestrin";
inline constexpr const char* kTemporaryFolderName = "Temp";

// Finds the default folder of new downloads.
class DownloadDirectoryResolver {
 public:
  struct Lookups {
    // The host's answer for the user's Downloads folder; none or blank when it has none.
    std::function<QFuture<std::optional<QString>>()> hostDownloadsDirectory;
    // The platform's Downloads folder; empty when unknown.
    std::function<QString()> platformDownloadsDirectory;
    // The application's documents folder; empty when unknown.
    std::function<QString()> documentsDirectory;
    // The system's temporary folder.
    std::function<QString()> temporaryDirectory;
  };

  // The standard lookups of this machine, with the host's answer from hostDownloadsDirectory.
  static Lookups standardLookups(std::function<QFuture<std::optional<QString>>()> hostDownloadsDirectory);

  explicit DownloadDirectoryResolver(Lookups lookups);

  // The host's folder, else the platform's Downloads folder, else Documents/Kestrin; when a
  // lookup fails, Documents/Kestrin, and when that fails too the temporary folder.
  QFuture<QString> resolve() const;
  // base (or the resolved folder when blank)/Kestrin/Temp.
  QFuture<QString> temporaryDirectory(const std::optional<QString>& base = std::nullopt) const;

 private:
  QString fallback() const;
  Lookups _lookups;
};

}  // namespace kestrin
