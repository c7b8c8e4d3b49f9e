#pragma once

#include <QFuture>
#include <QString>

#include <stdexcept>

namespace kestrin {

// A file operation of the controller that failed; the text names the path and the reason.
class DownloadFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Content-provider addresses name no file on this machine; the file steps skip them.
bool isContentAddress(const QString& path);

// Every file the controller deletes or moves goes through here, so tests can watch it.
class DownloadFileActions {
 public:
  virtual ~DownloadFileActions() = default;
  // Deletes the file when it exists; nothing otherwise. Throws DownloadFileError on failure.
  virtual void deleteFile(const QString& path);
  // Moves source to target, replacing a file there: a rename when both lie on one volume, else a
  // copy and delete on a background thread, so a large file never holds the UI. Nothing happens
  // when the paths are equal or the source is missing.
  virtual QFuture<void> moveFile(const QString& source, const QString& target);
};

}  // namespace kestrin
