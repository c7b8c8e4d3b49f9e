/*
 * Builds the guide page and keeps it in step with ExtensionGuideModel. Buttons call the model; the
 * model's state comes back through one listener, which shows or hides the banner and creates or
 * removes the sniffer overlay. The scrolling page is built as a whole by retranslate(), which
 * replaces the earlier one, while the overlay lies outside the layout as a direct child of the
 * screen and is sized by hand. Label and button colours are fixed when they are built, but the
 * painted boxes read the theme at each repaint, so a theme change needs retranslate() to reach the
 * whole page.
 */
#include "guide/presentation/extension_guide_screen.h"

#include "guide/presentation/guide_lens_painters.h"
#include "guide/presentation/guide_widgets.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "kit/views/kit_scroll_bar.h"
#include "kit/views/notice_overlay.h"
#include "kit/views/pixel_widgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrin::guide {

namespace {

constexpr Argb kChromeBlue = 0xFF1A73E8;
constexpr Argb kChromeBlueHover = 0xFF1765CC;
constexpr Argb kFirefoxOrange = 0xFFE8590C;
constexpr Argb kFirefoxOrangeHover = 0xFFC2410C;
constexpr Argb kExtensionsBlue = 0xFF0A84FF;
constexpr Argb kExtensionsBlueHover = 0xFF0071E3;
constexpr Argb kVerifiedGreen = 0xFF10B981;

QLabel* label(const QString& text, const QFont& font, Argb color, bool wrap = false,
              const QString& name = {}) {
  auto* l = new QLabel(text);
  // Without this QLabel guesses the format, and a text that looks like markup, a file name for
  // example, would be rendered as rich text.
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  l->setWordWrap(wrap);
  // The palette is copied and changed rather than built new, so the label's other colour roles
  // stay as they were.
  QPalette palette = l->palette();
  palette.setColor(QPalette::WindowText, toQColor(color));
  l->setPalette(palette);
  if (!name.isEmpty()) l->setObjectName(name);
  return l;
}

QFont captionFont() {
  QFont font = monoLabelFont(11, 700);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
  return font;
}

// An icon on a tinted rounded tile.
class IconTile final : public QWidget {
 public:
  IconTile(KitIcon icon, int size, Argb color) : _icon(icon), _color(color) { setFixedSize(size, size); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(toQColor(withOpacity(_color, 0.22)), 1));
    painter.setBrush(toQColor(withOpacity(_color, PixelTheme::dark() ? 0.16 : 0.08)));
    // The half-pixel inset puts the 1 px outline on pixel centres; on the widget's edge half of it
    // would be cut off. A 48 px tile is outlined from 0.5 to 47.5 and its icon is drawn at 21.6
    // px.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    drawKitIcon(painter, rect(), _icon, width() * 0.45, toQColor(_color));
  }

 private:
  KitIcon _icon;
  Argb _color;
};

// A thin rule across the column.
class Rule final : public QWidget {
 public:
  Rule() { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(PixelTheme::of().border));
  }
};

// A rounded box in a tint; children in a layout.
class TintBox final : public QWidget {
 public:
  TintBox(Argb tint, qreal fillOpacity, qreal radius = 10)
      : _tint(tint), _fill(fillOpacity), _radius(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(toQColor(withOpacity(_tint, 0.28)), 1));
    // The dark theme doubles the fill, since a faint tint hardly shows on a dark ground: 0.07
    // becomes 0.14. Doubling means the given opacity should stay at or below 0.5. The outline
    // keeps 0.28 in both themes.
    painter.setBrush(toQColor(withOpacity(_tint, PixelTheme::dark() ? _fill * 2 : _fill)));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _radius, _radius);
  }

 private:
  Argb _tint;
  qreal _fill;
  qreal _radius;
};

// A surface card with a border, as the other pages' panels.
class SurfaceBox final : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& palette = PixelTheme::of();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(toQColor(palette.border), 1));
    painter.setBrush(toQColor(palette.surface));
    painter.drawRoundedRect(box, 12, 12);
  }
};

// White text and no border, for buttons whose own colour sets them off from the page. Both colours
// are the same in either theme.
SleekButton::Look filled(Argb base, Argb hover) { return {base, hover, 0xFFFFFFFF, std::nullopt}; }
// Takes its colours from the theme at the moment of the call, so an existing button keeps the old
// ones until it is built again.
SleekButton::Look outlined() {
  const auto& palette = PixelTheme::of();
  return {palette.surface, withOpacity(kBrandPrimary, PixelTheme::dark() ? 0.18 : 0.07), palette.text,
          palette.border};
}

