/*
 * Builds the settings screen as one scrolling column with a title, a tab bar and four pages, and
 * keeps what it shows in step with the stored settings. A user action goes from a control to the
 * settings controller or to the screen's actions; the controller then notifies the screen, and one
 * function writes the stored values back into the controls. Texts and drop-down entries are filled
 * separately, by the translation step, which ends by showing the stored values again. The
 * constructor therefore has to create the widgets first, then install that function and the
 * listeners, and only then translate. The widgets, services and current tab are shared through one
 * private structure.
 */
#include "settings/presentation/settings_screen.h"

#include "download/application/proxy_config.h"
#include "kit/kit_palettes.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "kit/views/notice_overlay.h"
#include "settings/diagnostic_log_controller.h"
#include "settings/presentation/clear_logs_dialog.h"
#include "settings/presentation/settings_controls.h"
#include "settings/screen/settings_screen_actions.h"
#include "settings/settings_controller.h"
#include "shell_api/build_label.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kestrin {

namespace {

constexpr int kContentMaxWidth = 760;
// Measured on the panel, not on its content. A panel spends 18 px on each side, so the pairs
// inside are given 600 - 36 = 564 as their own limit.
constexpr int kPanelsSideBySide = 600;
// Compared with the width of the row itself, so the panel around it has to be 36 px wider, 596,
// before the buttons move up beside the text.
constexpr int kFolderRowMinWidth = 560;
constexpr qreal kConsoleHeight = 160;
// The console is dark in both themes, so its colours are fixed here and are not taken from the
// theme's palette.
constexpr Argb kConsoleFill = 0xFF020617;
constexpr Argb kConsoleAlarm = 0xFFF87171;
constexpr Argb kConsoleSource = 0xFF818CF8;
constexpr Argb kConsoleTime = 0xFF94A3B8;
constexpr Argb kConsoleText = 0xFFE2E8F0;
constexpr Argb kLiveGreen = 0xFF22C55E;
constexpr Argb kDanger = 0xFFDC2626;

// Gives the colour as # and six hex digits, which drops the alpha part; a translucent colour would
// come out opaque.
QString css(Argb color) { return toQColor(color).name(QColor::HexRgb); }

QPushButton* kitButton(const QString& name, const char* variant = nullptr) {
  auto* b = new QPushButton;
  b->setObjectName(name);
  b->setCursor(Qt::PointingHandCursor);
  if (variant) b->setProperty("kitVariant", QString::fromLatin1(variant));
  return b;
}

QComboBox* choiceList(const QString& name) {
  auto* combo = new SettingsDropdown;
  combo->setObjectName(name);
  return combo;
}

// Filling a list changes its current entry, so signals are held back while it happens. Afterwards
// the first entry is current, whatever is stored, and the caller has to follow with showChoice().
// The entries carry just their labels: the handlers find the value by index in a newly built list,
// so the order of a list must not change between filling and choosing.
template <class T>
void fillChoices(QComboBox* combo, const std::vector<SettingsChoice<T>>& choices) {
  const QSignalBlocker quiet(combo);
  combo->clear();
  for (const auto& choice : choices) combo->addItem(choice.label);
}

// Without an index the field is left blank instead of showing an entry that does not match the
// stored value.
void showChoice(QComboBox* combo, std::optional<int> index) {
  const QSignalBlocker quiet(combo);
  combo->setCurrentIndex(index.value_or(-1));
}

// A caption above its drop-down list.
QWidget* captioned(SettingsLabel* caption, QWidget* field) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(caption);
  column->addWidget(field);
  return box;
}

// Installs the column as the owner's layout, so the owner must not have one yet. Margins are zero
// because the panels and the page frame bring their own.
QVBoxLayout* stack(QWidget* owner, int spacing) {
  auto* column = new QVBoxLayout(owner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  return column;
}

// A settings panel: the kit's surface with a hairline outline and a faint lift below. The kit's
// PixelPanel wants a wide margin for its soft shadow, which a stack of panels has no room for.
class SettingsPanel : public QWidget {
 public:
  // The layout makes the child a child of the panel, and the panel in turn gets its parent when it
  // is added to a page.
  explicit SettingsPanel(QWidget* child) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 18);
    layout->addWidget(child);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& palette = PixelTheme::of();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The box ends 2 px higher than the widget to leave room for the lift. In a panel 100 px high
    // it spans 0.5 to 97.5, and the same shape moved down by 2 reaches 99.5. The shadow is drawn
    // first, so just its lower rim shows under the box.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -2.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(withOpacity(palette.shadow, PixelTheme::dark() ? 0.35 : 0.05)));
    painter.drawRoundedRect(box.translated(0, 2), 10, 10);
    painter.setPen(QPen(toQColor(palette.border), 1));
    painter.setBrush(toQColor(palette.surface));
    painter.drawRoundedRect(box, 10, 10);
  }
};

QWidget* panel(QWidget* child, const QString& name = {}) {
  auto* p = new SettingsPanel(child);
  if (!name.isEmpty()) p->setObjectName(name);
  return p;
}

// A small text button in its own colour, muted while disabled.
class InkButton : public QPushButton {
 public:
  InkButton(const QString& name, Argb ink) : _ink(ink) {
    setObjectName(name);
    setCursor(Qt::PointingHandCursor);
    setFont(monoLabelFont(10.5, 800));
    setFlat(true);
  }
  // The width follows the current text and font with 8 px on each side, so the button fits again
  // after its label has been translated.
  QSize sizeHint() const override { return {QFontMetrics(font()).horizontalAdvance(text()) + 16, 26}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ink = isEnabled() ? toQColor(_ink) : toQColor(withOpacity(PixelTheme::of().mutedText, 0.55));
    // A disabled button gets no hover tint, so it does not look clickable.
    if (isEnabled() && (underMouse() || isDown())) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(toQColor(withOpacity(_ink, 0.10)));
      painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    painter.setFont(font());
    painter.setPen(ink);
    painter.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  Argb _ink;
};

// A small round badge with a glyph: the decorative folder and information marks.
class GlyphBadge : public QWidget {
 public:
  GlyphBadge(KitIcon icon, int size, Argb color) : _icon(icon), _color(color) { setFixedSize(size, size); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(withOpacity(_color, PixelTheme::dark() ? 0.18 : 0.10)));
    // Corner and glyph scale with the badge: 40 px gives a radius of about 11.4 and a glyph of 20,
    // 30 px gives about 8.6 and 15.
    painter.drawRoundedRect(QRectF(rect()), width() / 3.5, width() / 3.5);
    drawKitIcon(painter, QRectF(rect()), _icon, width() * 0.5, toQColor(_color));
  }

