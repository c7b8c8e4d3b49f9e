#pragma once

#include "file_manager/file_manager_page.h"

#include <QWidget>

#include <memory>

class QMenu;

namespace kestrin::file_manager {

// One listed file: its extension badge, name, size and day, and its menu.
class FileTile : public QWidget {
 public:
  using RunEntry = std::function<void(const FileEntry& entry, const QString& value)>;

  FileTile(FileEntry entry, std::vector<FileMenuEntry> menu, RunEntry run, QWidget* parent = nullptr);

  const FileEntry& entry() const { return _entry; }
  const std::vector<FileMenuEntry>& menuEntries() const { return _menu; }
  // Runs a menu entry as if picked from the menu.
  void runEntry(const QString& value);
  // The menu the button opens, with one action per entry.
  QMenu* buildMenu(QWidget* parent);

  static constexpr int kHeight = 68;
  static constexpr int kBadgeSize = 44;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  FileEntry _entry;
  std::vector<FileMenuEntry> _menu;
  RunEntry _run;
};

// The files of the host's downloads area, grouped by category, with a search field and each
// file's actions. It shows FileManagerPageModel and forwards the user's actions to it.
class FileManagerScreen : public QWidget {
  Q_OBJECT

 public:
  struct Deps {
    FileManagerController& files;
    DownloadController& downloads;
    std::shared_ptr<DownloadFileActions> fileActions;
    std::function<AppL10n()> l10n;
    // Absent: the file's default application through the desktop.
    FileManagerPageModel::OpenFile openFile;
    // Absent: this window's notice card.
    FileManagerPageModel::Notify notify;
  };

  explicit FileManagerScreen(Deps deps, QWidget* parent = nullptr);
  ~FileManagerScreen() override;

  FileManagerPageModel& model();
  void retranslate();

  static constexpr int kMaxContentWidth = 760;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> _d;
};

// Opens a local file (a path or a file URL) with its default application; never a command line.
void openWithDefaultApplication(const QString& pathOrUrl);

}  // namespace kestrin::file_manager