// Everything of the sniffer demonstration: the dimmed page and the card in its centre. Presses on
// the dimmed area do nothing.
class SnifferOverlay final : public QWidget {
 public:
  SnifferOverlay(ExtensionGuideModel& model, const AppL10n& l10n, const QString& fileName, QWidget* parent)
      : QWidget(parent), _model(model) {
    setObjectName(QStringLiteral("ext-guide-sniffer-overlay"));
    // Keeps mouse events that the overlay does not handle from travelling on to the screen
    // underneath it.
    setAttribute(Qt::WA_NoMousePropagation);
    const auto& palette = PixelTheme::of();

    // Created without a parent and attached at the end of the constructor. Widgets added to its
    // layouts become its children as the layouts are joined, so deleting the overlay deletes the
    // whole card.
    _card = new SurfaceBox;
    _card->setObjectName(QStringLiteral("ext-guide-sniffer-card"));
    auto* column = new QVBoxLayout(_card);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto* header = new TintBox(kBrandPrimary, 0.07);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 10, 12, 10);
    headerRow->setSpacing(12);
    headerRow->addWidget(new IconTile(KitIcon::extension, 36, kBrandPrimary));
    auto* headerTexts = new QVBoxLayout;
    headerTexts->setSpacing(2);
    headerTexts->addWidget(label(QStringLiteral("KESTRIN SNIFFER"), captionFont(), kBrandPrimary));
    headerTexts->addWidget(
        label(l10n.extGuideSnifferIntercepted(), kitBaseFont(14, 700), palette.text, true));
    headerRow->addLayout(headerTexts, 1);
    column->addWidget(header);

    auto* lensBox = new TintBox(palette.mutedText, 0.04);
    auto* lensColumn = new QVBoxLayout(lensBox);
    lensColumn->setContentsMargins(12, 10, 12, 10);
    lensColumn->setSpacing(6);
    lensColumn->addWidget(
        label(QStringLiteral("PRISM SNIFFER LENS ANALYZER"), monoLabelFont(10, 700), palette.mutedText));
    _lens = new LensView;
    // Starts at the current phase, so the first paint matches the pulse even when no further tick
    // comes because the page is inactive.
    _lens->setPhase(model.pulsePhase().state());
    lensColumn->addWidget(_lens);
    column->addWidget(lensBox);
    // Held in a member so that the subscription lasts as long as the overlay. The handler uses
    // _lens, which must therefore not be replaced or deleted separately.
    _phase = model.pulsePhase().listen([this](double phase) { _lens->setPhase(phase); });

    column->addWidget(label(l10n.extGuideDetectedFilename(), monoLabelFont(10, 700), palette.mutedText));
    auto* name =
        label(fileName, ksMonoFont(13, 600), palette.text, true, QStringLiteral("ext-guide-sniffer-file"));
    // At most two lines of the name.
    name->setMaximumHeight(QFontMetrics(name->font()).lineSpacing() * 2 + 2);
    column->addWidget(name);

    auto* facts = new QHBoxLayout;
    facts->setSpacing(16);
    auto* mime = new QVBoxLayout;
    mime->setSpacing(6);
    mime->addWidget(label(QStringLiteral("MIME TYPE"), monoLabelFont(10, 700), palette.mutedText));
    auto* chip = new TintBox(kBrandInfo, 0.08, 6);
    auto* chipRow = new QHBoxLayout(chip);
    chipRow->setContentsMargins(8, 3, 8, 3);
    // A fixed text that repeats the type in demonstrationMetadata(); the two must be changed
    // together.
    chipRow->addWidget(label(QStringLiteral("application/octet-stream"), ksMonoFont(12, 600), kBrandInfo));
    mime->addWidget(chip, 0, Qt::AlignLeft);
    facts->addLayout(mime, 1);
    auto* size = new QVBoxLayout;
    size->setSpacing(6);
    size->addWidget(label(l10n.extGuideFileSize(), monoLabelFont(10, 700), palette.mutedText));
    // Also fixed text: 104857600 bytes divided by 1048576 is 100. It does not follow a change of
    // kDemonstrationFileBytes.
    size->addWidget(label(QStringLiteral("100.00 MB"), ksMonoFont(14, 700), palette.text));
    facts->addLayout(size, 1);
    column->addLayout(facts);