 private:
  KitIcon _icon;
  Argb _color;
};

class LiveDot : public QWidget {
 public:
  LiveDot() { setFixedSize(8, 8); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(kLiveGreen));
    painter.drawEllipse(QRectF(rect()));
  }
};

class Rule : public QWidget {
 public:
  Rule() { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), toQColor(PixelTheme::of().border));
  }
};

// The dark box of the log console; its children draw on it.
class ConsoleBox : public QWidget {
 public:
  // The height is fixed so that a growing log scrolls inside the box and does not push down what
  // lies below it.
  ConsoleBox() { setFixedHeight(static_cast<int>(kConsoleHeight)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(toQColor(0xFF1E293B), 1));
    painter.setBrush(toQColor(kConsoleFill));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

// The log as rich text built only from escaped pieces, so no message can add markup.
QString consoleHtml(const std::vector<DiagnosticLogEntry>& entries) {
  // HTML folds line breaks and runs of spaces into one space; pre-wrap keeps them as the message
  // has them and still wraps long lines.
  QString html = QStringLiteral("<div style=\"font-family: monospace; white-space: pre-wrap;\">");
  for (const auto& entry : entries) {
    const Argb source = logSourceIsAlarm(entry.source) ? kConsoleAlarm : kConsoleSource;
    html += QStringLiteral("<div style=\"margin-bottom: 4px;\"><span style=\"color: %1; font-weight: 700;\">")
                .arg(css(source));
    // Capitals come before escaping. The other way round, the names of the escaped characters
    // would be changed too and might no longer be recognised.
    html += (QLatin1Char('[') + entry.source.toUpper() + QStringLiteral("] ")).toHtmlEscaped();
    html += QStringLiteral("</span><span style=\"color: %1;\">").arg(css(kConsoleTime));
    html += (formatLogTime(entry.createdAt) + QStringLiteral(": ")).toHtmlEscaped();
    html += QStringLiteral("</span><span style=\"color: %1;\">").arg(css(kConsoleText));
    // The message is appended and not put through arg(), so a percent sign followed by a digit
    // inside it stays as it is and cannot be taken for a placeholder.
    html += entry.message.toHtmlEscaped();
    html += QStringLiteral("</span></div>");
  }
  html += QStringLiteral("</div>");
  return html;
}

// The download folder's text, badge and buttons: in one row from 560 px on, the buttons under
// the text below that.
class FolderRow : public QWidget {
 public:
  FolderRow(QWidget* badge, QWidget* texts, QWidget* buttons)
      : _grid(new QGridLayout(this)), _badge(badge), _texts(texts), _buttons(buttons) {
    _grid->setContentsMargins(0, 0, 0, 0);
    _grid->setHorizontalSpacing(14);
    _grid->setVerticalSpacing(12);
    _grid->setColumnStretch(1, 1);
    // The callback cannot be set yet at this point, so this first arrangement is not reported.
    // Whoever sets onArrangement has to apply the wide case once by hand.
    place(true);
  }
  bool wide() const { return _wide; }
  std::function<void(bool wide)> onArrangement;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    const bool wanted = width() >= kFolderRowMinWidth;
    // Rearranges only when the limit of 560 is crossed; other width changes leave the grid as it
    // is and do not call the callback.
    if (wanted != _wide) place(wanted);
  }

 private:
  // Takes the three parts out of the grid and puts them back in their new cells. On the first call
  // they are not in it yet, and removing them does nothing. The state is stored before the
  // callback runs, so wide() already gives the new answer there.
  void place(bool wide) {
    _wide = wide;
    _grid->removeWidget(_badge);
    _grid->removeWidget(_texts);
    _grid->removeWidget(_buttons);
    _grid->addWidget(_badge, 0, 0, Qt::AlignTop);
    _grid->addWidget(_texts, 0, 1);
    if (wide) {
      _grid->addWidget(_buttons, 0, 2, Qt::AlignVCenter);
    } else {
      // Row 1 spans the three columns, so the buttons may use the full width under the badge and
      // the text.
      _grid->addWidget(_buttons, 1, 0, 1, 3, Qt::AlignRight);
    }
    if (onArrangement) onArrangement(wide);
  }

  QGridLayout* _grid;
  QWidget* _badge;
  QWidget* _texts;
  QWidget* _buttons;
  bool _wide = true;
};

}  // namespace

// Holds the state that the constructor, the handlers and the translation step share. The raw
// pointers do not own their widgets: those belong to the Qt parent chain. They are null until the
// constructor has built the page they are on.
struct SettingsScreen::Impl {
  explicit Impl(Deps deps) : d(std::move(deps)) {}

  Deps d;
  // Must stay declared after the dependencies. Members are destroyed in reverse order, and the
  // actions hold references to services that the dependencies keep alive.
  std::unique_ptr<SettingsScreenActions> actions;
  SettingsSubtab subtab = SettingsSubtab::preferences;

  // header
  SettingsLabel* title = nullptr;
  SettingsLabel* subtitle = nullptr;
  SettingsLabel* version = nullptr;
  SettingsSubtabBar* bar = nullptr;
  // The index is the numeric value of the tab, which selectSubtab() relies on when it shows one
  // page and hides the others.
  std::array<QWidget*, kSettingsSubtabCount> pages{};

  // preferences
  SettingsSectionHeader* preferencesHeader = nullptr;
  SettingsSwitchRow* darkMode = nullptr;
  SettingsSwitchRow* wifiOnly = nullptr;
  SettingsSwitchRow* autoUpdate = nullptr;
  SettingsBusyButton* checkUpdates = nullptr;
  SettingsSwitchRow* autoRetry = nullptr;
  SettingsSwitchRow* clipboard = nullptr;
  SettingsLabel* languageCaption = nullptr;
  QComboBox* language = nullptr;
  SettingsLabel* concurrentCaption = nullptr;
  QComboBox* concurrent = nullptr;
  SettingsLabel* threadsCaption = nullptr;
  QComboBox* threads = nullptr;
  SettingsLabel* speedCaption = nullptr;
  QComboBox* speed = nullptr;
  SettingsLabel* retryCaption = nullptr;
  QComboBox* retry = nullptr;
  // The caption and the list together, kept so that both can be hidden while automatic retry is
  // off.
  QWidget* retryBox = nullptr;
  SettingsLabel* afterCaption = nullptr;
  QComboBox* after = nullptr;
  SettingsSwitchRow* proxy = nullptr;
  QWidget* proxyControls = nullptr;
  QLineEdit* proxyField = nullptr;
  SettingsLabel* proxyError = nullptr;
  QPushButton* proxyTest = nullptr;
  SettingsSectionHeader* torrentHeader = nullptr;
  SettingsLabel* torrentDownCaption = nullptr;
  QComboBox* torrentDown = nullptr;
  SettingsLabel* torrentUpCaption = nullptr;
  QComboBox* torrentUp = nullptr;
  SettingsSectionHeader* sourcesHeader = nullptr;
  // One row per entry of torrentSearchSources(), in the same order; values and texts are matched
  // to the rows by index.
  std::vector<SettingsSwitchRow*> sources;

