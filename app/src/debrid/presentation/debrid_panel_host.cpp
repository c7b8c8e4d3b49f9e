/*
 * Builds the debrid settings panel and keeps it in step with the settings and account controllers.
 * The constructor creates two switches and one row per service, whose controls write a setting,
 * open a page or the token dialog, or start an account operation through report(). Changes come
 * back through listeners that call sync(), which redraws the rows from the current state of both
 * controllers. debridRowStatus holds the rules for what a row says, apart from any widget. The
 * rows must exist before retranslate() and sync() run, since both walk them.
 */
#include "debrid/presentation/debrid_panel_host.h"

#include "debrid/application/debrid_controller.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "kit/views/notice_overlay.h"
#include "kit/views/pixel_widgets.h"
#include "settings/presentation/settings_controls.h"
#include "settings/screen/settings_screen_services.h"
#include "settings/settings_controller.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrin {

namespace {

constexpr Argb kGreen = 0xFF16A34A;
constexpr Argb kAmber = 0xFFD97706;
constexpr Argb kRed = 0xFFDC2626;
// Applied to the identity part of a row alone, so the buttons of a paused service stay at full
// strength.
constexpr double kPausedOpacity = 0.55;

// These colours are fixed per service and do not follow the theme. The grey at the end serves only
// a value outside the enum.
Argb monogramColor(DebridProviderId id) {
  switch (id) {
    case DebridProviderId::realDebrid:
      return 0xFFDC2626;
    case DebridProviderId::allDebrid:
      return 0xFF2563EB;
    case DebridProviderId::premiumize:
      return 0xFFF59E0B;
    case DebridProviderId::torBox:
      return 0xFF4F46E5;
  }
  return 0xFF64748B;
}

// Green, amber and red are constants, but muted is looked up in the theme on each call. Callers
// that keep the returned colour must ask again after a theme change.
Argb toneColor(DebridRowStatus::Tone tone) {
  switch (tone) {
    case DebridRowStatus::Tone::green:
      return kGreen;
    case DebridRowStatus::Tone::amber:
      return kAmber;
    case DebridRowStatus::Tone::red:
      return kRed;
    case DebridRowStatus::Tone::muted:
      break;
  }
  return PixelTheme::of().mutedText;
}

// Draws one letter on a rounded tile. The tile uses the letter's own colour at 16 percent opacity,
// so a single colour per service is enough on a light or a dark background.
class Monogram : public QWidget {
 public:
  Monogram(QChar letter, Argb color) : _letter(letter), _color(color) { setFixedSize(36, 36); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(withOpacity(_color, 0.16)));
    painter.drawRoundedRect(QRectF(rect()), 9, 9);
    painter.setPen(toQColor(_color));
    painter.setFont(kitBaseFont(15, 800));
    painter.drawText(rect(), Qt::AlignCenter, QString(_letter));
  }

 private:
  QChar _letter;
  Argb _color;
};

class Dot : public QWidget {
 public:
  Dot() { setFixedSize(7, 7); }
  // Stores the tone rather than a colour: paintEvent looks the colour up, so a repaint after a
  // theme change is enough to show the new muted grey.
  void setTone(DebridRowStatus::Tone tone) {
    _tone = tone;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(toneColor(_tone)));
    painter.drawEllipse(QRectF(rect()));
  }

 private:
  DebridRowStatus::Tone _tone = DebridRowStatus::Tone::muted;
};

// The one-pixel line between two service rows. It reads the border colour while painting and so
// holds no state that a theme change could make stale.
class Rule : public QWidget {
 public:
  Rule() { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), toQColor(PixelTheme::of().border));
  }
};

// One status line cut with an ellipsis at the label's width.
class ElidedLabel : public QLabel {
 public:
  ElidedLabel() {
    // The status line can contain a user name or note that came from the service. As plain text,
    // any markup in it is displayed literally instead of being interpreted by the label.
    setTextFormat(Qt::PlainText);
    setFont(kitBaseFont(12, 500));
    setMinimumWidth(40);
    // Ignored makes the layout disregard the text's own width. Otherwise a long status would widen
    // the row and press on the buttons beside it; now the label takes the space left over and cuts
    // its text to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  // Keeps the uncut text, because the label itself holds only the shortened form and could not
  // grow back from it when the panel becomes wider.
  void setFull(const QString& text, Argb color) {
    _full = text;
    _color = color;
    setToolTip(QString());
    refresh();
  }
  const QString& full() const { return _full; }

 protected:
  // The cut depends on the width, so each resize starts again from the full text.
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    refresh();
  }

