/*
 * Builds the add-download dialog's form and turns what the user enters into one outcome for
 * whoever opened it. The constructor lays out the widgets and wires them. Pasted and imported text
 * goes through appendToLink() into the paced fill behind the link field, and Start or Enter reads
 * every field through fields(), has submitAddUrlDialog() judge them, and either shows the error or
 * answers. Closing, cancelling, grabbing from a page and an accepted submit all end in answer(),
 * which hands over the callback's single run. The Advanced section's open state and error text are
 * members, and refreshAdvanced() brings the widgets in line with them.
 */
#include "download/presentation/add_link/add_url_dialog_view.h"

#include "download/presentation/add_link/add_link_widgets.h"
#include "download/presentation/add_link/paced_text_fill.h"
#include "download/screen/add_link/link_file_import.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "kit/views/notice_overlay.h"
#include "kit/views/pixel_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

namespace kestrin {

namespace {

// One of the three equal source buttons: an icon above a one-line label.
class SourceButton : public QAbstractButton {
 public:
  SourceButton(Glyph icon, const QString& label, bool emphasised, const QString& name)
      : _icon(icon), _emphasised(emphasised) {
    setText(label);
    // The label is elided when the button is narrow, so the tooltip carries it whole.
    setToolTip(plainToolTip(label));
    setObjectName(name);
    setCursor(Qt::PointingHandCursor);
    setFont(kitBaseFont(11.5, 700));
    // Ignoring the width hint, together with the equal stretch given in the dialog's row, keeps
    // the three buttons the same width however long their labels are.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(62);
  }

 protected:
  // Paints everything itself. An emphasised button keeps its tinted fill while pressed; the others
  // switch from the surface colour to the border colour as their pressed state.
  void paintEvent(QPaintEvent*) override {
    const auto& palette = PixelTheme::of();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Argb ink = _emphasised ? accentInk(kBrandPrimary) : palette.text;
    painter.setPen(QPen(toQColor(_emphasised ? withOpacity(kBrandPrimary, 0.55) : palette.border), 1));
    painter.setBrush(toQColor(_emphasised ? withOpacity(kBrandPrimary, PixelTheme::dark() ? 0.18 : 0.07)
                              : isDown()  ? palette.border
                                          : palette.surface));
    // The half-pixel inset centres the one-pixel pen on pixel rows, so the outline stays sharp and
    // inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    drawGlyph(painter, QRectF(0, 8, width(), 24), _icon, 20, toQColor(ink));
    painter.setPen(toQColor(ink));
    painter.setFont(font());
    const QFontMetrics metrics(font());
    painter.drawText(QRectF(4, 36, width() - 8, 18), Qt::AlignCenter,
                     metrics.elidedText(text(), Qt::ElideRight, width() - 8));
  }

 private:
  Glyph _icon;
  bool _emphasised;
};

// The Advanced header: a click anywhere on it opens or closes the section.
class ClickRow : public QWidget {
 public:
  explicit ClickRow(std::function<void()> onClick) : _onClick(std::move(onClick)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // Acts on release, so pressing the row and letting go outside it leaves the section as it was.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (rect().contains(event->position().toPoint()) && _onClick) _onClick();
  }