  // debrid
  SettingsSectionHeader* debridHeader = nullptr;
  DebridPanel* debrid = nullptr;

  // storage
  SettingsSectionHeader* storageHeader = nullptr;
  SettingsLabel* folderCaption = nullptr;
  SettingsLabel* folderPath = nullptr;
  GlyphBadge* folderBadge = nullptr;
  QPushButton* chooseFolder = nullptr;
  QPushButton* resetFolder = nullptr;
  FolderRow* folderRow = nullptr;
  SettingsLabel* retentionTitle = nullptr;
  SettingsLabel* retentionHelp = nullptr;
  SettingsStepButton* retentionMinus = nullptr;
  SettingsLabel* retentionValue = nullptr;
  SettingsStepButton* retentionPlus = nullptr;
  SettingsLabel* retentionUnit = nullptr;
  SettingsSwitchRow* autoExtract = nullptr;
  SettingsLabel* extensionTitle = nullptr;
  SettingsLabel* extensionBody = nullptr;
  QPushButton* extensionButton = nullptr;

  // diagnostics
  SettingsSectionHeader* diagnosticsHeader = nullptr;
  SettingsSwitchRow* analytics = nullptr;
  SettingsLabel* consoleCaption = nullptr;
  InkButton* copyLogs = nullptr;
  InkButton* clearLogs = nullptr;
  QLabel* consoleEmpty = nullptr;
  QScrollArea* consoleScroll = nullptr;
  QLabel* consoleLines = nullptr;
  GlyphBadge* supportBadge = nullptr;
  SettingsLabel* supportTitle = nullptr;
  SettingsLabel* supportBody = nullptr;

  // Asks for the language afresh on each call, so handlers created once still work with the
  // current one after a change.
  AppL10n l10n() const { return d.l10n(); }
  // Empty until the end of the constructor, which is why retranslate() tests it before the call.
  std::function<void()> showSettings;
};