 private:
  void refresh() {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, toQColor(_color));
    setPalette(p);
    setText(fontMetrics().elidedText(_full, Qt::ElideRight, qMax(0, width())));
  }
  QString _full;
  Argb _color = 0xFF64748B;
};

// The conversion comes before the date is taken because it can change the day: 23:30 UTC is
// already the next day in a zone two hours ahead.
QString localDate(const QDateTime& when, const QTimeZone& zone) {
  return when.toTimeZone(zone).date().toString(QStringLiteral("yyyy-MM-dd"));
}

}  // namespace

// The checks run from most to least urgent and the first match decides: error, token not stored,
// active, paused. A null account and an account with neither info nor error both fall through to
// "not connected".
DebridRowStatus debridRowStatus(const DebridAccount* account, bool active, const AppL10n& l10n,
                                const QTimeZone& zone) {
  using Tone = DebridRowStatus::Tone;
  if (account && account->error)
    return DebridRowStatus{.dot = Tone::red, .ink = Tone::red, .text = l10n.debridConnectFailed()};
  // Tested before the active flag, so a paused service whose token was not stored shows this
  // warning instead of its paused line.
  if (account && account->info && account->tokenNotStored) {
    return DebridRowStatus{
        .dot = Tone::amber, .ink = Tone::amber, .text = l10n.debridTokenNotStored(), .connected = true};
  }
  if (account && account->info) {
    const DebridAccountInfo& info = *account->info;
    if (active) {
      // Collects only the parts that are present, so no separator is left dangling. A label "sam",
      // no end date and the note "12 GB" give "sam · 12 GB"; with none of the three, the plain
      // connected text is used.
      QStringList parts;
      if (info.label && !info.label->isEmpty()) parts.push_back(*info.label);
      if (info.premiumUntil && info.premiumUntil->isValid())
        parts.push_back(l10n.debridPremiumUntil(localDate(*info.premiumUntil, zone)));
      if (info.note && !info.note->isEmpty()) parts.push_back(*info.note);
      const QString text = parts.isEmpty() ? l10n.debridConnected() : parts.join(QStringLiteral(" · "));
      return DebridRowStatus{.dot = Tone::green, .ink = Tone::muted, .text = text, .connected = true};
    }
    // A paused service keeps its label but drops the end date and note. It still counts as
    // connected, which keeps the switch visible that makes it active again.
    QString text = l10n.debridPaused();
    if (info.label && !info.label->isEmpty()) text += QStringLiteral(" · ") + *info.label;
    return DebridRowStatus{
        .dot = Tone::amber, .ink = Tone::amber, .text = text, .connected = true, .dimmed = true};
  }
  return DebridRowStatus{.text = l10n.debridNotConnected()};
}

QString debridSignUpAddress(DebridProviderId id) {
  switch (id) {
    case DebridProviderId::realDebrid:
      return QStringLiteral("https://real-debrid.com/");
    case DebridProviderId::allDebrid:
      return QStringLiteral("https://alldebrid.com/");
    case DebridProviderId::premiumize:
      return QStringLiteral("https://www.premiumize.me/");
    case DebridProviderId::torBox:
      return QStringLiteral("https://torbox.app/subscription");
  }
  return {};
}

// The widgets of one service row, kept so that sync() and retranslate() can reach them. The
// pointers do not own: the widgets belong to the Qt parent tree, and destroying a Row deletes none
// of them.
struct DebridPanelHost::Row {
  DebridProviderId id;
  QWidget* widget = nullptr;
  QWidget* identity = nullptr;  // monogram, name and status: dimmed while paused
  QGraphicsOpacityEffect* dim = nullptr;
  Dot* dot = nullptr;
  ElidedLabel* status = nullptr;
  QPushButton* signUp = nullptr;
  QPushButton* connect = nullptr;
  PixelIconButton* refresh = nullptr;
  PixelIconButton* disconnect = nullptr;
  SettingsToggle* active = nullptr;
};