    auto* verified = new TintBox(kVerifiedGreen, 0.08);
    auto* verifiedRow = new QHBoxLayout(verified);
    verifiedRow->setContentsMargins(12, 9, 12, 9);
    verifiedRow->setSpacing(10);
    auto* check = new IconTile(KitIcon::check, 22, kVerifiedGreen);
    verifiedRow->addWidget(check, 0, Qt::AlignTop);
    verifiedRow->addWidget(label(l10n.extGuideVerifiedSecure(), kitBaseFont(12, 600),
                                 PixelTheme::dark() ? 0xFF6EE7B7 : 0xFF047857, true),
                           1);
    column->addWidget(verified);

    column->addWidget(label(l10n.extGuideSaveDestination(), monoLabelFont(10, 700), palette.mutedText));
    _destination = new QComboBox;
    _destination->setObjectName(QStringLiteral("ext-guide-save-destination"));
    _destination->setFont(ksMonoFont(13, 500));
    _destination->setMinimumHeight(36);
    for (const QString& path : demonstrationSaveDestinations()) _destination->addItem(path);
    // Restored before the signal is connected. Adding the first entry to an empty combo box
    // already selects index 0 and emits the change, which would overwrite the remembered choice in
    // the model.
    _destination->setCurrentIndex(model.state().saveDestinationIndex);
    connect(_destination, &QComboBox::currentIndexChanged, this,
            [this](int index) { _model.chooseSaveDestination(index); });
    column->addWidget(_destination);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    // Only the model is told. The screen's listener then removes the overlay, so the state and
    // what is on screen cannot part ways.
    auto* cancel = new SleekButton(
        l10n.extGuideCancel(), KitIcon::cancel, outlined(), [this] { _model.cancelSniffer(); }, true);
    cancel->setObjectName(QStringLiteral("ext-guide-sniffer-cancel"));
    // The returned future is dropped on purpose: the model reports success or failure through its
    // notices.
    auto* start = new SleekButton(
        l10n.extGuideStartDownload(), KitIcon::downloads, filled(kBrandPrimary, 0xFF4338CA),
        [this] { (void)_model.startSniffedDownload(); }, true);
    start->setObjectName(QStringLiteral("ext-guide-sniffer-start"));
    buttons->addWidget(cancel, 1);
    buttons->addWidget(start, 1);
    column->addLayout(buttons);

    _card->setParent(this);
  }

  LensView* lens() const { return _lens; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    place();
  }
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    // A show without a change of size brings no resize event, so the card is placed here as well.
    place();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // An alpha of 102 out of 255 is 40 % black; the page underneath stays visible.
    painter.fillRect(rect(), QColor(0, 0, 0, 102));
  }
  // QWidget ignores a press by default; accepting it ends its journey here.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }

 private:
  void place() {
    // Leaves at least 16 px on each side: where the maximum does not apply, a 320 px overlay gives
    // a 288 px card at x = 16.
    const int width = std::min(kCardMaxWidth, this->width() - 32);
    QLayout* layout = _card->layout();
    // Wrapped labels grow taller as the card gets narrower, so the height has to be asked for at
    // the chosen width. The plain size hint would be wrong for a narrow window.
    const int wanted =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    // In a low window the card is held to the overlay's height less 32 px, and its layout has to
    // manage with less than it asked for.
    const int height = std::min(wanted, this->height() - 32);
    _card->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
  }

  static constexpr int kCardMaxWidth = ExtensionGuideScreen::kSnifferCardMaxWidth;
  ExtensionGuideModel& _model;
  QWidget* _card = nullptr;
  LensView* _lens = nullptr;
  QComboBox* _destination = nullptr;
  Subscription _phase;
};

// A titled section of the guide.
QWidget* section(const QString& title, const QString& body, const QString& name) {
  const auto& palette = PixelTheme::of();
  auto* box = new SurfaceBox;
  box->setObjectName(name);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(20, 18, 20, 20);
  column->setSpacing(10);
  column->addWidget(
      label(title.toUpper(), captionFont(), palette.mutedText, false, name + QStringLiteral("-title")));
  column->addWidget(label(body, kitBaseFont(14, 500), palette.text, true, name + QStringLiteral("-body")));
  return box;
}