SettingsScreen::SettingsScreen(Deps deps, QWidget* parent)
    : QWidget(parent), _d(std::make_unique<Impl>(std::move(deps))) {
  setObjectName(QStringLiteral("settings-screen"));
  auto& d = *_d;
  // These services are optional and get their defaults first, because the actions below take them
  // by reference. The folder picker has no default and is dereferenced directly, so the caller
  // must supply it. The settings controller is captured by reference in the handlers and has to
  // outlive the screen.
  if (!d.d.updates) d.d.updates = std::make_shared<UnavailableUpdateChecks>();
  if (!d.d.torrentLimits) d.d.torrentLimits = std::make_shared<StoredTorrentRateLimits>();
  if (!d.d.urlOpener) d.d.urlOpener = std::make_shared<DesktopUrlOpener>();
  if (!d.d.appInfo) d.d.appInfo = AppInfo::fromBuildLabel(QString::fromLatin1(kBuildLabel));
  SettingsController& settings = d.d.settings;
  // Lets the notice function find out whether the screen still exists; a result that arrives after
  // the screen is gone is dropped.
  QPointer<SettingsScreen> self(this);
  d.actions = std::make_unique<SettingsScreenActions>(SettingsScreenActions::Deps{
      .settings = settings,
      .diagnosticLog = d.d.diagnosticLog,
      .l10n = d.d.l10n,
      .folderPicker = *d.d.folderPicker,
      .torrentLimits = *d.d.torrentLimits,
      .updates = *d.d.updates,
      .proxyClients = d.d.proxyClients,
      .notify =
          [self](const QString& message, KestrinNoticeType type) {
            if (self) showKestrinNotice(self, message, type);
          },
      .setClipboardText = [](const QString& text) { QApplication::clipboard()->setText(text); },
  });

  // ---- frame: a scrolling column at most 760 px wide, centred at the top
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("settings-scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The canvas takes the width of the viewport. That gives the pairs and the folder row their
  // resize events, on which they decide how to arrange themselves; with the horizontal bar off,
  // content that is too wide could not be reached.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* canvas = new QWidget;
  canvas->setObjectName(QStringLiteral("settings-canvas"));
  auto* centre = new QHBoxLayout(canvas);
  centre->setContentsMargins(28, 28, 28, 36);
  auto* content = new QWidget;
  content->setMaximumWidth(kContentMaxWidth);
  content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The content takes the width until it reaches its maximum, and the two stretches share what is
  // left. A viewport of 1000 less the margins leaves 944, so the content gets 760 and 92 px remain
  // on either side.
  centre->addStretch(0);
  centre->addWidget(content, 1, Qt::AlignTop);
  centre->addStretch(0);
  scroll->setWidget(canvas);
  auto* column = stack(content, 14);

  d.title = new SettingsLabel({}, 26, 800);
  d.title->setObjectName(QStringLiteral("settings-title"));
  column->addWidget(d.title);
  auto* subtitleRow = new QHBoxLayout;
  d.subtitle = settingsCaption({}, QStringLiteral("settings-subtitle"));
  d.version = new SettingsLabel({}, 12, 600, SettingsLabel::Ink::muted);
  d.version->setObjectName(QStringLiteral("settings-version"));
  d.version->setFont(monoLabelFont(11, 600));
  subtitleRow->addWidget(d.subtitle, 1);
  subtitleRow->addWidget(d.version);
  column->addLayout(subtitleRow);
  column->addSpacing(4);
  d.bar = new SettingsSubtabBar;
  d.bar->setObjectName(QStringLiteral("settings-subtab-bar"));
  column->addWidget(d.bar);
  column->addSpacing(6);
  // The bar only reports the click. selectSubtab() then moves the block and switches the page, so
  // a click and a call from code take the same path.
  connect(d.bar, &SettingsSubtabBar::tabChosen, this,
          [this](int position) { selectSubtab(kSettingsSubtabs[position]); });

  // ---- preferences
  {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("settings-page-preferences"));
    auto* pageColumn = stack(page, 12);
    d.preferencesHeader = new SettingsSectionHeader(KitIcon::settings, {});
    pageColumn->addWidget(d.preferencesHeader);

    auto* switches = new QWidget;
    auto* switchColumn = stack(switches, 4);
    d.darkMode = new SettingsSwitchRow(QStringLiteral("settings-dark-mode"), KitIcon::darkMode);
    // The handler only stores the value. The rest of the screen follows when the controller
    // notifies its listeners, and the rows below work the same way.
    d.darkMode->setOnChanged([&settings](bool on) { settings.setDarkMode(on); });
    d.wifiOnly = new SettingsSwitchRow(QStringLiteral("settings-wifi-only"), KitIcon::web);
    d.wifiOnly->setOnChanged([&settings](bool on) { settings.setWifiOnly(on); });
    d.checkUpdates = new SettingsBusyButton;
    d.checkUpdates->setObjectName(QStringLiteral("check-for-updates"));
    d.checkUpdates->setProperty("kitVariant", QStringLiteral("outlined"));
    d.checkUpdates->setCursor(Qt::PointingHandCursor);
    d.checkUpdates->setMinimumWidth(72);
    connect(d.checkUpdates, &QPushButton::clicked, this, [this] { _d->actions->checkForUpdates(); });
    d.autoUpdate =
        new SettingsSwitchRow(QStringLiteral("settings-auto-update"), KitIcon::update, d.checkUpdates);
    d.autoUpdate->setOnChanged([&settings](bool on) { settings.setAutoUpdateEnabled(on); });
    d.autoRetry = new SettingsSwitchRow(QStringLiteral("settings-auto-retry"), KitIcon::redownload);
    d.autoRetry->setOnChanged([&settings](bool on) { settings.setAutoRetryEnabled(on); });
    d.clipboard = new SettingsSwitchRow(QStringLiteral("settings-clipboard-monitor"), KitIcon::clipboard);
    d.clipboard->setOnChanged([&settings](bool on) { settings.setClipboardMonitorEnabled(on); });
    for (auto* row : {d.darkMode, d.wifiOnly, d.autoUpdate, d.autoRetry, d.clipboard})
      switchColumn->addWidget(row);
    // Keeps the switches together at the top when the column of fields beside them is taller.
    switchColumn->addStretch(1);

    auto* fields = new QWidget;
    auto* fieldColumn = stack(fields, 14);
    // Fills the two pointers passed by reference, adds the captioned list to the column and
    // returns the box around both. The caption and the list are empty until retranslate() runs.
    const auto field = [&](SettingsLabel*& caption, QComboBox*& combo, const QString& name) {
      caption = settingsCaption({});
      combo = choiceList(name);
      QWidget* box = captioned(caption, combo);
      fieldColumn->addWidget(box);
      return box;
    };
    field(d.languageCaption, d.language, QStringLiteral("settings-language"));
    field(d.concurrentCaption, d.concurrent, QStringLiteral("settings-concurrent-downloads"));
    field(d.threadsCaption, d.threads, QStringLiteral("settings-threads-per-file"));
    field(d.speedCaption, d.speed, QStringLiteral("settings-speed-limit"));
    d.retryBox = field(d.retryCaption, d.retry, QStringLiteral("settings-retry-attempts"));
    field(d.afterCaption, d.after, QStringLiteral("settings-after-downloads"));

    // activated is emitted for a choice by the user and not when code sets the index, so showing a
    // stored value never writes it back. The index is looked up in a list built now, and the range
    // check covers an index that does not fit it.
    connect(d.language, &QComboBox::activated, this, [this](int index) {
      const auto choices = languageChoices(_d->l10n());
      if (index < 0 || index >= static_cast<int>(choices.size())) return;
      _d->d.settings.setLanguageCode(choices[static_cast<std::size_t>(index)].value);
    });
    // Connects a list of whole numbers to a setter. The choices come as a function and not as a
    // finished list because some labels depend on the language at the time of the click.
    const auto intList = [this](QComboBox* combo, std::function<std::vector<IntChoice>()> choices,
                                std::function<void(qint64)> set) {
      connect(combo, &QComboBox::activated, this,
              [choices = std::move(choices), set = std::move(set)](int index) {
                const auto items = choices();
                if (index < 0 || index >= static_cast<int>(items.size())) return;
                set(items[static_cast<std::size_t>(index)].value);
              });
    };
    intList(
        d.concurrent, [] { return concurrentDownloadChoices(); },
        [&settings](qint64 v) { settings.setMaxConcurrentDownloads(v); });
    intList(
        d.threads, [this] { return threadChoices(_d->l10n()); },
        [&settings](qint64 v) { settings.setMaxConnectionsPerDownload(v); });
    intList(
        d.speed, [this] { return speedLimitChoices(_d->l10n()); },
        [&settings](qint64 v) { settings.setSpeedLimitBytesPerSecond(v); });
    intList(
        d.retry, [] { return retryAttemptChoices(); },
        [&settings](qint64 v) { settings.setAutoRetryMaxAttempts(v); });
    connect(d.after, &QComboBox::activated, this, [this](int index) {
      const auto choices = afterDownloadsChoices(_d->l10n());
      if (index < 0 || index >= static_cast<int>(choices.size())) return;
      _d->d.settings.setAfterDownloadsAction(choices[static_cast<std::size_t>(index)].value);
    });

    fieldColumn->addSpacing(4);
    d.proxy = new SettingsSwitchRow(QStringLiteral("settings-proxy"), KitIcon::lightning);
    d.proxy->setOnChanged([&settings](bool on) { settings.setProxyEnabled(on); });
    fieldColumn->addWidget(d.proxy);
    d.proxyControls = new QWidget;
    auto* proxyColumn = stack(d.proxyControls, 6);
    d.proxyField = new QLineEdit;
    d.proxyField->setObjectName(QStringLiteral("settings-proxy-url"));
    // The address may carry a password: it shows only while the field is being edited.
    d.proxyField->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    // The field is filled from the settings just this once. Later changes are not written back
    // into it, so storing each keystroke does not move the cursor or alter a half-typed address.
    d.proxyField->setText(settings.state().proxyUrl());
    // A long address would otherwise show its end; this brings its beginning into view.
    d.proxyField->setCursorPosition(0);
    // Each edit is stored at once, valid or not. The notification that follows decides whether the
    // error is shown and whether the test button is enabled. textEdited stays silent for
    // setText(), so the initial filling stores nothing.
    connect(d.proxyField, &QLineEdit::textEdited, this,
            [this](const QString& text) { _d->d.settings.setProxyUrl(text); });
    d.proxyError = new SettingsLabel({}, 12, 600, SettingsLabel::Ink::danger);
    d.proxyError->setObjectName(QStringLiteral("settings-proxy-error"));
    d.proxyTest = kitButton(QStringLiteral("settings-proxy-test"), "outlined");
    connect(d.proxyTest, &QPushButton::clicked, this, [this] { _d->actions->testProxy(); });
    proxyColumn->addWidget(d.proxyField);
    proxyColumn->addWidget(d.proxyError);
    proxyColumn->addWidget(d.proxyTest, 0, Qt::AlignRight);
    fieldColumn->addWidget(d.proxyControls);
    fieldColumn->addStretch(1);

    pageColumn->addWidget(panel(new SettingsResponsivePair(switches, fields, kPanelsSideBySide - 36, 24),
                                QStringLiteral("settings-preferences-panel")));

    pageColumn->addSpacing(8);
    d.torrentHeader = new SettingsSectionHeader(KitIcon::torrent, {});
    pageColumn->addWidget(d.torrentHeader);
    d.torrentDownCaption = settingsCaption({});
    d.torrentDown = choiceList(QStringLiteral("settings-torrent-down-limit"));
    d.torrentUpCaption = settingsCaption({});
    d.torrentUp = choiceList(QStringLiteral("settings-torrent-up-limit"));
    pageColumn->addWidget(panel(
        new SettingsResponsivePair(captioned(d.torrentDownCaption, d.torrentDown),
                                   captioned(d.torrentUpCaption, d.torrentUp), kPanelsSideBySide - 36, 24),
        QStringLiteral("settings-torrent-panel")));
    // Torrent limits go through the actions and not straight to the controller, since the actions
    // also hold the service for these limits. An index outside the list is ignored.
    connect(d.torrentDown, &QComboBox::activated, this, [this](int index) {
      const auto items = torrentLimitChoices(_d->l10n());
      if (index >= 0 && index < static_cast<int>(items.size()))
        _d->actions->selectTorrentDownLimitKb(items[static_cast<std::size_t>(index)].value);
    });
    connect(d.torrentUp, &QComboBox::activated, this, [this](int index) {
      const auto items = torrentLimitChoices(_d->l10n());
      if (index >= 0 && index < static_cast<int>(items.size()))
        _d->actions->selectTorrentUpLimitKb(items[static_cast<std::size_t>(index)].value);
    });

    pageColumn->addSpacing(8);
    d.sourcesHeader = new SettingsSectionHeader(KitIcon::search, {});
    pageColumn->addWidget(d.sourcesHeader);
    auto* sourceBox = new QWidget;
    auto* sourceColumn = stack(sourceBox, 4);
    for (const auto& source : torrentSearchSources()) {
      auto* row =
          new SettingsSwitchRow(QStringLiteral("settings-search-source-") + source.id, KitIcon::search);
      // The id is copied into the handler, so it does not depend on the loop variable.
      row->setOnChanged(
          [&settings, id = source.id](bool on) { settings.setTorrentSearchSourceEnabled(id, on); });
      d.sources.push_back(row);
      sourceColumn->addWidget(row);
    }
    pageColumn->addWidget(panel(sourceBox, QStringLiteral("settings-search-sources-panel")));
    d.pages[0] = page;
  }

  // ---- debrid
  {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("settings-page-debrid"));
    auto* pageColumn = stack(page, 12);
    // This title is given here once; retranslate() does not touch it.
    d.debridHeader = new SettingsSectionHeader(KitIcon::web, QStringLiteral("Debrid"));
    pageColumn->addWidget(d.debridHeader);
    // A factory, when given, supplies the panel; otherwise the built-in one is used. The result is
    // placed in the page and translated without a check, so a factory must not return null. The
    // panel shows its own values: the function that shows the settings does not reach into it.
    d.debrid = d.d.debridPanel ? d.d.debridPanel() : new DebridPanelStandIn(settings, d.l10n());
    pageColumn->addWidget(panel(d.debrid, QStringLiteral("settings-debrid-panel")));
    d.pages[1] = page;
  }

  // ---- storage
  {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("settings-page-storage"));
    auto* pageColumn = stack(page, 12);
    d.storageHeader = new SettingsSectionHeader(KitIcon::openFolder, {});
    pageColumn->addWidget(d.storageHeader);

    d.folderBadge = new GlyphBadge(KitIcon::openFolder, 40, kBrandPrimary);
    d.folderBadge->setObjectName(QStringLiteral("settings-folder-badge"));
    auto* texts = new QWidget;
    auto* textColumn = stack(texts, 6);
    d.folderCaption = settingsCaption({});
    d.folderPath = new SettingsLabel({}, 13.5, 600);
    d.folderPath->setObjectName(QStringLiteral("settings-download-folder-path"));
    d.folderPath->setWordWrap(true);
    d.folderPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    textColumn->addWidget(d.folderCaption);
    textColumn->addWidget(d.folderPath);
    auto* buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    d.resetFolder = kitButton(QStringLiteral("reset-download-folder"), "outlined");
    d.chooseFolder = kitButton(QStringLiteral("choose-download-folder"));
    buttonRow->addWidget(d.resetFolder);
    buttonRow->addWidget(d.chooseFolder);
    connect(d.chooseFolder, &QPushButton::clicked, this, [this] { _d->actions->chooseDownloadFolder(); });
    connect(d.resetFolder, &QPushButton::clicked, this, [this] { _d->d.settings.clearDownloadDirectory(); });
    d.folderRow = new FolderRow(d.folderBadge, texts, buttons);
    d.folderRow->setObjectName(QStringLiteral("settings-download-folder"));
    // Caps the height of the path at four lines beside the buttons and at six when the row is
    // narrow, plus 2 px of slack. With a line spacing of 18 that makes 74 and 110 px.
    const auto limitLines = [this](bool wide) {
      const int lines = wide ? 4 : 6;
      _d->folderPath->setMaximumHeight(QFontMetrics(_d->folderPath->font()).lineSpacing() * lines + 2);
    };
    d.folderRow->onArrangement = limitLines;
    // The row took its wide form before the callback was set, so the matching limit is applied
    // here.
    limitLines(true);
    pageColumn->addWidget(panel(d.folderRow, QStringLiteral("settings-folder-panel")));

    auto* retention = new QWidget;
    auto* retentionColumn = stack(retention, 6);
    d.retentionTitle = new SettingsLabel({}, 14, 700);
    d.retentionHelp = new SettingsLabel({}, 12.5, 500, SettingsLabel::Ink::muted);
    d.retentionHelp->setWordWrap(true);
    retentionColumn->addWidget(d.retentionTitle);
    retentionColumn->addWidget(d.retentionHelp);
    auto* stepper = new QHBoxLayout;
    stepper->setSpacing(10);
    // Reads the stored number at the moment of the click, so repeated clicks add up: from 7, two
    // clicks on minus give 6 and then 5. The step itself checks no limits; showSettings disables a
    // button when its direction is exhausted. The small function is copied into both handlers and
    // so outlives the constructor.
    const auto step = [this](qint64 delta) {
      _d->d.settings.setTempRetentionDays(_d->d.settings.state().tempRetentionDays() + delta);
    };
    d.retentionMinus = new SettingsStepButton(SettingsStepButton::Sign::minus);
    connect(d.retentionMinus, &QAbstractButton::clicked, this, [step] { step(-1); });
    d.retentionMinus->setObjectName(QStringLiteral("settings-retention-minus"));
    d.retentionPlus = new SettingsStepButton(SettingsStepButton::Sign::plus);
    connect(d.retentionPlus, &QAbstractButton::clicked, this, [step] { step(1); });
    d.retentionPlus->setObjectName(QStringLiteral("settings-retention-plus"));
    d.retentionValue = new SettingsLabel({}, 18, 800);
    d.retentionValue->setObjectName(QStringLiteral("settings-retention-days"));
    // The minimum width keeps the plus button in place when a short number gains or loses a digit.
    d.retentionValue->setMinimumWidth(40);
    d.retentionValue->setAlignment(Qt::AlignCenter);
    d.retentionUnit = new SettingsLabel({}, 13, 600, SettingsLabel::Ink::muted);
    stepper->addWidget(d.retentionMinus);
    stepper->addWidget(d.retentionValue);
    stepper->addWidget(d.retentionPlus);
    stepper->addWidget(d.retentionUnit);
    stepper->addStretch(1);
    retentionColumn->addSpacing(4);
    retentionColumn->addLayout(stepper);
    pageColumn->addWidget(panel(retention, QStringLiteral("settings-retention-panel")));

    d.autoExtract = new SettingsSwitchRow(QStringLiteral("settings-auto-extract"), KitIcon::layers);
    d.autoExtract->setOnChanged([&settings](bool on) { settings.setAutoExtractArchives(on); });
    pageColumn->addWidget(panel(d.autoExtract, QStringLiteral("settings-archive-panel")));

    auto* extension = new QWidget;
    auto* extensionColumn = stack(extension, 8);
    d.extensionTitle = new SettingsLabel({}, 14, 700);
    d.extensionBody = new SettingsLabel({}, 12.5, 500, SettingsLabel::Ink::muted);
    d.extensionBody->setWordWrap(true);
    d.extensionButton = kitButton(QStringLiteral("settings-open-extension-page"));
    // The link is built at the time of the click from the configured service base.
    connect(d.extensionButton, &QPushButton::clicked, this,
            [this] { _d->d.urlOpener->open(chromeExtensionInstallUrl(_d->d.webServiceBase)); });
    extensionColumn->addWidget(d.extensionTitle);
    extensionColumn->addWidget(d.extensionBody);
    extensionColumn->addSpacing(4);
    extensionColumn->addWidget(d.extensionButton);
    pageColumn->addWidget(panel(extension, QStringLiteral("settings-extension-panel")));
    d.pages[2] = page;
  }

  // ---- diagnostics
  {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("settings-page-diagnostics"));
    auto* pageColumn = stack(page, 12);
    d.diagnosticsHeader = new SettingsSectionHeader(KitIcon::info, {});
    pageColumn->addWidget(d.diagnosticsHeader);
    d.analytics = new SettingsSwitchRow(QStringLiteral("settings-analytics"), KitIcon::speed);
    d.analytics->setOnChanged([&settings](bool on) { settings.setAnalyticsEnabled(on); });
    pageColumn->addWidget(panel(d.analytics, QStringLiteral("settings-analytics-panel")));

    auto* console = new QWidget;
    auto* consoleColumn = stack(console, 10);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(new LiveDot, 0, Qt::AlignVCenter);
    d.consoleCaption = settingsCaption({}, QStringLiteral("settings-log-caption"));
    head->addWidget(d.consoleCaption, 1);
    d.copyLogs = new InkButton(QStringLiteral("settings-log-copy"), kBrandPrimary);
    d.clearLogs = new InkButton(QStringLiteral("settings-log-clear"), kDanger);
    head->addWidget(d.copyLogs);
    head->addWidget(d.clearLogs);
    consoleColumn->addLayout(head);
    connect(d.copyLogs, &QPushButton::clicked, this, [this] { _d->actions->copyLogs(); });
    connect(d.clearLogs, &QPushButton::clicked, this, [this] {
      // The answer comes through a callback that may run after the screen has been destroyed, so
      // the guarded pointer is tested first. A refusal is passed on too; the actions decide what
      // either answer means.
      QPointer<SettingsScreen> screen(this);
      openClearLogsDialog(this, _d->l10n(), [screen](bool confirmed) {
        if (screen) screen->_d->actions->answerClearLogs(confirmed);
      });
    });

    auto* box = new ConsoleBox;
    box->setObjectName(QStringLiteral("settings-log-console"));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 10, 6, 10);
    // The placeholder and the scrolling log share the box, and syncLog shows exactly one of them.
    d.consoleEmpty = new QLabel;
    d.consoleEmpty->setObjectName(QStringLiteral("settings-log-empty"));
    d.consoleEmpty->setTextFormat(Qt::PlainText);
    d.consoleEmpty->setAlignment(Qt::AlignCenter);
    d.consoleEmpty->setFont(ksMonoFont(12, 600));
    {
      // The box stays dark in the light theme too, so the label gets a fixed colour in its own
      // palette instead of the theme's text colour.
      QPalette p = d.consoleEmpty->palette();
      p.setColor(QPalette::WindowText, toQColor(kConsoleTime));
      d.consoleEmpty->setPalette(p);
    }
    d.consoleScroll = new QScrollArea;
    d.consoleScroll->setFrameShape(QFrame::NoFrame);
    d.consoleScroll->setWidgetResizable(true);
    d.consoleScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Left unfilled so that the dark box painted by the parent shows through.
    d.consoleScroll->viewport()->setAutoFillBackground(false);
    d.consoleLines = new QLabel;
    d.consoleLines->setObjectName(QStringLiteral("settings-log-lines"));
    // The lines arrive as HTML from consoleHtml(), which escapes the source, the time and the
    // message.
    d.consoleLines->setTextFormat(Qt::RichText);
    d.consoleLines->setWordWrap(true);
    d.consoleLines->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    d.consoleLines->setTextInteractionFlags(Qt::TextSelectableByMouse);
    d.consoleLines->setFont(ksMonoFont(11.5, 500));
    d.consoleLines->setAutoFillBackground(false);
    d.consoleScroll->setWidget(d.consoleLines);
    // Has to follow setWidget(), which switches the background filling of its widget on again and
    // so undoes the earlier call.
    d.consoleScroll->widget()->setAutoFillBackground(false);
    boxLayout->addWidget(d.consoleEmpty);
    boxLayout->addWidget(d.consoleScroll);
    consoleColumn->addWidget(box);

    consoleColumn->addWidget(new Rule);
    auto* support = new QHBoxLayout;
    support->setSpacing(12);
    d.supportBadge = new GlyphBadge(KitIcon::info, 30, kBrandInfo);
    support->addWidget(d.supportBadge, 0, Qt::AlignTop);
    auto* supportTexts = new QVBoxLayout;
    supportTexts->setSpacing(3);
    d.supportTitle = new SettingsLabel({}, 13.5, 700);
    d.supportBody = new SettingsLabel({}, 12.5, 500, SettingsLabel::Ink::muted);
    d.supportBody->setWordWrap(true);
    supportTexts->addWidget(d.supportTitle);
    supportTexts->addWidget(d.supportBody);
    support->addLayout(supportTexts, 1);
    consoleColumn->addLayout(support);
    pageColumn->addWidget(panel(console, QStringLiteral("settings-console-panel")));
    d.pages[3] = page;
  }

  // The pages all sit in the same column; a hidden one takes no space, so the visible one moves up
  // to the tab bar.
  for (QWidget* page : d.pages) column->addWidget(page);
  column->addStretch(1);

  // Writes the stored values into the controls of the preferences, storage and diagnostics pages.
  // It runs after each change of the settings and at the end of each translation, so it must only
  // use setters that do not store anything: setValue() does not call the row's callback, and
  // showChoice() does not emit activated.
  _d->showSettings = [this] {
    auto& i = *_d;
    const AppSettings& s = i.d.settings.state();
    const AppL10n l10n = i.l10n();
    i.darkMode->setValue(s.darkMode());
    i.wifiOnly->setValue(s.wifiOnly());
    i.autoUpdate->setValue(s.autoUpdateEnabled());
    i.autoRetry->setValue(s.autoRetryEnabled());
    i.clipboard->setValue(s.clipboardMonitorEnabled());
    showChoice(i.language, choiceIndex(languageChoices(l10n), s.languageCode()));
    // The stored number is first turned into one meant for display and then looked up. The speed
    // limit and the number of attempts are looked up as stored, so a value missing from their
    // lists leaves the field blank.
    showChoice(i.concurrent, choiceIndex(concurrentDownloadChoices(),
                                         shownConcurrentDownloads(s.maxConcurrentDownloads())));
    showChoice(i.threads, choiceIndex(threadChoices(l10n), shownThreads(s.maxConnectionsPerDownload())));
    showChoice(i.speed, choiceIndex(speedLimitChoices(l10n), s.speedLimitBytesPerSecond()));
    showChoice(i.retry, choiceIndex(retryAttemptChoices(), s.autoRetryMaxAttempts()));
    i.retryBox->setVisible(s.autoRetryEnabled());
    showChoice(i.after, choiceIndex(afterDownloadsChoices(l10n), s.afterDownloadsAction()));
    i.proxy->setValue(s.proxyEnabled());
    i.proxyControls->setVisible(s.proxyEnabled());
    // Worked out even while the proxy is off. The error label and the button lie inside the hidden
    // controls, so their state is simply ready when the controls appear.
    const ProxyFieldState proxyState = proxyFieldState(s.proxyUrl());
    i.proxyError->setVisible(proxyState.showsInvalid);
    i.proxyTest->setEnabled(proxyState.testEnabled);
    showChoice(i.torrentDown,
               choiceIndex(torrentLimitChoices(l10n), torrentLimitShownKb(s.torrentDownLimitBps())));
    showChoice(i.torrentUp,
               choiceIndex(torrentLimitChoices(l10n), torrentLimitShownKb(s.torrentUpLimitBps())));
    const auto& sources = torrentSearchSources();
    for (std::size_t k = 0; k < sources.size(); ++k)
      i.sources[k]->setValue(s.torrentSearchEnabledSources().contains(sources[k].id));

    // Empty when no folder of the user's own is set. The text is then muted and the reset button
    // disappears, as there is nothing to reset.
    const auto folder = customDownloadFolder(s.defaultDownloadDirectory());
    i.folderPath->setText(downloadFolderText(s.defaultDownloadDirectory(), l10n));
    i.folderPath->setInk(folder ? SettingsLabel::Ink::text : SettingsLabel::Ink::muted);
    i.resetFolder->setVisible(folder.has_value());
    const qint64 days = s.tempRetentionDays();
    i.retentionValue->setText(QString::number(days));
    i.retentionMinus->setEnabled(retentionCanDecrease(days));
    i.retentionPlus->setEnabled(retentionCanIncrease(days));
    i.autoExtract->setValue(s.autoExtractArchives());
    i.analytics->setValue(s.analyticsEnabled());
  };
  // Serves both as the listener of the log and for the first filling. The text is built anew from
  // the whole list each time. With an empty log the buttons are disabled, the placeholder replaces
  // the lines and the old text is dropped.
  const auto syncLog = [this](const std::vector<DiagnosticLogEntry>& entries) {
    auto& i = *_d;
    const bool empty = entries.empty();
    i.copyLogs->setEnabled(!empty);
    i.clearLogs->setEnabled(!empty);
    i.consoleEmpty->setVisible(empty);
    i.consoleScroll->setVisible(!empty);
    i.consoleLines->setText(empty ? QString() : consoleHtml(entries));
  };
  // The button is busy only while a check is running; any other status makes it clickable again.
  const auto syncUpdates = [this](const AppUpdateState& state) {
    _d->checkUpdates->setBusy(state.status == AppUpdateStatus::checking);
  };
  // The three listeners are bound to the screen's lifetime and only call code that uses widgets
  // created above, so they belong after the pages.
  settings.listenWhileAlive(this, [this](const AppSettings&) { _d->showSettings(); });
  d.d.diagnosticLog.listenWhileAlive(this, syncLog);
  d.d.updates->listenWhileAlive(this, syncUpdates);
  connect(&ThemeNotifier::instance(), &ThemeNotifier::darkChanged, this, [this] {
    const auto& entries = _d->d.diagnosticLog.state();
    if (!entries.empty()) _d->consoleLines->setText(consoleHtml(entries));
    update();
  });
  // Comes after showSettings has been set: it fills the lists and then lets that function pick the
  // stored entries. In the opposite order the lists would still be empty and no entry could be
  // selected. The two calls after it show the log and the update status that exist already.
  retranslate();
  syncLog(d.d.diagnosticLog.state());
  syncUpdates(d.d.updates->state());
  selectSubtab(SettingsSubtab::preferences);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
