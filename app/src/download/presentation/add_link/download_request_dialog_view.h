/*
 * Declares a card widget that keeps its own form value and holds the callback that takes the
 * outcome. The callback does not come through the constructor, so the owner installs it with
 * setOnDone before the user can act. The outcome is an optional selection, which lets one callback
 * carry an answer with data or without. The static functions depend only on the compact flag, so
 * the sizes and the key are known before a view exists.
 */
#pragma once

#include "download/presentation/add_link/add_link_view_services.h"
#include "download/screen/add_link/download_request_form.h"

#include <QWidget>

#include <functional>
#include <map>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace kestrin {

class ChoicePill;
class ClampedText;
class DialogBody;
class MetaChip;
class NoticeStrip;
class PixelFileIcon;
class PrimaryButton;
class SmartAutoEmblemWidget;

// The add-download confirmation dialog's card in its regular or compact layout: header, a
// scrolling body of four section cards (one column, or two when the body is wide enough) and
// the footer. It shows a DownloadRequestForm, forwards every edit to it and answers once.
class DownloadRequestDialogView : public QWidget {
 public:
  DownloadRequestDialogView(DownloadRequestForm form, AddLinkViewServices services,
                            QWidget* parent = nullptr);

  void setOnDone(std::function<void(std::optional<DownloadRequestSelection>)> onDone) {
    _onDone = std::move(onDone);
  }
  // The reference points into the view, so copy the form if it has to outlive the view.
  const DownloadRequestForm& form() const { return _form; }
  bool twoColumns() const;

  static int maxWidthFor(bool compact) { return compact ? 720 : 780; }
  // Keep this below maxWidthFor for the same flag, as now (540 under 720, 640 under 780);
  // otherwise a card at its maximum width could not reach two columns.
  static int twoColumnMinWidth(bool compact) { return compact ? 540 : 640; }
  static int sourceLines(bool compact) { return compact ? 4 : 6; }
  static QString keyFor(bool compact) {
    return compact ? QStringLiteral("download-request-dialog-compact")
                   : QStringLiteral("download-request-dialog");
  }

 private:
  QWidget* buildHeader();
  QWidget* buildFileCard();
  QWidget* buildSaveCard();
  QWidget* buildThreadsCard();
  QWidget* buildStartCard();
  QWidget* buildFooter();
  void setForm(DownloadRequestForm form);
  void refresh();
  void pickFolder();
  void pickDateTime();
  void submit();
  void answer(std::optional<DownloadRequestSelection> selection);

  DownloadRequestForm _form;
  AddLinkViewServices _services;
  AppL10n _l10n;
  bool _compact;
  // Empty until setOnDone runs; calling an empty std::function throws, so test it first.
  std::function<void(std::optional<DownloadRequestSelection>)> _onDone;

  QWidget* _headerTile = nullptr;
  QLabel* _modeLabel = nullptr;
  DialogBody* _body = nullptr;
  PixelFileIcon* _fileIcon = nullptr;
  ClampedText* _shownName = nullptr;
  MetaChip* _extensionChip = nullptr;
  QLineEdit* _fileName = nullptr;
  QLabel* _fileNameError = nullptr;
  QLineEdit* _folder = nullptr;
  ChoicePill* _folderButton = nullptr;
  ClampedText* _targetPath = nullptr;
  ChoicePill* _normalSave = nullptr;
  ChoicePill* _tempSave = nullptr;
  NoticeStrip* _tempNotice = nullptr;
  QCheckBox* _autoExtract = nullptr;
  ChoicePill* _category = nullptr;
  QMenu* _categoryMenu = nullptr;
  ChoicePill* _smartAuto = nullptr;
  SmartAutoEmblemWidget* _emblem = nullptr;
  // Ordered by key, so walking the map visits the pills from the smallest number up.
  std::map<qint64, ChoicePill*> _threadPills;
  ChoicePill* _modeNow = nullptr;
  ChoicePill* _modeQueue = nullptr;
  QCheckBox* _scheduleCheck = nullptr;
  ChoicePill* _scheduleTime = nullptr;
  PrimaryButton* _primary = nullptr;
};

}  // namespace kestrin
