/*
 * Shows the magnets a debrid service is preparing as a column of cards, and offers the file choice
 * for those that wait for one. The controller's list is the single source: a change to it, or a
 * switch of the colour mode, throws the cards away and builds them anew. Buttons keep an item's id
 * or a copy of the item and act through the controller, the settings or the peer-to-peer callback,
 * never on a card directly. The file dialog lives on its host window, so its handlers check that
 * the section still exists before they use it.
 */
#include "debrid/presentation/debrid_torrent_section.h"

#include "debrid/application/debrid_torrent_controller.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "kit/byte_labels.h"
#include "kit/kit_icons.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "kit/views/pixel_widgets.h"
#include "settings/presentation/settings_controls.h"
#include "settings/settings_controller.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace kestrin {

namespace {

constexpr Argb kRed = 0xFFDC2626;
constexpr Argb kAccent = 0xFF4F46E5;
constexpr Argb kAmber = 0xFFD97706;
constexpr int kDialogListWidth = 460;
constexpr int kDialogListMaxHeight = 360;

// Paints one icon as a character of the icon font. The colour is fixed at construction, so a new
// colour needs a new widget.
class Glyph : public QWidget {
 public:
  Glyph(KitIcon icon, Argb color) : _icon(icon), _color(color) { setFixedSize(20, 20); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(toQColor(_color));
    painter.setFont(kitIconFont(20));
    painter.drawText(rect(), Qt::AlignCenter, kitIconGlyph(_icon));
  }

 private:
  KitIcon _icon;
  Argb _color;
};

// Plain text cut with an ellipsis after at most maxLines lines.
class ClampedLabel : public QLabel {
 public:
  ClampedLabel(const QString& text, const QFont& font, int maxLines, Argb color)
      : _full(text), _maxLines(maxLines) {
    // Names and error messages come from outside; as plain text, any markup in them is shown
    // literally and not rendered.
    setTextFormat(Qt::PlainText);
    setFont(font);
    setWordWrap(maxLines > 1);
    // The Ignored policy makes the layout disregard the text's width, so a long name cannot
    // stretch the card.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, toQColor(color));
    setPalette(p);
    setMinimumHeight(fontMetrics().height());
    // Caps the height at the allowed lines plus 2 pixels: two lines with a spacing of 15 give 32.
    // A wrapped label is limited by this height alone.
    setMaximumHeight(fontMetrics().lineSpacing() * maxLines + 2);
    setText(text);
  }
  const QString& full() const { return _full; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    // Elides from the full text and not from what is shown, so a card that grows wider gets its
    // hidden characters back. Only single-line labels are elided.
    if (_maxLines == 1) setText(fontMetrics().elidedText(_full, Qt::ElideRight, qMax(0, width())));
  }

 private:
  QString _full;
  int _maxLines;
};

// Falls back to the whole path when no base name can be taken from it, so a row always has the
// path's text to show.
QString baseName(const QString& path) { return DebridTorrentController::fileBaseName(path).value_or(path); }

}  // namespace

QString debridCardTitle(const DebridTorrentItem& item) {
  // A name that is present but empty counts as missing, which keeps the title from being blank.
  return item.name && !item.name->isEmpty() ? *item.name : item.providerName;
}

QString debridCardStatus(const DebridTorrentItem& item, const AppL10n& l10n) {
  if (item.phase == DebridTorrentPhase::error) {
    const QString message =
        item.errorMessage && !item.errorMessage->isEmpty() ? *item.errorMessage : l10n.torrentDebridFailed();
    // Without a name the title already shows the service, so the message stands alone; with one,
    // the service is put in front of it.
    return item.name ? item.providerName + QStringLiteral(" · ") + message : message;
  }
  // Progress is a fraction: 0.456 becomes 46, and a half rounds up, so 0.125 becomes 13.
  const long percent = std::lround(item.progress * 100.0);
  return l10n.torrentDebridPreparing(item.providerName, QString::number(percent));
}