SettingsScreen::~SettingsScreen() = default;

SettingsSubtab SettingsScreen::subtab() const { return _d->subtab; }

// Uses the numeric value of the tab as the position in the bar and as the page index, so the order
// of the enumeration, the labels and the pages must agree. Choosing the current tab again changes
// nothing visible. The constructor's call hides the other three pages.
void SettingsScreen::selectSubtab(SettingsSubtab tab) {
  _d->subtab = tab;
  const int position = static_cast<int>(tab);
  _d->bar->setSelected(position);
  for (int k = 0; k < kSettingsSubtabCount; ++k)
    _d->pages[static_cast<std::size_t>(k)]->setVisible(k == position);
}

SettingsSubtabBar* SettingsScreen::subtabBar() const { return _d->bar; }

SettingsScreenActions& SettingsScreen::actions() { return *_d->actions; }

// May be called again whenever the language changes. It replaces texts and list entries but not
// the stored values, and it leaves the lines already in the log console as they are.
void SettingsScreen::retranslate() {
  auto& d = *_d;
  const AppL10n l10n = d.l10n();
  d.title->setText(l10n.settings());
  // The caption widget upper-cases only the text it was created with, so the capitals have to be
  // made here again, and likewise for the captions below.
  d.subtitle->setText(l10n.settingsSubtitle().toUpper());
  d.version->setText(d.d.appInfo ? d.d.appInfo->displayLabel() : QString());
  QStringList labels;
  for (SettingsSubtab tab : kSettingsSubtabs) labels << settingsSubtabLabel(tab, l10n);
  d.bar->setLabels(labels);

  d.preferencesHeader->setTitle(l10n.preferences());
  d.darkMode->setTexts(l10n.darkMode(), l10n.darkModeHelp());
  d.wifiOnly->setTexts(l10n.wifiOnly(), l10n.wifiOnlyHelp());
  d.autoUpdate->setTexts(l10n.autoUpdate(), l10n.autoUpdateHelp());
  d.checkUpdates->setText(l10n.checkForUpdatesButton());
  d.autoRetry->setTexts(l10n.autoRetryLabel(), l10n.autoRetryHelp());
  d.clipboard->setTexts(l10n.clipboardMonitorLabel(), l10n.clipboardMonitorHelp());
  d.languageCaption->setText(l10n.language().toUpper());
  d.concurrentCaption->setText(l10n.concurrentDownloads().toUpper());
  d.threadsCaption->setText(l10n.threadsPerFile().toUpper());
  d.speedCaption->setText(l10n.speedLimitSection().toUpper());
  d.retryCaption->setText(l10n.autoRetryAttemptsLabel().toUpper());
  d.afterCaption->setText(l10n.afterDownloadsLabel().toUpper());
  // Refilling makes the first entry current in each list, which may not be the stored one; the
  // call at the end of this function puts that right.
  fillChoices(d.language, languageChoices(l10n));
  fillChoices(d.concurrent, concurrentDownloadChoices());
  fillChoices(d.threads, threadChoices(l10n));
  fillChoices(d.speed, speedLimitChoices(l10n));
  fillChoices(d.retry, retryAttemptChoices());
  fillChoices(d.after, afterDownloadsChoices(l10n));
  d.proxy->setTexts(l10n.proxyUse(), l10n.proxyLabel());
  d.proxyField->setPlaceholderText(l10n.proxyUrlHint());
  // The message is set even while it is hidden; whether it shows is decided from the address in
  // showSettings.
  d.proxyError->setText(l10n.proxyInvalid());
  d.proxyTest->setText(l10n.proxyTest());
  d.torrentHeader->setTitle(l10n.torrentSettingsTitle());
  d.torrentDownCaption->setText(l10n.torrentDownLimitLabel().toUpper());
  d.torrentUpCaption->setText(l10n.torrentUpLimitLabel().toUpper());
  fillChoices(d.torrentDown, torrentLimitChoices(l10n));
  fillChoices(d.torrentUp, torrentLimitChoices(l10n));
  d.sourcesHeader->setTitle(l10n.torrentSearchSourcesTitle());
  const auto& sources = torrentSearchSources();
  // Name and id come from the source itself and are not translated. The index ties the source to
  // the row made for it in the constructor.
  for (std::size_t k = 0; k < sources.size(); ++k) d.sources[k]->setTexts(sources[k].name, sources[k].id);

  // The panel may come from a factory, so it translates its own texts.
  d.debrid->retranslate(l10n);

  d.storageHeader->setTitle(l10n.storageAndData());
  d.folderCaption->setText(l10n.downloadFolder().toUpper());
  // The badge shows only a glyph, so the tooltip puts its meaning into words.
  d.folderBadge->setToolTip(l10n.downloadFolder());
  d.chooseFolder->setText(l10n.chooseFolder());
  d.resetFolder->setText(l10n.resetDownloadFolder());
  d.retentionTitle->setText(l10n.tempRetentionLabel());
  d.retentionHelp->setText(l10n.tempRetentionHelp());
  d.retentionUnit->setText(l10n.days());
  d.autoExtract->setTexts(l10n.autoExtract(), l10n.autoExtractHelp());
  d.extensionTitle->setText(l10n.chromeBrowserIntegration());
  d.extensionBody->setText(l10n.chromeBrowserIntegrationBody());
  d.extensionButton->setText(l10n.openChromeWebStore());

  d.diagnosticsHeader->setTitle(l10n.diagnosticsAndSupport());
  d.analytics->setTexts(l10n.analyticsToggleLabel(), l10n.analyticsToggleHelp());
  d.consoleCaption->setText(l10n.errorLogConsole().toUpper());
  d.copyLogs->setText(l10n.copy());
  d.clearLogs->setText(l10n.clearLogs());
  d.consoleEmpty->setText(l10n.noLogsRecorded());
  d.supportBadge->setToolTip(l10n.supportScope());
  d.supportTitle->setText(l10n.supportScope());
  d.supportBody->setText(l10n.supportScopeBody());
  // The lists were refilled: show the stored values again.
  if (d.showSettings) d.showSettings();
}

}  // namespace kestrin
