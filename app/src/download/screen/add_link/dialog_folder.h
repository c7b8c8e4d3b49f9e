#pragma once

#include "core/async.h"
#include "download/application/download_directories.h"

#include <QString>

#include <memory>
#include <optional>

class QObject;

namespace kestrin {

// The folder the add-download dialog opens with: the configured default when it is not blank,
// else the resolver's answer; none when the resolver fails or answers a blank folder.
Async<std::optional<QString>> dialogDefaultFolder(QObject* context, std::optional<QString> configured,
                                                  std::shared_ptr<DownloadDirectoryResolver> directories);

}  // namespace kestrin