// Builds everything once. Later changes only show, hide or update these widgets, so rows are not
// created or removed while the panel lives.
DebridPanelHost::DebridPanelHost(Deps deps, QWidget* parent) : DebridPanel(parent), _d(std::move(deps)) {
  setObjectName(QStringLiteral("debrid-panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  _master = new SettingsSwitchRow(QStringLiteral("debrid-master-toggle"), KitIcon::web);
  _master->setOnChanged([this](bool on) { _d.settings.setDebridEnabled(on); });
  _viaDebrid = new SettingsSwitchRow(QStringLiteral("torrent-via-debrid-toggle"), KitIcon::torrent);
  _viaDebrid->setOnChanged([this](bool on) { _d.settings.setTorrentViaDebrid(on); });
  column->addWidget(_master);
  column->addWidget(_viaDebrid);

  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(6);
  for (const DebridProviderId id : kDebridProviderIds) {
    // The first row finds the list empty and gets no line above it, so four services are separated
    // by three lines.
    if (!_rows.empty()) rows->addWidget(new Rule);
    auto row = std::make_unique<Row>();
    row->id = id;
    const QString stored = debridProviderStoredId(id);
    const QString name = debridProviderDisplayName(id);
    row->widget = new QWidget;
    row->widget->setObjectName(QStringLiteral("debrid-service-") + stored);
    auto* line = new QHBoxLayout(row->widget);
    line->setContentsMargins(0, 6, 0, 6);
    line->setSpacing(12);

    row->identity = new QWidget;
    auto* identity = new QHBoxLayout(row->identity);
    identity->setContentsMargins(0, 0, 0, 0);
    identity->setSpacing(12);
    identity->addWidget(new Monogram(name.front(), monogramColor(id)));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(new SettingsLabel(name, 13.5, 700));
    auto* status = new QHBoxLayout;
    status->setSpacing(6);
    row->dot = new Dot;
    status->addWidget(row->dot, 0, Qt::AlignVCenter);
    row->status = new ElidedLabel;
    row->status->setObjectName(row->widget->objectName() + QStringLiteral("-status"));
    status->addWidget(row->status, 1);
    texts->addLayout(status);
    identity->addLayout(texts, 1);
    // An effect on the identity widget covers its children too, so one opacity dims monogram, name
    // and status together. The widget owns the effect; sync() only changes its opacity.
    row->dim = new QGraphicsOpacityEffect(row->identity);
    row->dim->setOpacity(1.0);
    row->identity->setGraphicsEffect(row->dim);
    line->addWidget(row->identity, 1);

    row->signUp = new QPushButton;
    row->signUp->setObjectName(QStringLiteral("debrid-signup-") + stored);
    row->signUp->setProperty("kitVariant", QStringLiteral("text"));
    row->signUp->setCursor(Qt::PointingHandCursor);
    // The handlers capture the id by value, because they run long after this pass of the loop has
    // ended.
    QObject::connect(row->signUp, &QPushButton::clicked, this, [this, id] {
      // Opening the page is best effort; a failure there changes nothing here.
      if (_d.urlOpener) _d.urlOpener->open(debridSignUpAddress(id));
    });
    row->connect = new QPushButton;
    row->connect->setObjectName(QStringLiteral("debrid-connect-") + stored);
    row->connect->setCursor(Qt::PointingHandCursor);
    QObject::connect(row->connect, &QPushButton::clicked, this, [this, id] { showConnectDialog(id); });
    row->refresh =
        new PixelIconButton(KitIcon::update, QString(), [this, id] { report(Operation::refresh, id); });
    row->refresh->setObjectName(QStringLiteral("debrid-refresh-") + stored);
    row->disconnect = new PixelIconButton(
        KitIcon::power, QString(), [this, id] { report(Operation::disconnect, id); }, kRed,
        withOpacity(kRed, 0.10));
    row->disconnect->setObjectName(QStringLiteral("debrid-disconnect-") + stored);
    row->active = new SettingsToggle;
    row->active->setObjectName(QStringLiteral("debrid-active-") + stored);
    row->active->setCheckable(true);
    // Connected to clicked, not toggled: setChecked() in sync() emits toggled but not clicked, so
    // showing a stored value does not write it back to the settings.
    QObject::connect(row->active, &QAbstractButton::clicked, this,
                     [this, stored](bool on) { _d.settings.setDebridProviderActive(stored, on); });
    // All five controls share the line, and sync() shows either the first two or the last three.
    // Hidden widgets take no room in the layout, so the visible ones close up.
    for (QWidget* w : {static_cast<QWidget*>(row->signUp), static_cast<QWidget*>(row->connect),
                       static_cast<QWidget*>(row->refresh), static_cast<QWidget*>(row->disconnect),
                       static_cast<QWidget*>(row->active)})
      line->addWidget(w, 0, Qt::AlignVCenter);
    rows->addWidget(row->widget);
    _rows.push_back(std::move(row));
  }
  _services = new PixelPanel(list, QMargins(16, 10, 16, 10));
  _services->setObjectName(QStringLiteral("debrid-services"));
  column->addWidget(_services);
  // Runs after the loop because it puts the texts on the row buttons, which are created without
  // any.
  retranslate(_d.l10n);
  // Both listeners ignore the value passed to them, since a row depends on settings and accounts
  // together and sync() reads both afresh.
  _d.settings.listenWhileAlive(this, [this](const AppSettings&) { sync(); });
  _d.accounts.listenWhileAlive(this, [this](const DebridAccounts&) { sync(); });
  // The status labels store a finished colour, not a tone, so a repaint alone would keep the old
  // theme's muted colour; sync() hands them the new one.
  QObject::connect(&ThemeNotifier::instance(), &ThemeNotifier::darkChanged, this, [this] { sync(); });
  sync();
}

// Defined here because Row is complete only in this file, and the owning pointers in _rows need
// the complete type to delete it.
DebridPanelHost::~DebridPanelHost() = default;

void DebridPanelHost::retranslate(const AppL10n& l10n) {
  _d.l10n = l10n;
  _master->setTexts(l10n.debridEnableTitle(), l10n.debridEnableSubtitle());
  _viaDebrid->setTexts(l10n.torrentViaDebridTitle(), l10n.torrentViaDebridSubtitle());
  for (const auto& row : _rows) {
    row->signUp->setText(l10n.debridSignUp());
    row->connect->setText(l10n.debridConnect());
    row->refresh->setToolTip(l10n.debridRefreshHosts());
    row->disconnect->setToolTip(l10n.debridDisconnect());
    row->active->setToolTip(l10n.debridToggleActive());
  }
  // The status lines are translated texts as well, and they are built only in sync().
  sync();
}

// Brings every widget in line with the current settings and accounts. It works from state alone
// and keeps nothing between calls, so any listener may call it at any time once the rows exist.
void DebridPanelHost::sync() {
  const AppSettings& s = _d.settings.state();
  _master->setValue(s.debridEnabled());
  _viaDebrid->setValue(s.torrentViaDebrid());
  _viaDebrid->setVisible(s.debridEnabled());
  // Turning the main switch off hides the service list, but the loop below still updates its rows,
  // so they are current when it is shown again.
  _services->setVisible(s.debridEnabled());
  const DebridAccounts& accounts = _d.accounts.state();
  for (const auto& row : _rows) {
    // The settings list the disabled services by stored id, so a service that is not mentioned
    // there counts as active.
    const bool active = !s.debridDisabledProviders().contains(debridProviderStoredId(row->id));
    const DebridRowStatus st = debridRowStatus(accounts.find(row->id), active, _d.l10n);
    row->dot->setTone(st.dot);
    row->status->setFull(
        st.text, st.ink == DebridRowStatus::Tone::muted ? PixelTheme::of().mutedText : toneColor(st.ink));
    row->dim->setOpacity(st.dimmed ? kPausedOpacity : 1.0);
    row->signUp->setVisible(!st.connected);
    row->connect->setVisible(!st.connected);
    row->refresh->setVisible(st.connected);
    row->disconnect->setVisible(st.connected);
    row->active->setVisible(st.connected);
    row->active->setChecked(active);
  }
}

// Opens a sheet that asks for the token and passes it to report(). The result of the connection
// attempt is not shown in the sheet, which is closed before the attempt starts.
void DebridPanelHost::showConnectDialog(DebridProviderId id) {
  // The host callback is optional; without it the sheet covers the panel's own window. A callback
  // that returns null means that no dialog opens.
  QWidget* host = _d.dialogHost ? _d.dialogHost() : window();
  if (!host) return;
  const QString stored = debridProviderStoredId(id);
  auto* sheet = new OverlaySheet(host, QStringLiteral("debrid-connect-dialog"), 420);
  auto* body = sheet->cardLayout();
  auto* title = new SettingsLabel(_d.l10n.debridConnectTitle(debridProviderDisplayName(id)), 17, 700);
  title->setObjectName(QStringLiteral("debrid-connect-dialog-title"));
  body->addWidget(title);
  body->addWidget(settingsCaption(_d.l10n.debridApiTokenLabel()));
  auto* field = new QLineEdit;
  field->setObjectName(QStringLiteral("debrid-connect-token"));
  // The token is a password to the user's paid account: never shown on screen.
  field->setEchoMode(QLineEdit::Password);
  // Asks on-screen keyboards and input methods to treat the text as sensitive, offer no
  // predictions and leave the first letter as typed, since a changed capital would make a
  // different token.
  field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  field->setMinimumHeight(36);
  body->addWidget(field);
  auto* cancel = new QPushButton(_d.l10n.cancel());
  cancel->setObjectName(QStringLiteral("debrid-connect-cancel"));
  cancel->setProperty("kitVariant", QStringLiteral("outlined"));
  auto* confirm = new QPushButton(_d.l10n.debridConnect());
  confirm->setObjectName(QStringLiteral("debrid-connect-confirm"));
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(confirm);
  body->addLayout(buttons);
  // The sheet is attached to another widget and can outlast the panel, so the submit handler holds
  // a guarded pointer that turns null when the panel is destroyed.
  QPointer<DebridPanelHost> self(this);
  QObject::connect(cancel, &QPushButton::clicked, sheet, [sheet] { sheet->finish(); });
  const auto submit = [sheet, field, self, id] {
    // The token is copied out before the field is cleared and the sheet closed. Trimming removes
    // spaces or a line end picked up while pasting, which would otherwise be sent as part of the
    // token.
    const QString token = field->text().trimmed();
    field->clear();
    sheet->finish();
    // An empty or blank entry closes the dialog just as cancel does, and no request is started.
    if (token.isEmpty() || !self) return;
    self->report(Operation::connect, id, token);
  };
  // The button and the Return key share one handler. With the sheet as context object, both
  // connections end together with it.
  QObject::connect(confirm, &QPushButton::clicked, sheet, submit);
  QObject::connect(field, &QLineEdit::returnPressed, sheet, submit);
  field->setFocus();
}

// Starts one account operation and shows a notice if it fails. The token is used by connect alone;
// the other two operations ignore it.
void DebridPanelHost::report(Operation operation, DebridProviderId id, const QString& token) {
  QFuture<void> running;
  switch (operation) {
    case Operation::connect:
      running = _d.accounts.connect(id, token);
      break;
    case Operation::refresh:
      running = _d.accounts.refreshHosts(id);
      break;
    case Operation::disconnect:
      running = _d.accounts.disconnect(id);
      break;
  }
  const QPointer<DebridPanelHost> self(this);
  const QString name = debridProviderDisplayName(id);
  // A refused token or an unreachable service ends as the account's error; a keyring that fails
  // ends the operation itself. Either way the user is told, not only the row.
  running
      .then(this,
            [self, operation, id, name] {
              // A disconnect that finishes normally needs no notice, as the row changes through
              // the account listener.
              if (!self || operation == Operation::disconnect) return;
              // Normal completion does not mean success for connect and refresh, so the outcome is
              // read from the account's current state. Without an error there, no notice appears.
              const DebridAccount* account = self->_d.accounts.state().find(id);
              if (!account || !account->error) return;
              const QString message = operation == Operation::connect
                                          ? self->_d.l10n.debridConnectFailedNotice(name, *account->error)
                                          : self->_d.l10n.debridRefreshFailed(name, *account->error);
              showKestrinNotice(self, message, KestrinNoticeType::error);
            })
      .onFailed(this, [self, operation, name](const std::exception& error) {
        if (!self) return;
        // what() is decoded as UTF-8, the encoding in which DebridException stores its text, so
        // accented letters in a message survive.
        const QString why = QString::fromUtf8(error.what());
        QString message;
        switch (operation) {
          case Operation::connect:
            // The connect notice names only the service and leaves out the error text, while
            // refresh and disconnect pass it on.
            message = self->_d.l10n.debridTokenStoreFailed(name);
            break;
          case Operation::refresh:
            message = self->_d.l10n.debridRefreshFailed(name, why);
            break;
          case Operation::disconnect:
            message = self->_d.l10n.debridDisconnectFailed(name, why);
            break;
        }
        showKestrinNotice(self, message, KestrinNoticeType::error);
      });
}

}  // namespace kestrin