void addSteps(QWidget* box, const std::vector<GuideStep>& steps) {
  // Valid only for a box made by section(), which installs a QVBoxLayout; with another layout type
  // this unchecked cast would be undefined behaviour.
  auto* column = static_cast<QVBoxLayout*>(box->layout());
  auto* list = new QVBoxLayout;
  list->setContentsMargins(0, 2, 0, 4);
  list->setSpacing(4);
  for (const auto& step : steps) list->addWidget(new StepRow(step));
  // The rows have no parent until this call; joining the layouts makes them children of the box.
  column->addLayout(list);
}

}  // namespace

// The raw pointers refer to widgets and layouts owned by the Qt tree, not by this struct. scroll,
// column and banner point into the page built last and are replaced together by retranslate(). The
// QPointer turns null by itself if the overlay is destroyed elsewhere.
struct ExtensionGuideScreen::Impl {
  std::unique_ptr<ExtensionGuideModel> model;
  std::function<AppL10n()> l10n;
  QString demonstrationFileName;
  QVBoxLayout* outer = nullptr;
  QScrollArea* scroll = nullptr;
  QVBoxLayout* column = nullptr;
  QWidget* banner = nullptr;
  QPointer<SnifferOverlay> sniffer;
  Subscription view;
};

ExtensionGuideScreen::ExtensionGuideScreen(ExtensionGuideModel::Deps deps, QWidget* parent)
    : QWidget(parent), _d(std::make_unique<Impl>()) {
  setObjectName(QStringLiteral("extension-guide-screen"));
  // A notice can arrive after a wait, when the screen may be gone. The guarded pointer makes the
  // default handler do nothing then.
  if (!deps.notify) {
    QPointer<QWidget> self(this);
    deps.notify = [self](const QString& message, KestrinNoticeType type) {
      if (self) showKestrinNotice(self, message, type);
    };
  }
  // The language source and the file name are taken out of deps first, because the model's
  // construction moves deps away.
  _d->l10n = deps.l10n;
  _d->demonstrationFileName = demonstrationMetadata(deps.demonstrationFileUrl).fileName;
  _d->model = std::make_unique<ExtensionGuideModel>(std::move(deps));

  _d->outer = new QVBoxLayout(this);
  _d->outer->setContentsMargins(0, 0, 0, 0);
  // Needs the model and the outer layout, so it comes after both. It also runs before the listener
  // is attached, which then finds a banner to update.
  retranslate();

  _d->view = _d->model->listen([this](const ExtensionGuideState& s) {
    if (_d->banner) _d->banner->setVisible(!s.extensionConnected);
    // Compares the state with what exists, as the listener also runs for other changes, such as
    // the pulse starting or a new save destination; those must not create a second overlay.
    if (s.snifferShown && !_d->sniffer) {
      _d->sniffer = new SnifferOverlay(*_d->model, _d->l10n(), _d->demonstrationFileName, this);
      _d->sniffer->setGeometry(rect());
      // A child created under a parent that is already visible stays hidden until shown
      // explicitly.
      _d->sniffer->show();
      _d->sniffer->raise();
    } else if (!s.snifferShown && _d->sniffer) {
      _d->sniffer->hide();
      // The change usually comes from a click on a button inside this overlay, whose handler is
      // still running. Deleting at once would destroy that button under its own handler, so
      // deletion waits for the event loop.
      _d->sniffer->deleteLater();
      // Cleared at once rather than when the deletion happens, so snifferOverlay() and lens()
      // report none and a quick reopening builds a fresh overlay.
      _d->sniffer = nullptr;
    }
  });
}

ExtensionGuideScreen::~ExtensionGuideScreen() {
  // Stops the state listener first, so nothing reacts to the model while the screen is being taken
  // apart.
  _d->view.reset();
  // The overlay refers to the model and listens to its phase. Left to QWidget's destructor it
  // would go only after _d, and the model with it, had been destroyed.
  delete _d->sniffer;
}

ExtensionGuideModel& ExtensionGuideScreen::model() { return *_d->model; }
void ExtensionGuideScreen::setActive(bool active) { _d->model->setActive(active); }
QWidget* ExtensionGuideScreen::snifferOverlay() const { return _d->sniffer; }
LensView* ExtensionGuideScreen::lens() const { return _d->sniffer ? _d->sniffer->lens() : nullptr; }