 private:
  std::function<void()> _onClick;
};

// A small filled circle beside the Advanced title. refreshAdvanced() shows it when the section's
// request fields hold something, so that this can be seen while the section is closed.
class Dot : public QWidget {
 public:
  Dot() { setFixedSize(8, 8); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(kBrandPrimary));
    painter.drawEllipse(QRectF(rect()));
  }
};

// The field comes back without a parent; the layout it is added to gives it one.
QLineEdit* singleLineField(const QString& hint, const QString& name) {
  auto* field = new QLineEdit;
  field->setPlaceholderText(hint);
  field->setObjectName(name);
  field->setFont(kitBaseFont(13, 500));
  return field;
}

// A plain-text field as high as its lines as drawn, between a floor and a ceiling. Lines wrap
// at the field's width, anywhere when there is no blank: a link is one long word, and a field
// that scrolled it sideways would hide most of it behind a scroll bar.
class LineFitTextEdit : public QPlainTextEdit {
 public:
  LineFitTextEdit(int minLines, int maxLines) : _minLines(minLines), _maxLines(maxLines) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next field instead of typing a tab character.
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { fit(); });
    fit();
  }

 protected:
  void changeEvent(QEvent* event) override {
    QPlainTextEdit::changeEvent(event);
    // The base class has handled the new font by now. The dialog sets its fonts after
    // construction, so the height fitted in the constructor has to be worked out again here.
    if (event->type() == QEvent::FontChange) fit();
  }
  void resizeEvent(QResizeEvent* event) override {
    QPlainTextEdit::resizeEvent(event);
    // A new width wraps the text again; the height alone changes nothing.
    if (event->size().width() != event->oldSize().width()) fit();
  }

 private:
  // The lines the text takes at the viewport's width; counting stops past the ceiling.
  int shownLines() const {
    // Measures the viewport, not the widget, so that frame, padding and a visible scroll bar are
    // already taken off; the document's margin is then removed on both sides.
    const qreal width = viewport()->width() - 2 * document()->documentMargin();
    QTextOption option = document()->defaultTextOption();
    option.setWrapMode(wordWrapMode());
    int lines = 0;
    // The ceiling is checked between blocks, so a long list is not laid out to its end, while a
    // single block is counted whole. With a ceiling of 4 and one-line blocks the loop stops at 5,
    // which is enough for fit() to know that the text overflows.
    for (QTextBlock block = document()->begin(); block.isValid() && lines <= _maxLines;
         block = block.next()) {
      // There is no width to wrap at yet, so each block counts as one line until a resize brings a
      // real width.
      if (width <= 0) {
        ++lines;
        continue;
      }
      // Lays the block out separately with the field's own font and wrap mode. A link of 100
      // equally wide characters in a field that fits 40 of them takes three lines: 40, 40 and 20.
      QTextLayout layout(block.text(), font());
      layout.setTextOption(option);
      layout.beginLayout();
      int blockLines = 0;
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++blockLines;
      }
      layout.endLayout();
      // A block that yields no line still takes up one in the field.
      lines += qMax(1, blockLines);
    }
    return lines;
  }

  // Sets the height from the line count. With limits 1 and 4, a line spacing of 16 and a document
  // margin of 4, the chrome is 22: two lines give 54 pixels, and five are held at four lines, 86
  // pixels, with the vertical scroll bar allowed.
  void fit() {
    const int lines = shownLines();
    const int line = QFontMetrics(font()).lineSpacing();
    // Frame, padding and the document's own margin around the lines.
    const int chrome = 2 + 12 + 2 * static_cast<int>(document()->documentMargin());
    setFixedHeight(qBound(_minLines, lines, _maxLines) * line + chrome);
    setVerticalScrollBarPolicy(lines > _maxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  }

  int _minLines;
  int _maxLines;
};

}  // namespace