DebridTorrentSection::DebridTorrentSection(Deps deps, QWidget* parent)
    : QWidget(parent), _d(std::move(deps)) {
  setObjectName(QStringLiteral("debrid-torrent-section"));
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(8);
  _d.controller.listenWhileAlive(this, [this](const DebridTorrentItems& items) { rebuild(items); });
  // Cards take the mode's colours when built, so a mode switch builds them again.
  QObject::connect(&ThemeNotifier::instance(), &ThemeNotifier::darkChanged, this,
                   [this] { rebuild(_d.controller.state()); });
  // Draws the items the controller already holds, without waiting for its next change.
  rebuild(_d.controller.state());
}

DebridTorrentSection::~DebridTorrentSection() = default;

void DebridTorrentSection::notify(const QString& text, KestrinNoticeType type) {
  if (_d.notify) _d.notify(this, text, type);
}

// Replaces the whole set of cards; nothing is carried over from an old card to its successor.
void DebridTorrentSection::rebuild(const DebridTorrentItems& items) {
  for (QWidget* card : _cards) {
    // A rebuild can be set off by a click on one of these very cards, so the button may still be
    // delivering its signal. Deletion is therefore left to the event loop, and hiding takes the
    // old card out of the layout until then.
    card->hide();
    card->deleteLater();
  }
  _cards.clear();
  for (const auto& item : items) {
    QWidget* card = makeCard(item);
    _column->addWidget(card);
    _cards.push_back(card);
  }
  setVisible(!items.isEmpty());
}

QWidget* DebridTorrentSection::makeCard(const DebridTorrentItem& item) {
  // The texts are fetched for each card, so a rebuilt card uses the language in force at that
  // moment.
  const AppL10n l10n = _d.l10n();
  const bool failed = item.phase == DebridTorrentPhase::error;
  auto* content = new QWidget;
  auto* line = new QHBoxLayout(content);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);
  line->addWidget(new Glyph(failed ? KitIcon::error : KitIcon::update, failed ? kRed : kAccent), 0,
                  Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = new ClampedLabel(debridCardTitle(item), kitBaseFont(13, 700), 1, PixelTheme::of().text);
  title->setObjectName(QStringLiteral("debrid-torrent-title-") + item.id);
  auto* status = new ClampedLabel(debridCardStatus(item, l10n), kitBaseFont(12, 500), 2,
                                  failed ? kRed : PixelTheme::of().mutedText);
  status->setObjectName(QStringLiteral("debrid-torrent-status-") + item.id);
  texts->addWidget(title);
  texts->addWidget(status);
  line->addLayout(texts, 1);

  const QString id = item.id;
  // The icon buttons take plain callbacks with no receiver that would disconnect them, so the
  // handlers hold a guarded pointer that turns null when the section is destroyed.
  QPointer<DebridTorrentSection> self(this);
  // Both conditions are needed: the phase says that a choice is due, and the file list gives the
  // dialog something to show.
  if (item.phase == DebridTorrentPhase::awaitingSelection && item.files) {
    auto* select = new QPushButton(l10n.torrentDebridSelectFiles());
    select->setObjectName(QStringLiteral("debrid-torrent-select-") + id);
    select->setCursor(Qt::PointingHandCursor);
    QObject::connect(select, &QPushButton::clicked, this, [self, id] {
      if (self) self->selectFiles(id);
    });
    line->addWidget(select, 0, Qt::AlignVCenter);
  }
  if (failed) {
    auto* p2p = new QPushButton(l10n.torrentDebridDownloadP2P());
    p2p->setObjectName(QStringLiteral("debrid-torrent-p2p-") + id);
    p2p->setCursor(Qt::PointingHandCursor);
    // Captures a copy of the item, because the reference passed to makeCard need not last until
    // the click. The magnet used is the one from when the card was built.
    QObject::connect(p2p, &QPushButton::clicked, this, [self, item] {
      if (self) self->downloadViaP2P(item);
    });
    auto* retry = new QPushButton(l10n.torrentDebridRetry());
    retry->setObjectName(QStringLiteral("debrid-torrent-retry-") + id);
    retry->setProperty("kitVariant", QStringLiteral("text"));
    retry->setCursor(Qt::PointingHandCursor);
    QObject::connect(retry, &QPushButton::clicked, this, [self, id] {
      if (self) self->_d.controller.retry(id);
    });
    auto* disable = new PixelIconButton(
        KitIcon::power, l10n.torrentDebridDisableProvider(item.providerName),
        [self, item] {
          if (self) self->disableProvider(item);
        },
        kAmber, withOpacity(kAmber, 0.14), 32);
    disable->setObjectName(QStringLiteral("debrid-torrent-disable-") + id);
    line->addWidget(p2p, 0, Qt::AlignVCenter);
    line->addWidget(retry, 0, Qt::AlignVCenter);
    line->addWidget(disable, 0, Qt::AlignVCenter);
  }
  // Present in each phase, so an item can be dropped while it is preparing, waiting for a choice
  // or failed.
  auto* close = new PixelIconButton(
      KitIcon::closeWindow, l10n.cancel(),
      [self, id] {
        if (self) self->_d.controller.removeItem(id);
      },
      kIconButtonDefaultColor, kIconButtonDefaultBackground, 32);
  close->setObjectName(QStringLiteral("debrid-torrent-cancel-") + id);
  line->addWidget(close, 0, Qt::AlignVCenter);

  auto* card = new PixelPanel(content, QMargins(14, 12, 14, 12));
  card->setObjectName(QStringLiteral("debrid-torrent-card-") + id);
  return card;
}

