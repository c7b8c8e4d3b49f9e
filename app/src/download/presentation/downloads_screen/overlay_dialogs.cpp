/*
 * Asks the user questions in sheets laid over the host widget and returns the answers as futures,
 * so no caller blocks. A question with no host is answered at once with its negative or empty
 * value. Otherwise the method reads the texts for the current language, builds a sheet, and shares
 * one OverlayAnswer between the buttons and the closing of the sheet. Confirming gives the value
 * before the sheet is finished, while cancelling leaves the empty answer to the closing. Adding
 * links and showing details are passed on to other objects.
 */
#include "download/presentation/downloads_screen/overlay_dialogs.h"

#include "download/presentation/downloads_screen/schedule_picker_view.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "download/screen/add_link/add_link_pipeline.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "kit/views/pixel_widgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPromise>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <memory>

namespace kestrin {

namespace {

QLabel* plainLabel(const QString& text, const QFont& font, const QString& name = {}) {
  auto* label = new QLabel(text);
  // File names and texts are shown literally: a file called <b>a</b>.zip keeps its angle brackets.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(font);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

QPushButton* button(const QString& text, const QString& name, const char* variant = nullptr) {
  auto* b = new QPushButton(text);
  b->setObjectName(name);
  b->setCursor(Qt::PointingHandCursor);
  // The variant travels as a dynamic property; without one the property stays unset, as on the
  // save and verify buttons.
  if (variant) b->setProperty("kitVariant", QString::fromLatin1(variant));
  return b;
}

// The red confirming button of a destructive dialog. The theme's filled button is indigo, so
// this one paints itself rather than carrying a style sheet of its own.
class DangerButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    // The 50 px beside the text hold the icon and the margins. An 80 px text gives a width of 130:
    // the icon spans 12 to 30, the text starts at 34 and may run to 120.
    return {metrics.horizontalAdvance(text()) + 24 + 26, 36};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The darker red is the feedback for a press, which the theme cannot give because the whole
    // button is painted here.
    const QColor fill = toQColor(isDown() ? 0xFFB91C1C : 0xFFDC2626);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const QRectF icon(12, 0, 18, height());
    drawKitIcon(painter, icon, KitIcon::remove, 15, Qt::white);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(QRectF(icon.right() + 4, 0, width() - icon.right() - 14, height()), Qt::AlignVCenter,
                     text());
  }
};

QPushButton* dangerButton(const QString& text, const QString& name) {
  auto* b = new DangerButton(text);
  b->setObjectName(name);
  b->setCursor(Qt::PointingHandCursor);
  // sizeHint() measures with font(), so the font set here also decides the button's width.
  QFont font = kitBaseFont(13.5, 700);
  b->setFont(font);
  return b;
}

// The stretch pushes both buttons to the right, the confirming one last. The row has no parent
// until the caller adds it to a layout, which then takes ownership.
QHBoxLayout* buttonRow(QWidget* cancel, QWidget* confirm) {
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addStretch(1);
  row->addWidget(cancel);
  row->addWidget(confirm);
  return row;
}

// Plain pointers without ownership: body is the sheet's own card layout and must not be used after
// the sheet is gone.
struct Frame {
  OverlaySheet* sheet;
  QVBoxLayout* body;
};

// The title's object name is derived from the sheet's: download-rename-dialog gives
// download-rename-dialog-title.
Frame openSheet(QWidget* host, const QString& name, int maxWidth, const QString& title) {
  auto* sheet = new OverlaySheet(host, name, maxWidth);
  auto* body = sheet->cardLayout();
  body->addWidget(plainLabel(title, kitBaseFont(17, 700), name + QStringLiteral("-title")));
  return {sheet, body};
}

// Enter in the field answers like the confirming button.
class EnterWatcher : public QObject {
 public:
  // Callers pass the watched field as the parent, so the filter is deleted together with it.
  EnterWatcher(QObject* parent, std::function<void()> onEnter)
      : QObject(parent), _onEnter(std::move(onEnter)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // The type check must come first, since the cast to QKeyEvent below is valid only for key
    // events.
    if (event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Key_Return is the main key and Key_Enter the one on the keypad; other keys go on to the
    // field.
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    _onEnter();
    // Returning true consumes the key, so neither the field nor its parents handle the same press
    // again.
    return true;
  }

 private:
  std::function<void()> _onEnter;
};

}  // namespace

OverlayDownloadsDialogs::OverlayDownloadsDialogs(QWidget* host, std::function<AppL10n()> l10n,
                                                 std::function<QDateTime()> now)
    : _host(host), _l10n(std::move(l10n)), _now(std::move(now)) {}

// The future holds true only for the confirming button; Cancel gives false, and so does a null
// host.
QFuture<bool> OverlayDownloadsDialogs::confirmDeleteFile(const DownloadItem& item) {
  if (!_host) return answeredNow(false);
  const AppL10n l10n = _l10n();
  OverlayAnswer<bool> answer;
  auto [sheet, body] =
      openSheet(_host, QStringLiteral("download-delete-dialog"), 460, l10n.deleteFileTitle());
  body->addWidget(plainLabel(l10n.deleteFileBody(), kitBaseFont(13.5, 500)));
  auto* file = new QWidget;
  auto* fileRow = new QHBoxLayout(file);
  fileRow->setContentsMargins(0, 0, 0, 0);
  fileRow->setSpacing(10);
  fileRow->addWidget(new PixelFileIcon(item.fileName(), 30, kBrandPrimary));
  auto* name =
      plainLabel(item.fileName(), kitBaseFont(13.5, 600), QStringLiteral("download-delete-dialog-file"));
  // Room for two lines: a line spacing of 18 gives 38 px. A longer name is cut off instead of
  // stretching the dialog.
  name->setMaximumHeight(QFontMetrics(name->font()).lineSpacing() * 2 + 2);
  fileRow->addWidget(name, 1);
  body->addWidget(new PixelPanel(file, QMargins(12, 10, 12, 10)));
  auto* cancel = button(l10n.cancel(), QStringLiteral("download-delete-dialog-cancel"), "outlined");
  auto* confirm = dangerButton(l10n.deleteConfirm(), QStringLiteral("download-delete-dialog-confirm"));
  body->addLayout(buttonRow(cancel, confirm));
  answerByButtons(sheet, answer, {{cancel, false}, {confirm, true}}, false);
  confirm->setFocus();
  return answer.future();
}

// The answer has three values: true to go on, false for Cancel, and empty when neither button was
// used. Callers must not treat empty as false without meaning to.
QFuture<std::optional<bool>> OverlayDownloadsDialogs::confirmBulk(const BulkConfirmation& texts) {
  if (!_host) return answeredNow(std::optional<bool>());
  const AppL10n l10n = _l10n();
  OverlayAnswer<std::optional<bool>> answer;
  auto [sheet, body] = openSheet(_host, QStringLiteral("download-bulk-dialog"), 440, texts.title);
  body->addWidget(
      plainLabel(texts.body, kitBaseFont(13.5, 500), QStringLiteral("download-bulk-dialog-body")));
  auto* cancel = button(l10n.cancel(), QStringLiteral("download-bulk-dialog-cancel"), "outlined");
  auto* confirm = dangerButton(texts.confirmLabel, QStringLiteral("download-bulk-dialog-confirm"));
  body->addLayout(buttonRow(cancel, confirm));
  answerByButtons(sheet, answer, {{cancel, false}, {confirm, true}}, std::nullopt);
  // With the focus here, the space bar confirms straight away.
  confirm->setFocus();
  return answer.future();
}

// The name comes back exactly as typed, untrimmed and possibly empty, so checking it is up to the
// caller; an empty optional means that the user backed out.
QFuture<std::optional<QString>> OverlayDownloadsDialogs::askFileName(const QString& currentName) {
  if (!_host) return answeredNow(std::optional<QString>());
  const AppL10n l10n = _l10n();
  OverlayAnswer<std::optional<QString>> answer;
  auto [sheet, body] = openSheet(_host, QStringLiteral("download-rename-dialog"), 420, l10n.renameTitle());
  auto* field = new QLineEdit(currentName);
  field->setObjectName(QStringLiteral("download-rename-dialog-field"));
  body->addWidget(field);
  auto* cancel = button(l10n.cancel(), QStringLiteral("download-rename-dialog-cancel"), "outlined");
  auto* save = button(l10n.normalSave(), QStringLiteral("download-rename-dialog-confirm"));
  body->addLayout(buttonRow(cancel, save));
  const auto submit = [sheet, answer, field] {
    // The text is given before the sheet finishes because the closed handler below answers
    // nullopt; in the reverse order that answer could come first.
    answer(field->text());
    sheet->finish();
  };
  QObject::connect(save, &QPushButton::clicked, sheet, submit);
  field->installEventFilter(new EnterWatcher(field, submit));
  // Cancel gives no answer of its own: it dismisses the sheet, and the closed handler supplies
  // nullopt.
  QObject::connect(cancel, &QPushButton::clicked, sheet, [sheet] { sheet->dismiss(); });
  sheet->setOnClosed([answer](bool) { answer(std::nullopt); });
  field->setFocus();
  // With the whole name selected, typing replaces all of it, the extension included.
  field->selectAll();
  return answer.future();
}

// There is no confirming button: a click on a choice is the answer and finishes the sheet.
QFuture<std::optional<qint64>> OverlayDownloadsDialogs::pickSpeedLimit(
    const std::vector<SpeedLimitChoice>& choices) {
  if (!_host) return answeredNow(std::optional<qint64>());
  const AppL10n l10n = _l10n();
  OverlayAnswer<std::optional<qint64>> answer;
  auto [sheet, body] =
      openSheet(_host, QStringLiteral("download-speed-limit-dialog"), 340, l10n.speedLimitDialogTitle());
  for (const auto& choice : choices) {
    auto* radio = new QRadioButton(choice.label);
    // The rate makes each name distinct: 1048576 gives download-speed-limit-1048576.
    radio->setObjectName(QStringLiteral("download-speed-limit-") + QString::number(choice.bytesPerSecond));
    // Without exclusivity the radios do not clear one another, so each shows the checked flag that
    // it was given. A click on a checked one unticks it but still emits clicked, so choosing the
    // current limit again also answers.
    radio->setAutoExclusive(false);
    radio->setChecked(choice.checked);
    radio->setCursor(Qt::PointingHandCursor);
    radio->setMinimumHeight(34);
    body->addWidget(radio);
    // The handler runs after this method has returned, when the caller's choices may be gone, so
    // it keeps its own copy of the value.
    const qint64 value = choice.bytesPerSecond;
    QObject::connect(radio, &QRadioButton::clicked, sheet, [sheet, answer, value] {
      answer(value);
      sheet->finish();
    });
  }
  sheet->setOnClosed([answer](bool) { answer(std::nullopt); });
  return answer.future();
}

// Confirming an empty field gives an empty string, which differs from the empty optional of a
// cancelled dialog.
QFuture<std::optional<QString>> OverlayDownloadsDialogs::askExpectedChecksum(const QString& current) {
  if (!_host) return answeredNow(std::optional<QString>());
  const AppL10n l10n = _l10n();
  OverlayAnswer<std::optional<QString>> answer;
  auto [sheet, body] =
      openSheet(_host, QStringLiteral("download-checksum-dialog"), 460, l10n.checksumDialogTitle());
  auto* field = new QLineEdit(current);
  field->setObjectName(QStringLiteral("download-checksum-dialog-field"));
  field->setPlaceholderText(l10n.checksumDialogHint());
  field->setFont(ksMonoFont(13));
  body->addWidget(field);
  auto* cancel = button(l10n.cancel(), QStringLiteral("download-checksum-dialog-cancel"), "outlined");
  auto* verify = button(l10n.checksumVerifyAction(), QStringLiteral("download-checksum-dialog-confirm"));
  body->addLayout(buttonRow(cancel, verify));
  const auto submit = [sheet, answer, field] {
    // Spaces and line ends that come along with a pasted checksum are dropped: "  ab12 " gives
    // "ab12".
    answer(field->text().trimmed());
    sheet->finish();
  };
  QObject::connect(verify, &QPushButton::clicked, sheet, submit);
  field->installEventFilter(new EnterWatcher(field, submit));
  QObject::connect(cancel, &QPushButton::clicked, sheet, [sheet] { sheet->dismiss(); });
  sheet->setOnClosed([answer](bool) { answer(std::nullopt); });
  field->setFocus();
  return answer.future();
}

QFuture<std::optional<QDateTime>> OverlayDownloadsDialogs::pickScheduleTime(const QDateTime& preset) {
  if (!_host) return answeredNow(std::optional<QDateTime>());
  const AppL10n l10n = _l10n();
  OverlayAnswer<std::optional<QDateTime>> answer;
  // The sheet is made without openSheet(), so no title label is added and the picker is the only
  // widget put into the card here.
  auto* sheet = new OverlaySheet(_host, QStringLiteral("schedule-picker-dialog"), 480);
  auto* picker = new SchedulePickerView(SchedulePickerModel::opening(preset, _now()), _now().date(), l10n);
  sheet->cardLayout()->addWidget(picker);
  // An empty result means that the picker was left without a time. The answer is given first in
  // both cases; the result then only decides whether the sheet is finished or dismissed.
  picker->setOnDone([sheet, answer](std::optional<QDateTime> result) {
    answer(result);
    if (result)
      sheet->finish();
    else
      sheet->dismiss();
  });
  sheet->setOnClosed([answer](bool) { answer(std::nullopt); });
  return answer.future();
}

void OverlayDownloadsDialogs::openAddUrlDialog() {
  // Without an add-link pipeline the request is dropped silently, here and in openBatchAdd().
  if (_addLink) _addLink->showAddUrlDialog();
}

void OverlayDownloadsDialogs::openBatchAdd(const QString& linesOfLinks) {
  if (_addLink) _addLink->batchAddFromLines(linesOfLinks);
}

QFuture<void> OverlayDownloadsDialogs::showDetails(const QString& id) {
  // The details sheet gets the same source of texts as the dialogs, unless _details already
  // carries one.
  if (!_details.l10n) _details.l10n = _l10n;
  return openDownloadDetailsSheet(_host, _details, id);
}

}  // namespace kestrin