// The services are moved into _services before _l10n is read from them, so _services has to stay
// declared ahead of _l10n in the class.
AddUrlDialogView::AddUrlDialogView(const AddUrlDialogOpening& opening, AddLinkViewServices services,
                                   QWidget* parent)
    : QWidget(parent), _services(std::move(services)), _l10n(_services.l10n()) {
  setObjectName(QStringLiteral("add-url-dialog-view"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  auto* title = new QHBoxLayout;
  title->setSpacing(10);
  title->addWidget(addLinkIconTile(glyphOf(KitIcon::copyLink), 34, kBrandPrimary));
  title->addWidget(addLinkLabel(_l10n.addNewDownloadTitle(), kitBaseFont(17, 800), std::nullopt,
                                QStringLiteral("add-url-dialog-title")),
                   1);
  auto* close = new PixelIconButton(KitIcon::cancel, _l10n.cancel(), [this] { answer({}); });
  close->setObjectName(QStringLiteral("add-url-close"));
  title->addWidget(close);
  column->addLayout(title);

  column->addWidget(addLinkCaption(_l10n.downloadLinkLabel()));
  auto* sources = new QHBoxLayout;
  sources->setSpacing(8);
  auto* pasteButton = new SourceButton(glyphOf(KitIcon::clipboard), _l10n.pasteFromClipboard(), false,
                                       QStringLiteral("add-url-paste"));
  auto* importButton =
      new SourceButton(glyph::fileImport, _l10n.importFromFile(), false, QStringLiteral("add-url-import"));
  auto* grabButton = new SourceButton(glyphOf(KitIcon::linkGrabber), _l10n.grabAllFromPage(), true,
                                      QStringLiteral("add-url-grab"));
  for (auto* b : {pasteButton, importButton, grabButton}) sources->addWidget(b, 1);
  column->addLayout(sources);
  connect(pasteButton, &QAbstractButton::clicked, this, [this] { paste(); });
  connect(importButton, &QAbstractButton::clicked, this, [this] { importFile(); });
  // Leaves at once with just the grab flag set; the link typed so far is not part of this outcome.
  connect(grabButton, &QAbstractButton::clicked, this, [this] { answer({.grabFromPage = true}); });

  _link = new LineFitTextEdit(1, 4);
  _link->setObjectName(QStringLiteral("add-url-link-field"));
  _link->setPlaceholderText(_l10n.downloadLinkHint());
  _link->setFont(ksMonoFont(12.5));
  // Enter submits here instead of breaking the line. The headers field has no such watcher, so
  // Enter starts a new header there.
  new EnterKeyWatcher(_link, [this] { submit(); });
  // After the Enter watcher, so that it sees keys first and holds back those it must.
  _fill = new PacedTextFill(_link);
  _fill->append(opening.linkPrefill);
  column->addWidget(_link);

  column->addWidget(addLinkCaption(_l10n.customFilenameLabel()));
  _fileName = singleLineField(_l10n.customFilenameHint(), QStringLiteral("add-url-file-name-field"));
  column->addWidget(_fileName);

  auto* header = new ClickRow([this] { setAdvancedOpen(!_advancedOpen); });
  header->setObjectName(QStringLiteral("add-url-advanced-toggle"));
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(0, 4, 0, 4);
  headerRow->setSpacing(6);
  // The arrow is a character of the icon font, so the label has to keep that font when
  // refreshAdvanced() swaps the character.
  _advancedArrow = addLinkLabel(QString(QChar(glyph::chevronDown)), kitIconFont(18), addLinkMutedColor(),
                                QStringLiteral("add-url-advanced-arrow"));
  headerRow->addWidget(_advancedArrow);
  headerRow->addWidget(addLinkLabel(_l10n.advancedSection(), kitBaseFont(13, 700)));
  _advancedDot = new Dot;
  _advancedDot->setObjectName(QStringLiteral("add-url-advanced-dot"));
  headerRow->addWidget(_advancedDot);
  headerRow->addStretch(1);
  column->addWidget(header);

  _advanced = new QWidget;
  _advanced->setObjectName(QStringLiteral("add-url-advanced"));
  auto* advanced = new QVBoxLayout(_advanced);
  advanced->setContentsMargins(0, 0, 0, 0);
  advanced->setSpacing(6);
  advanced->addWidget(addLinkCaption(_l10n.refererLabel()));
  _referer = singleLineField({}, QStringLiteral("add-url-referer-field"));
  advanced->addWidget(_referer);
  auto* uaRow = new QHBoxLayout;
  uaRow->addWidget(addLinkCaption(_l10n.userAgentLabel()), 1);
  auto* useBrowser = addLinkButton(_l10n.useBrowserUa(), QStringLiteral("add-url-use-browser-ua"), "text");
  useBrowser->setMinimumHeight(24);
  useBrowser->setFont(kitBaseFont(12, 700));
  uaRow->addWidget(useBrowser);
  advanced->addLayout(uaRow);
  _userAgent = singleLineField({}, QStringLiteral("add-url-user-agent-field"));
  advanced->addWidget(_userAgent);
  // Replaces whatever was typed. The text change also runs refreshAdvanced(), which updates the
  // dot.
  connect(useBrowser, &QPushButton::clicked, this,
          [this] { _userAgent->setText(QString::fromLatin1(kBrowserUserAgent)); });
  advanced->addWidget(addLinkCaption(_l10n.customHeadersLabel()));
  _headers = new LineFitTextEdit(2, 4);
  _headers->setObjectName(QStringLiteral("add-url-headers-field"));
  _headers->setPlaceholderText(_l10n.customHeadersHint());
  _headers->setFont(kitBaseFont(13, 500));
  // refreshAdvanced() also uses _error, which is created further down, so no text may be set in
  // this field before then.
  connect(_headers, &QPlainTextEdit::textChanged, this, [this] { refreshAdvanced(); });
  advanced->addWidget(_headers);
  advanced->addWidget(addLinkCaption(_l10n.checksumFieldLabel()));
  _checksum = singleLineField(_l10n.checksumFieldHint(), QStringLiteral("add-url-checksum-field"));
  _checksum->setFont(ksMonoFont(12.5));
  advanced->addWidget(_checksum);
  _error = addLinkLabel({}, kitBaseFont(12.5, 700), kBrandError, QStringLiteral("add-url-error"));
  _error->setWordWrap(true);
  advanced->addWidget(_error);
  column->addWidget(_advanced);
  for (auto* field : {_referer, _userAgent})
    connect(field, &QLineEdit::textChanged, this, [this] { refreshAdvanced(); });

  auto* chips = new QHBoxLayout;
  chips->setSpacing(8);
  auto* connection = new MetaChip(opening.connectionChip, kBrandPrimary, false);
  connection->setObjectName(QStringLiteral("add-url-connection-chip"));
  auto* folder = new MetaChip(opening.folderChip, std::nullopt, false);
  folder->setObjectName(QStringLiteral("add-url-folder-chip"));
  chips->addWidget(connection);
  chips->addWidget(folder);
  chips->addStretch(1);
  column->addLayout(chips);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  auto* cancel = addLinkButton(_l10n.cancel(), QStringLiteral("add-url-cancel"), "outlined");
  auto* start = addLinkButton(_l10n.startDownload(), QStringLiteral("add-url-start"));
  // The stretches share the width one to two: of 310 pixels, 10 go to the gap, 100 to Cancel and
  // 200 to Start, as far as their minimum widths allow.
  buttons->addWidget(cancel, 1);
  buttons->addWidget(start, 2);
  column->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, [this] { answer({}); });
  connect(start, &QPushButton::clicked, this, [this] { submit(); });

  // Brings the section, arrow, dot and error label to their starting state; it has to come after
  // all of them exist.
  refreshAdvanced();
}

void AddUrlDialogView::focusLink() {
  _link->setFocus(Qt::OtherFocusReason);
  _link->moveCursor(QTextCursor::End);
}

// The link is read from the fill, which receives the prefill and every addition, while the other
// texts come straight from their widgets. The current error and open state go along for
// submitAddUrlDialog().
AddUrlDialogFields AddUrlDialogView::fields() const {
  return {.link = _fill->text(),
          .fileName = _fileName->text(),
          .referer = _referer->text(),
          .userAgent = _userAgent->text(),
          .customHeaders = _headers->toPlainText(),
          .checksum = _checksum->text(),
          .advancedOpen = _advancedOpen,
          .errorText = _errorText};
}

// The fields are read inside the callback, not at the key press or click, so that edits the fill
// is holding back come first. Callers must not count on the dialog having answered when this
// returns.
void AddUrlDialogView::submit() {
  _fill->afterHeldEdits([this] { submitNow(); });
}

void AddUrlDialogView::submitNow() {
  const AddUrlSubmitOutcome outcome = submitAddUrlDialog(fields(), _l10n);
  if (!outcome.close) {
    // Set before setAdvancedOpen(), whose refresh puts the message on screen. The label sits
    // inside the Advanced section, so the message can be seen only while that is open. What the
    // user typed is left alone.
    _errorText = outcome.fields.errorText;
    setAdvancedOpen(outcome.fields.advancedOpen);
    return;
  }
  answer({.request = outcome.request});
}

void AddUrlDialogView::paste() {
  // Without a clipboard service, or with no text in the clipboard, the link field stays as it is.
  const QString text = _services.clipboardText ? _services.clipboardText() : QString();
  if (!text.isEmpty()) appendToLink(text);
}

void AddUrlDialogView::importFile() {
  if (!_services.chooseLinkFile) return;
  // The chooser answers through a callback, and the view may be gone by then; the guarded pointer
  // turns that case into a quiet return, as does an answer without a path.
  QPointer<AddUrlDialogView> self(this);
  _services.chooseLinkFile(window(), [self](std::optional<QString> path) {
    if (!self || !path) return;
    const LinkFileImport imported = importLinkFile(*path);
    if (const auto* problem = std::get_if<LinkFileProblem>(&imported)) {
      showKestrinNotice(self, linkFileProblemText(*problem, self->_l10n), KestrinNoticeType::error);
      return;
    }
    // Reached once the problem case is ruled out. A further kind of import result would need its
    // own branch above, since std::get throws on a mismatch.
    self->appendToLink(std::get<QString>(imported));
  });
}

void AddUrlDialogView::appendToLink(const QString& addition) {
  // Only the addition goes into the document: setting the whole text again would build every
  // line of a long list anew.
  _fill->afterHeldEdits([this, addition] {
    // Whether the field is empty is asked here, when the text is about to go in, and not when the
    // paste or import began, as earlier edits may have filled it meanwhile.
    _fill->append(linkFieldAppendix(_link->document()->isEmpty(), addition));
    _link->moveCursor(QTextCursor::End);
  });
}

void AddUrlDialogView::setAdvancedOpen(bool open) {
  _advancedOpen = open;
  refreshAdvanced();
}

// Rewrites all of the section's visible state from the members and fields, so it can be called
// after any change and in any order.
void AddUrlDialogView::refreshAdvanced() {
  _advanced->setVisible(_advancedOpen);
  _advancedArrow->setText(QString(QChar(_advancedOpen ? glyph::chevronUp : glyph::chevronDown)));
  // The dot goes by these three fields; the checksum does not count towards it.
  const AddUrlDialogFields request{
      .referer = _referer->text(), .userAgent = _userAgent->text(), .customHeaders = _headers->toPlainText()};
  _advancedDot->setVisible(request.advancedHasContent());
  _error->setText(_errorText);
  _error->setVisible(!_errorText.isEmpty());
}

void AddUrlDialogView::answer(AddUrlDialogOutcome outcome) {
  // The callback is taken out before it runs, so a second answer, even one made from inside it,
  // finds nothing to call. No member is touched afterwards.
  if (auto done = std::exchange(_onDone, {})) done(std::move(outcome));
}

}  // namespace kestrin
