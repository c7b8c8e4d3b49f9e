/*
 * Builds the debrid settings panel: two switches and a list of services, each with a monogram and
 * a status line. A switch only hands its new value to the settings controller; sync, run by the
 * settings listener, sets the switches and decides what is visible. Texts take a separate path
 * through retranslate, so a language change does not need the widgets rebuilt. The controller is
 * held by reference and must outlive the panel.
 */
#include "settings/presentation/debrid_panel.h"

#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "settings/presentation/settings_controls.h"
#include "settings/settings_controller.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrin {

namespace {

struct Service {
  // Becomes part of the row's object name, as in "debrid-service-torbox", so changing it also
  // changes the name by which the row is found.
  const char* id;
  const char* name;
  Argb color;
};
// The table order is the order of the rows on screen. Each name must be non-empty, since its first
// letter is taken for the monogram.
constexpr Service kServices[]{
    {"real_debrid", "Real-Debrid", 0xFFDC2626},
    {"all_debrid", "AllDebrid", 0xFF2563EB},
    {"premiumize", "Premiumize", 0xFFF59E0B},
    {"torbox", "TorBox", 0xFF4F46E5},
};

// The service's first letter on a square tinted with its colour.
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

// A muted dot before the status line.
class Dot : public QWidget {
 public:
  Dot() { setFixedSize(7, 7); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The colour is read from the theme at each paint rather than stored, so a repaint is enough
    // to pick up a changed theme.
    painter.setBrush(toQColor(PixelTheme::of().mutedText));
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

}  // namespace

DebridPanelStandIn::DebridPanelStandIn(SettingsController& settings, const AppL10n& l10n, QWidget* parent)
    : DebridPanel(parent), _settings(settings) {
  setObjectName(QStringLiteral("debrid-panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  _master = new SettingsSwitchRow(QStringLiteral("debrid-master-toggle"), KitIcon::web);
  _master->setOnChanged([this](bool on) { _settings.setDebridEnabled(on); });
  _viaDebrid = new SettingsSwitchRow(QStringLiteral("torrent-via-debrid-toggle"), KitIcon::torrent);
  _viaDebrid->setOnChanged([this](bool on) { _settings.setTorrentViaDebrid(on); });
  column->addWidget(_master);
  column->addWidget(_viaDebrid);

  _services = new QWidget;
  _services->setObjectName(QStringLiteral("debrid-services"));
  auto* rows = new QVBoxLayout(_services);
  rows->setContentsMargins(0, 4, 0, 0);
  rows->setSpacing(8);
  bool first = true;
  for (const auto& service : kServices) {
    // A rule goes before each row but the first, so four services get three rules and none at the
    // edges.
    if (!first) rows->addWidget(new Rule);
    first = false;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("debrid-service-") + QLatin1String(service.id));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(12);
    const QString name = QString::fromUtf8(service.name);
    line->addWidget(new Monogram(name.front(), service.color));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(new SettingsLabel(name, 13.5, 700));
    auto* status = new QHBoxLayout;
    status->setSpacing(6);
    status->addWidget(new Dot, 0, Qt::AlignVCenter);
    auto* statusText = new SettingsLabel({}, 12, 500, SettingsLabel::Ink::muted);
    statusText->setObjectName(row->objectName() + QStringLiteral("-status"));
    // Kept so that retranslate can reach the label, which is created without text.
    _statusLabels.push_back(statusText);
    status->addWidget(statusText, 1);
    texts->addLayout(status);
    // The labels and the dot were created without a parent; joining the row's layout makes them
    // children of the row, which then owns them.
    line->addLayout(texts, 1);
    rows->addWidget(row);
  }
  column->addWidget(_services);
  // Has to follow the loop, because it fills only the status labels already collected.
  retranslate(l10n);
  settings.listenWhileAlive(this, [this](const AppSettings&) { sync(); });
  // Shows the current settings at once, without waiting for a first change to call the listener.
  sync();
}

void DebridPanelStandIn::retranslate(const AppL10n& l10n) {
  _master->setTexts(l10n.debridEnableTitle(), l10n.debridEnableSubtitle());
  _viaDebrid->setTexts(l10n.torrentViaDebridTitle(), l10n.torrentViaDebridSubtitle());
  // The cast is unchecked, so only labels may be put in this list. Every service gets the same
  // "not connected" text.
  for (QWidget* w : _statusLabels) static_cast<QLabel*>(w)->setText(l10n.debridNotConnected());
}

void DebridPanelStandIn::sync() {
  const AppSettings& s = _settings.state();
  _master->setValue(s.debridEnabled());
  _viaDebrid->setValue(s.torrentViaDebrid());
  // Hiding the switch leaves its setting alone: if torrents via debrid was on when debrid was
  // turned off, it shows as on when debrid returns.
  _viaDebrid->setVisible(s.debridEnabled());
  _services->setVisible(s.debridEnabled());
}

}  // namespace kestrin
