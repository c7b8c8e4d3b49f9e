#pragma once

#include "core/clock.h"
#include "core/http_client.h"
#include "l10n/app_l10n.h"

#include <QDateTime>
#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kestrin {

// What the add-link dialogs need from around them. Each member has a desktop default (see
// OverlayAddLinkDialogs); tests put stand-ins in.
struct AddLinkViewServices {
  // Answers the chosen file's path, or none when the user cancelled.
  using LinkFileChooser =
      std::function<void(QWidget* parent, std::function<void(std::optional<QString>)> done)>;
  // The host's folder chooser, started in the given folder; none when the user cancelled.
  using FolderChooser = std::function<QFuture<std::optional<QString>>(const QString& initialDirectory)>;
  // A client for the images a page names; it goes through the user's proxy while one is set.
  using PosterClientFactory = std::function<std::unique_ptr<HttpClient>()>;

  std::function<AppL10n()> l10n;
  std::function<QDateTime()> now;
  std::function<QString()> clipboardText;
  LinkFileChooser chooseLinkFile;
  FolderChooser chooseFolder;
  PosterClientFactory posterClient;
  // Time for the dialogs' animations; none: the system's.
  Clock* clock = nullptr;
};

}  // namespace kestrin