// Builds a complete new page from the current language and theme, then swaps it for the old scroll
// area. What the user did survives, because it is kept in the model and not in these widgets; the
// scroll position starts again at the top.
void ExtensionGuideScreen::retranslate() {
  const AppL10n l10n = _d->l10n();
  const auto& palette = PixelTheme::of();
  // The button handlers capture this reference, which means the model object itself and not a
  // local, so they stay valid after the method returns.
  ExtensionGuideModel& model = *_d->model;

  // Ownership moves outward step by step: the content goes into the width limiter, that into the
  // scroll area, and the area into the screen's layout.
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("extension-guide-content"));
  auto* column = new QVBoxLayout(content);
  column->setSpacing(18);
  _d->column = column;

  // 1. The reminder while no extension has delivered a link.
  auto* banner = new TintBox(kBrandInfo, 0.07);
  banner->setObjectName(QStringLiteral("extension-guide-banner"));
  auto* bannerRow = new QHBoxLayout(banner);
  bannerRow->setContentsMargins(14, 10, 14, 10);
  bannerRow->setSpacing(10);
  bannerRow->addWidget(new IconTile(KitIcon::info, 24, kBrandInfo), 0, Qt::AlignTop);
  bannerRow->addWidget(label(l10n.extensionNotDetectedBanner(), kitBaseFont(13, 600),
                             PixelTheme::dark() ? 0xFF93C5FD : 0xFF1D4ED8, true,
                             QStringLiteral("extension-guide-banner-text")),
                       1);
  banner->setVisible(!model.state().extensionConnected);
  _d->banner = banner;
  column->addWidget(banner);

  // 2. The header with the sniffer demonstration.
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(4);
  titles->addWidget(label(l10n.linkGrabber(), kitBaseFont(26, 800), palette.text, false,
                          QStringLiteral("ext-guide-title")));
  titles->addWidget(label(l10n.chromeExtension().toUpper(), captionFont(), palette.mutedText, false,
                          QStringLiteral("ext-guide-eyebrow")));
  header->addLayout(titles, 1);
  auto* simulate = new SleekButton(l10n.extGuideSimulateSniffer(), KitIcon::lightning, outlined(),
                                   [&model] { model.showSniffer(); });
  simulate->setObjectName(QStringLiteral("ext-guide-simulate-sniffer"));
  header->addWidget(simulate, 0, Qt::AlignVCenter);
  column->addLayout(header);

  // 3. A rule, then the introduction.
  column->addWidget(new Rule);
  auto* intro = new SurfaceBox;
  intro->setObjectName(QStringLiteral("ext-guide-intro"));
  auto* introRow = new QHBoxLayout(intro);
  introRow->setContentsMargins(20, 18, 20, 18);
  introRow->setSpacing(16);
  introRow->addWidget(new IconTile(KitIcon::extension, 48, kBrandPrimary), 0, Qt::AlignTop);
  auto* introTexts = new QVBoxLayout;
  introTexts->setSpacing(4);
  introTexts->addWidget(label(l10n.extensionGuideTitle(), kitBaseFont(17, 800), palette.text, true,
                              QStringLiteral("ext-guide-intro-title")));
  introTexts->addWidget(label(l10n.extensionGuideSubtitle(), kitBaseFont(13, 500), palette.mutedText, true,
                              QStringLiteral("ext-guide-intro-subtitle")));
  introRow->addLayout(introTexts, 1);
  column->addWidget(intro);

  // 4. The stores.
  auto* stores =
      section(l10n.chromeWebStoreTitle(), l10n.chromeWebStoreBody(), QStringLiteral("ext-guide-stores"));
  auto* storeButtons = new QHBoxLayout;
  storeButtons->setSpacing(10);
  auto* chrome = new SleekButton(
      l10n.openChromeWebStore(), KitIcon::web, filled(kChromeBlue, kChromeBlueHover),
      [&model] { model.openChromeWebStore(); }, true);
  chrome->setObjectName(QStringLiteral("ext-guide-open-chrome"));
  auto* firefox = new SleekButton(
      l10n.openFirefoxAddon(), KitIcon::web, filled(kFirefoxOrange, kFirefoxOrangeHover),
      [&model] { model.openFirefoxAddons(); }, true);
  firefox->setObjectName(QStringLiteral("ext-guide-open-firefox"));
  storeButtons->addWidget(chrome, 1);
  storeButtons->addWidget(firefox, 1);
  static_cast<QVBoxLayout*>(stores->layout())->addLayout(storeButtons);
  column->addWidget(stores);

  // 5. The browsers whose native-messaging host Kestrin registers, and their extensions page.
  auto* nativeHost =
      section(l10n.nativeHostTitle(), l10n.nativeHostBody(), QStringLiteral("ext-guide-native-host"));
  addSteps(nativeHost, nativeHostSteps(l10n));
  // The handler discards the future: when the host cannot open the page, the model shows the
  // fallback notice itself.
  auto* extensionsButton = new SleekButton(l10n.openBrowserExtensions(), KitIcon::settings,
                                           filled(kExtensionsBlue, kExtensionsBlueHover),
                                           [&model] { (void)model.openBrowserExtensions(); });
  extensionsButton->setObjectName(QStringLiteral("ext-guide-open-browser-extensions"));
  static_cast<QVBoxLayout*>(nativeHost->layout())->addWidget(extensionsButton, 0, Qt::AlignLeft);
  column->addWidget(nativeHost);

  // 6. Manual installation from the ZIP.
  auto* manual =
      section(l10n.manualInstallTitle(), l10n.manualInstallBody(), QStringLiteral("ext-guide-manual"));
  addSteps(manual, manualInstallSteps(l10n));
  auto* zip =
      new SleekButton(l10n.downloadExtensionZip(), KitIcon::downloads, filled(kBrandPrimary, 0xFF4338CA),
                      [&model] { (void)model.downloadExtensionZip(); });
  zip->setObjectName(QStringLiteral("ext-guide-download-zip"));
  static_cast<QVBoxLayout*>(manual->layout())->addWidget(zip, 0, Qt::AlignLeft);
  column->addWidget(manual);
  // The scroll area stretches the content to the height of the viewport. This takes up the
  // surplus, so the sections keep their height and stay at the top.
  column->addStretch(1);

  auto* constrained = new PixelConstrainedContent(content, kMaxContentWidth);
  auto* area = new QScrollArea;
  area->setObjectName(QStringLiteral("extension-guide-scroll"));
  area->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, so long texts wrap instead of running out sideways,
  // where the horizontal bar is switched off.
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBar(new KitScrollBar(Qt::Vertical));
  area->setWidget(constrained);
  area->viewport()->setAutoFillBackground(false);
  // Must come after setWidget(), which turns background filling on for the widget it receives.
  // With it on, the screen's own background would be covered.
  constrained->setAutoFillBackground(false);
  content->setAutoFillBackground(false);

  if (_d->scroll) {
    // The old area leaves the layout before the new one enters, so the two never share the space.
    // Its deletion waits for the event loop, in case one of its widgets is still handling an
    // event.
    _d->outer->removeWidget(_d->scroll);
    _d->scroll->deleteLater();
  }
  _d->scroll = area;
  _d->outer->addWidget(area);
  // Repeated from resizeEvent(), because rebuilding the page does not resize the screen and the
  // new column would otherwise keep default margins.
  const bool wide = width() >= kWideFromWidth;
  column->setContentsMargins(kSideMargin, wide ? kWideTopMargin : kNarrowTopMargin, kSideMargin,
                             kBottomMargin);
  // The new scroll area was added last and so lies on top; an open overlay has to be lifted above
  // it again. The overlay itself is kept as it was built.
  if (_d->sniffer) _d->sniffer->raise();
}

void ExtensionGuideScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (_d->column) {
    const bool wide = width() >= kWideFromWidth;
    _d->column->setContentsMargins(kSideMargin, wide ? kWideTopMargin : kNarrowTopMargin, kSideMargin,
                                   kBottomMargin);
  }
  // The overlay is in no layout, so it follows the window only through this call, and its own
  // resize event then centres the card anew.
  if (_d->sniffer) _d->sniffer->setGeometry(rect());
}

void ExtensionGuideScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The screen paints the page colour itself; the viewport and the widgets inside it are left
  // unfilled so that it shows between the cards.
  painter.fillRect(rect(), toQColor(PixelTheme::of().background));
}

}  // namespace kestrin::guide
