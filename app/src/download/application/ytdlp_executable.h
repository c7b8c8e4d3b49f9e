#pragma once

#include <QFuture>
#include <QString>
#include <stdexcept>

#include "download/application/release_tool_resolver.h"

namespace kestrin {

class YtdlpNotInstalledException : public std::runtime_error {
 public:
  YtdlpNotInstalledException() : std::runtime_error(kMediaToolsMissingMessage) {}
  QString message() const { return QString::fromUtf8(kMediaToolsMissingMessage); }
};

// Failure of a yt-dlp run, with the text the user sees.
class YtdlpException : public std::runtime_error {
 public:
  explicit YtdlpException(const QString& message)
      : std::runtime_error(message.toStdString()), _message(message) {}
  QString message() const { return _message; }

 private:
  QString _message;
};

class YtdlpExecutable {
 public:
  // Fails with YtdlpNotInstalledException when the program cannot be found.
  static QFuture<QString> resolve();
  static QString find(const ToolContext& context = ToolContext::current());
};

}  // namespace kestrin
