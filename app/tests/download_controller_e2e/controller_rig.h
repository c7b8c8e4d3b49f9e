#pragma once

// The download controller composed as the app composes it, on real parts only: a history file
// behind the serial store, the system clock and the native engine. The tests and the child
// process of the kill test build it the same way, so a restart reads what a session wrote.
#include "download/application/download_controller.h"
#include "download/data/download_repository.h"
#include "download/data/serial_download_store.h"
#include "forge/wyr_generated.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

namespace kestrin::e2e {

// Binds the native engine once per process.
inline void initEngineLibrary() {
  if (!ForgeLib::instance().isInitialized()) ForgeLib::instance().init(openEngineLibrary());
}

inline QByteArray sha256OfFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash h(QCryptographicHash::Sha256);
  h.addData(&f);
  return h.result().toHex();
}

class ControllerRig {
 public:
  // Without a repository the rig opens the history file of the databases folder.
  ControllerRig(const QString& databases, const QString& downloads, std::shared_ptr<DownloadEngine> engine,
                std::unique_ptr<DownloadRepository> repository = nullptr)
      : settings(AppSettings().copyWith({.defaultDownloadDirectory = downloads})) {
    if (!repository) repository = std::make_unique<SqliteDownloadRepository>(databases);
    store = std::make_unique<SerialDownloadStore>(std::move(repository));
    const QString folder = downloads;
    DownloadDirectoryResolver::Lookups lookups{
        .hostDownloadsDirectory = {},
        .platformDownloadsDirectory = [folder] { return folder; },
        .documentsDirectory = [folder] { return folder; },
        .temporaryDirectory = [] { return QDir::tempPath(); },
    };
    controller = std::make_unique<DownloadController>(DownloadController::Collaborators{
        .store = store.get(),
        .engine = std::move(engine),
        .extractor = nullptr,
        .settings = [this] { return settings; },
        .debridResolver = nullptr,
        .fileActions = nullptr,
        .errorSink =
            [this](const QString& source, const std::exception& error, const std::optional<QString>&) {
              errors.push_back(source + QStringLiteral(": ") + QString::fromUtf8(error.what()));
            },
        .clock = &clock,
        .directories = std::make_shared<DownloadDirectoryResolver>(lookups),
    });
  }
  ~ControllerRig() {
    // The controller first: its last writes are still queued in the store.
    controller.reset();
    store.reset();
  }
  ControllerRig(const ControllerRig&) = delete;
  ControllerRig& operator=(const ControllerRig&) = delete;

  std::optional<DownloadItem> item(const QString& id) const {
    for (const auto& i : controller->state())
      if (i.id() == id) return i;
    return std::nullopt;
  }

  // Read by the controller at every call, so a test may change it between operations.
  AppSettings settings;
  SystemClock clock;
  QStringList errors;
  std::unique_ptr<SerialDownloadStore> store;
  std::unique_ptr<DownloadController> controller;
};

}  // namespace kestrin::e2e