// Hands the magnet to the peer-to-peer session and drops the debrid item only once that has
// succeeded. After a failure the card stays, with its buttons for another attempt. Both
// continuations run in this section's context and look the item up again, since the user may have
// closed the card meanwhile.
void DebridTorrentSection::downloadViaP2P(const DebridTorrentItem& item) {
  if (!_d.addMagnetP2P) return;
  QPointer<DebridTorrentSection> self(this);
  const QString id = item.id;
  _d.addMagnetP2P(item.magnet)
      .then(this,
            [self, id](const QString&) {
              // A card that went away meanwhile leaves its item as it is.
              if (!self || !self->_d.controller.find(id)) return;
              self->notify(self->_d.l10n().torrentDebridFallbackP2P(), KestrinNoticeType::success);
              self->_d.controller.removeItem(id);
            })
      .onFailed(this, [self, id](const std::exception& e) {
        if (!self || !self->_d.controller.find(id)) return;
        self->notify(self->_d.l10n().torrentAddFailed(QString::fromUtf8(e.what())), KestrinNoticeType::error);
      });
}

// Switches the service off in the settings, which concerns more than this item. The item itself is
// not removed here.
void DebridTorrentSection::disableProvider(const DebridTorrentItem& item) {
  _d.settings.setDebridProviderActive(debridProviderStoredId(item.providerId), false);
  notify(_d.l10n().torrentDebridProviderDisabled(item.providerName), KestrinNoticeType::info);
}

