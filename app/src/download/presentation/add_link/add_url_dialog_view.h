#pragma once

#include "download/presentation/add_link/add_link_view_services.h"
#include "download/screen/add_link/add_link_dialogs.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kestrin {

class PacedTextFill;

// The add-URL dialog's card: the link field with its three sources, the optional file name,
// the Advanced fields and the two chips. It answers once through onDone; the model decides
// what a submit does.
class AddUrlDialogView : public QWidget {
 public:
  AddUrlDialogView(const AddUrlDialogOpening& opening, AddLinkViewServices services,
                   QWidget* parent = nullptr);

  void setOnDone(std::function<void(AddUrlDialogOutcome)> onDone) { _onDone = std::move(onDone); }
  AddUrlDialogFields fields() const;
  void focusLink();

  static constexpr int kMaxWidth = 460;

 private:
  void submit();
  void submitNow();
  void paste();
  void importFile();
  void appendToLink(const QString& addition);
  void setAdvancedOpen(bool open);
  void refreshAdvanced();
  void answer(AddUrlDialogOutcome outcome);

  AddLinkViewServices _services;
  AppL10n _l10n;
  std::function<void(AddUrlDialogOutcome)> _onDone;
  QPlainTextEdit* _link = nullptr;
  PacedTextFill* _fill = nullptr;  // fills _link and owns what it still has to take
  QLineEdit* _fileName = nullptr;
  QLineEdit* _referer = nullptr;
  QLineEdit* _userAgent = nullptr;
  QPlainTextEdit* _headers = nullptr;
  QLineEdit* _checksum = nullptr;
  QWidget* _advanced = nullptr;
  QWidget* _advancedDot = nullptr;
  QLabel* _advancedArrow = nullptr;
  QLabel* _error = nullptr;
  bool _advancedOpen = false;
  QString _errorText;
};

}  // namespace kestrin