void DebridTorrentSection::selectFiles(const QString& id) {
  // Looks the item up again by id, because it may have changed or gone since the card was built.
  const auto found = _d.controller.find(id);
  if (!found) return;
  QWidget* host = _d.dialogHost ? _d.dialogHost() : window();
  if (!host) return;
  const AppL10n l10n = _d.l10n();
  const QList<DebridTorrentFile> files = found->files.value_or(QList<DebridTorrentFile>{});
  // The chosen ids in the order they were ticked; all start chosen, in list order.
  auto chosen = std::make_shared<QList<qint64>>();
  // The list is shared by the tick handlers, the button label and the confirm handler, all of
  // which run after this function has returned.
  for (const auto& f : files) chosen->push_back(f.id);

  // The sheet is opened on the host and not on the section, so it can still be open when the
  // section is gone.
  auto* sheet = new OverlaySheet(host, QStringLiteral("debrid-torrent-files-dialog"), kDialogListWidth + 48);
  auto* body = sheet->cardLayout();
  body->addWidget(new SettingsLabel(l10n.torrentDebridSelectFiles(), 17, 700));
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(12);
  // Runs parallel to files: boxes[i] belongs to files[i], which the connecting loop below relies
  // on. Both must be filled in the same order without skips.
  std::vector<QCheckBox*> boxes;
  for (const auto& f : files) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 4, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* name = new QLabel(baseName(f.path));
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    name->setFont(kitBaseFont(13, 600));
    name->setMaximumHeight(name->fontMetrics().lineSpacing() * 3 + 2);
    texts->addWidget(name);
    // A size below 1 is treated as unknown and shown as a dash.
    texts->addWidget(new SettingsLabel(f.size < 1 ? QStringLiteral("—") : formatBytes(f.size), 12, 500,
                                       SettingsLabel::Ink::muted));
    line->addLayout(texts, 1);
    auto* box = new QCheckBox;
    box->setObjectName(QStringLiteral("debrid-torrent-file-") + QString::number(f.id));
    box->setChecked(true);
    line->addWidget(box, 0, Qt::AlignVCenter);
    rows->addWidget(row);
    boxes.push_back(box);
  }
  // Takes up spare height, so a few rows stay at the top and are not spread apart.
  rows->addStretch(1);
  auto* scroll = new QScrollArea;
  // Lets the list follow the viewport's width, so long names wrap.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(list);
  // The list sits on the card's own colour in both modes.
  scroll->viewport()->setAutoFillBackground(false);
  // Must come after setWidget, which turns automatic background filling on for the widget it is
  // given.
  list->setAutoFillBackground(false);
  scroll->setFixedWidth(kDialogListWidth);
  scroll->setMaximumHeight(kDialogListMaxHeight);
  // A short list gets just the height it needs and a long one scrolls: a hint of 100 gives 108, a
  // hint of 900 gives 360.
  scroll->setMinimumHeight(qMin(kDialogListMaxHeight, list->sizeHint().height() + 8));
  body->addWidget(scroll);

  auto* cancel = new QPushButton(l10n.cancel());
  cancel->setObjectName(QStringLiteral("debrid-torrent-files-cancel"));
  cancel->setProperty("kitVariant", QStringLiteral("text"));
  auto* confirm = new QPushButton;
  confirm->setObjectName(QStringLiteral("debrid-torrent-files-confirm"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(confirm);
  body->addLayout(buttons);

  // Adds up the ticked files and puts the sum on the confirm button; files of unknown size add
  // nothing, and a sum of 0 is left off the label. With no file ticked the button is disabled.
  // Files and texts are captured by value because the closure outlives this call.
  const auto refresh = [chosen, files, confirm, l10n] {
    qint64 total = 0;
    for (const auto& f : files)
      if (chosen->contains(f.id)) total += f.size < 1 ? 0 : f.size;
    QString label = l10n.torrentDebridSelectFiles();
    if (total >= 1) label += QStringLiteral(" · ") + formatBytes(total);
    confirm->setText(label);
    confirm->setEnabled(!chosen->isEmpty());
  };
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const qint64 fileId = files.at(static_cast<qsizetype>(i)).id;
    QObject::connect(boxes[i], &QCheckBox::toggled, sheet, [chosen, fileId, refresh](bool on) {
      // Removing first keeps an id from appearing twice. A file ticked again moves to the end:
      // from 1, 2, 3, unticking and ticking 1 gives 2, 3, 1.
      chosen->removeAll(fileId);
      if (on) chosen->push_back(fileId);
      refresh();
    });
  }
  // The confirm button has no text until this first call.
  refresh();
  QObject::connect(cancel, &QPushButton::clicked, sheet, [sheet] { sheet->finish(); });
  QPointer<DebridTorrentSection> self(this);
  QObject::connect(confirm, &QPushButton::clicked, sheet, [sheet, chosen, self, id] {
    // The choice is copied before the sheet closes, so handing it on does not depend on the
    // dialog. If the section has gone meanwhile, the choice is dropped.
    const QList<qint64> picked = *chosen;
    sheet->finish();
    if (!self || picked.isEmpty()) return;
    self->_d.controller.selectAndStart(id, picked);
  });
}

}  // namespace kestrin
