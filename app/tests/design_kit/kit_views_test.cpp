/*
 * Exercises the kit's widgets in a running application by reading their geometry and state and by
 * sampling pixels from grabbed images. Time comes from a ManualClock, so notices and the sweeping
 * bar move just when a test advances it. The applied theme is shared by the whole process: tests
 * that switch to dark go back to light before they end, and tests that sample colours apply the
 * theme they need first. The last test builds a gallery page in both themes and saves the two
 * shots as one picture for people to look at.
 */
#include "kit/notice_center.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "kit/views/ks_widgets.h"
#include "kit/views/notice_overlay.h"
#include "kit/views/pixel_widgets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

using namespace kestrin;
using namespace std::chrono_literals;

namespace {

// Needs a QApplication created before the tests run; the cast gives null for a plain
// QCoreApplication.
QApplication& app() { return *qobject_cast<QApplication*>(QCoreApplication::instance()); }

// Distance between two colours, channel by channel.
int colourDistance(QColor a, QColor b) {
  // Ranges from 0 to 765 and leaves alpha out. A limit of 6 therefore allows, for example, 2 steps
  // of difference in each channel.
  return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}

QColor pixelAt(QWidget& widget, QPoint p) {
  // grab() renders the widget with its children, so other windows on the screen cannot disturb the
  // sample. The point counts image pixels, which match widget coordinates at a device pixel ratio
  // of 1.
  return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32).pixelColor(p);
}

// A window with its own notice centre and overlay.
struct NoticeWindow {
  explicit NoticeWindow(QSize size = QSize(800, 600), bool showNow = true) {
    window->resize(size);
    if (showNow) window->show();
  }
  // The member order matters. The centre needs the clock, and the overlay needs the window and the
  // centre. Destruction runs backwards, so the window goes while the centre and the clock still
  // exist.
  ManualClock clock;
  NoticeCenter center{clock};
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  // Owned by the window as its child; this raw pointer dangles once the window is deleted.
  NoticeOverlay* overlay = new NoticeOverlay(window.get(), center);
};

}  // namespace

// Runs before any test applies a theme: without one the light palettes are in force.
TEST(KitTheme, IsLightUntilAThemeIsApplied) {
  // Holds as long as this stays the first test to touch the theme, because an applied theme
  // remains in force for the tests that follow.
  EXPECT_FALSE(PixelTheme::dark());
  EXPECT_EQ(PixelTheme::of(), kPixelLightPalette);
  EXPECT_EQ(KsTheme::of(), kKsLightPalette);
}

TEST(KitTheme, SwitchesTheWholeAppAndAnnouncesOnlyRealChanges) {
  QSignalSpy changes(&ThemeNotifier::instance(), &ThemeNotifier::darkChanged);
  // The result is ignored since it depends on what ran earlier. After this call the theme is
  // surely light, so the next one must report no change.
  applyTheme(app(), false);
  EXPECT_FALSE(applyTheme(app(), false));
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), toQColor(kPixelLightPalette.background));
  EXPECT_TRUE(app().styleSheet().contains("#4f46e5"));

  // Counted from here because the very first call above may already have emitted a change.
  const int before = changes.count();
  ASSERT_TRUE(applyTheme(app(), true));
  EXPECT_FALSE(applyTheme(app(), true));
  ASSERT_EQ(changes.count(), before + 1);
  EXPECT_EQ(changes.last().at(0).toBool(), true);
  EXPECT_EQ(PixelTheme::of(), kPixelDarkPalette);
  EXPECT_EQ(KsTheme::of(), kKsDarkPalette);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), toQColor(kPixelDarkPalette.background));
  EXPECT_EQ(QApplication::palette().color(QPalette::Base), toQColor(kPixelDarkPalette.surface));
  EXPECT_TRUE(app().styleSheet().contains(toQColor(kPixelDarkPalette.surface).name()));
  applyTheme(app(), false);
}

TEST(KitTheme, ThemesCarryTheirFontsAndAccents) {
  const auto desktop = kestrinThemeFor(Brightness::light);
  EXPECT_EQ(desktop.font.families().value(0), "Inter");
  EXPECT_EQ(desktop.palette.color(QPalette::Highlight), QColor(0xFF4F46E5));
  // Outlined buttons: indigo at 40 % in the light theme, 80 % in the dark one.
  EXPECT_TRUE(desktop.styleSheet.contains("rgba(79, 70, 229, 102)"));
  // 79, 70, 229 is 4F46E5 in decimal, and the last number is the alpha out of 255: 0.4 × 255 = 102
  // and 0.8 × 255 = 204.
  EXPECT_TRUE(kestrinThemeFor(Brightness::dark).styleSheet.contains("rgba(79, 70, 229, 204)"));

  // The second argument selects the other look, with Manrope as its font and the Ks palette in
  // place of the pixel one.
  const auto mobile = kestrinThemeFor(Brightness::dark, true);
  EXPECT_EQ(mobile.font.families().value(0), "Manrope");
  EXPECT_EQ(mobile.palette.color(QPalette::Window), toQColor(kKsDarkPalette.background));
  EXPECT_TRUE(mobile.styleSheet.contains("#ea580c"));
}

TEST(KitFonts, TheKitsFamiliesAreAvailable) {
  ensureKitFonts();
  for (const char* family : {"Inter", "JetBrains Mono", "Manrope", kKitIconFontFamily}) {
    EXPECT_TRUE(QFontDatabase::hasFamily(QString::fromLatin1(family))) << family;
  }
  EXPECT_EQ(monoLabelFont(10).weight(), QFont::Bold);
  EXPECT_EQ(ksMonoFont(10).weight(), QFont::Medium);
}

TEST(NoticeOverlayView, ShowsTheNoticeAtTheBottomCentreOfTheContextsWindow) {
  applyTheme(app(), false);
  NoticeWindow w;
  // Two levels below the window and without any link to the overlay, so the notice must find its
  // way through the window that contains the widget.
  auto* deep = new QWidget(new QWidget(w.window.get()));
  showKestrinNotice(deep, "Link copied", KestrinNoticeType::success);

  ASSERT_TRUE(w.overlay->isVisible());
  const QRect card = w.overlay->geometry();
  EXPECT_EQ(card.width(), NoticeOverlay::kMaxCardWidth);
  // Follows from a card 440 wide: 360 pixels are left over, 180 on each side.
  EXPECT_EQ(card.left(), (800 - 440) / 2);
  // QRect::bottom() is the last row inside the rectangle, one less than top plus height, hence the
  // + 1.
  EXPECT_EQ(card.bottom() + 1, 600 - NoticeOverlay::kBottomMargin);
  EXPECT_EQ(w.overlay->messageLines(), QStringList{"Link copied"});

  // The icon tile on the left is a wash of the success green.
  const QColor tile = pixelAt(*w.window, card.topLeft() + QPoint(16, card.height() / 2 - 16));
  // Compares channels instead of an exact colour, so the strength of the wash may change as long
  // as green clearly leads red.
  EXPECT_GT(tile.green(), tile.red() + 10);

  // A narrow window keeps 16 on each side.
  w.window->resize(300, 400);
  // No new notice is posted after the resize: the overlay has to follow its window by itself. The
  // width becomes 300 - 32 = 268.
  EXPECT_EQ(w.overlay->geometry().left(), NoticeOverlay::kSideMargin);
  EXPECT_EQ(w.overlay->geometry().width(), 300 - 2 * NoticeOverlay::kSideMargin);
  EXPECT_EQ(w.overlay->geometry().bottom() + 1, 400 - NoticeOverlay::kBottomMargin);
}

TEST(NoticeOverlayView, GoesAfterThreeSecondsAndIsReplacedByTheNextNotice) {
  NoticeWindow w;
  showKestrinNotice(w.window.get(), "first");
  w.clock.advance(2000ms);
  showKestrinNotice(w.window.get(), "second", KestrinNoticeType::error);
  EXPECT_EQ(w.overlay->notice()->message, "second");
  // The first notice would have ended 1000 ms into this step. The card must outlast that, because
  // the second notice counts its three seconds from its own start.
  w.clock.advance(2999ms);
  EXPECT_TRUE(w.overlay->isVisible());
  w.clock.advance(1ms);
  EXPECT_FALSE(w.overlay->isVisible());
}

TEST(NoticeOverlayView, AWindowWithoutOverlayDropsTheNotice) {
  NoticeWindow w;
  QWidget other;
  other.show();
  showKestrinNotice(&other, "nowhere to go");
  showKestrinNotice(nullptr, "nowhere at all");
  // The notice for the other window must not stray into this window's centre, and a null context
  // is accepted and dropped in the same way.
  EXPECT_FALSE(w.center.state());
  EXPECT_EQ(w.clock.pendingTimers(), 0u);

  // Deleting the overlay takes its host registration with it, so the centre refuses the next
  // notice. Qt also removes the deleted child from its parent, so the window will not delete it
  // again.
  delete w.overlay;
  EXPECT_FALSE(w.center.show("host gone"));
}

TEST(NoticeOverlayView, ShowsAtMostThreeLinesAsPlainText) {
  NoticeWindow w;
  const QString longText =
      QString("The download could not start because the server answered slowly. ").repeated(6);
  showKestrinNotice(w.window.get(), longText, KestrinNoticeType::warning);
  const auto lines = w.overlay->messageLines();
  ASSERT_EQ(lines.size(), 3);
  // U+2026 is the ellipsis: text beyond the third line is cut and marked there. The first line is
  // still an unchanged prefix of the message.
  EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
  EXPECT_TRUE(longText.startsWith(lines.first()));

  const QString markup = "<b>movie</b> & <i>x</i>.mkv";
  showKestrinNotice(w.window.get(), markup);
  // Tags and the ampersand must come out literally, since a message may hold a file name that
  // looks like markup.
  EXPECT_EQ(w.overlay->messageLines(), QStringList{markup});

  showKestrinNotice(w.window.get(), "one\ntwo");
  // Line breaks in the message are kept. The extra parentheses stop the macro from splitting its
  // arguments at the comma inside the braces.
  EXPECT_EQ(w.overlay->messageLines(), (QStringList{"one", "two"}));
}

TEST(NoticeOverlayView, ADownwardSwipeDismissesIt) {
  NoticeWindow w;
  showKestrinNotice(w.window.get(), "swipe me");
  ASSERT_TRUE(w.overlay->isVisible());
  const QPointF start(60, 20);
  QMouseEvent press(QEvent::MouseButtonPress, start, w.overlay->mapToGlobal(start), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers at once, without an event loop, so the press is handled before the move is
  // built.
  QApplication::sendEvent(w.overlay, &press);
  const QPointF end(60, 20 + 30);
  // A move has no button that caused it, hence NoButton, while the next argument reports the left
  // button as still held. That is what makes this a drag and not a hover.
  QMouseEvent move(QEvent::MouseMove, end, w.overlay->mapToGlobal(end), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(w.overlay, &move);
  // The notice goes during the move, 30 pixels down; no release is sent.
  EXPECT_FALSE(w.center.state());
  EXPECT_FALSE(w.overlay->isVisible());
}

TEST(PixelIconButtonView, WithoutAnActionItIsDisabledAndIgnoresClicks) {
  applyTheme(app(), false);
  QWidget host;
  int presses = 0;
  // A null action is what disables the button; there is no separate flag for it.
  auto* dead = new PixelIconButton(KitIcon::pause, "Pause", nullptr, kIconButtonDefaultColor,
                                   kIconButtonDefaultBackground, 36, &host);
  auto* live = new PixelIconButton(
      KitIcon::resume, "Resume", [&] { ++presses; }, kIconButtonDefaultColor, kIconButtonDefaultBackground,
      40, &host);
  live->move(50, 0);
  host.show();
  EXPECT_EQ(dead->size(), QSize(36, 36));
  EXPECT_EQ(live->size(), QSize(40, 40));
  EXPECT_EQ(dead->toolTip(), "Pause");
  EXPECT_EQ(dead->accessibleName(), "Pause");
  EXPECT_FALSE(dead->isEnabled());
  QTest::mouseClick(dead, Qt::LeftButton);
  QTest::mouseClick(live, Qt::LeftButton);
  // Both buttons were clicked, and just the live one counted.
  EXPECT_EQ(presses, 1);
  EXPECT_FALSE(dead->colors().shadow);
  // The shadow is a graphics effect, and a disabled button has none.
  EXPECT_EQ(dead->graphicsEffect(), nullptr);
  EXPECT_NE(live->graphicsEffect(), nullptr);

  // Giving it an action later brings it to life.
  dead->setOnPressed([&] { presses += 10; });
  QTest::mouseClick(dead, Qt::LeftButton);
  // 1 from the live button plus 10 from the new action, so the button was enabled again and ran it
  // once.
  EXPECT_EQ(presses, 11);
}

TEST(PixelIconButtonView, LightDefaultsTakeTheDarkPalettesSurfaceAndText) {
  applyTheme(app(), true);
  QWidget host;
  auto* button = new PixelIconButton(
      KitIcon::settings, "Settings", [] {}, kIconButtonDefaultColor, kIconButtonDefaultBackground, 40, &host);
  auto* accent = new PixelIconButton(
      KitIcon::add, "Add", [] {}, 0xFFFFFFFF, 0xFF4F46E5, 40, &host);
  accent->move(60, 0);
  host.resize(120, 60);
  host.show();
  EXPECT_EQ(button->colors().fill, kPixelDarkPalette.surface);
  EXPECT_EQ(button->colors().foreground, kPixelDarkPalette.text);
  // The point is halfway across the 40-pixel button and near its top, so that the sample meets the
  // fill and not the glyph.
  EXPECT_LE(colourDistance(pixelAt(*button, QPoint(20, 4)), toQColor(kPixelDarkPalette.surface)), 6);
  EXPECT_LE(colourDistance(pixelAt(*accent, QPoint(20, 4)), QColor(0xFF4F46E5)), 6);
  applyTheme(app(), false);
}

TEST(KsProgressBarView, ClampsItsValueToTheTrack) {
  applyTheme(app(), false);
  QWidget host;
  auto* layout = new QVBoxLayout(&host);
  auto* over = new KsProgressBar(1.7);
  auto* under = new KsProgressBar(-0.3);
  auto* half = new KsProgressBar(0.5);
  layout->addWidget(over);
  layout->addWidget(under);
  layout->addWidget(half);
  host.resize(220, 60);
  host.show();
  EXPECT_EQ(over->height(), KsProgressBar::kHeight);
  // 1.7 fills the whole track and -0.3 none of it. The half bar below divides by 2.0 because an
  // odd width would lose half a pixel in integer division.
  EXPECT_DOUBLE_EQ(over->fillRect().width(), over->width());
  EXPECT_DOUBLE_EQ(under->fillRect().width(), 0);
  EXPECT_DOUBLE_EQ(half->fillRect().width(), half->width() / 2.0);

  const QColor orange(0xFFEA580C);
  // Sampled 4 pixels before the right end, where a bar that failed to fill would still show the
  // track.
  EXPECT_LE(colourDistance(pixelAt(*over, QPoint(over->width() - 4, 3)), orange), 24);
  EXPECT_LE(colourDistance(pixelAt(*under, QPoint(under->width() / 2, 3)), toQColor(kKsLightPalette.border)),
            6);
  EXPECT_FALSE(over->animating());
}

TEST(KsProgressBarView, SweepsOnlyWhileVisibleAndWithoutAValue) {
  // Declared before the host so that it outlives the bar, which keeps using it through the pointer
  // passed in.
  ManualClock clock;
  QWidget host;
  auto* bar = new KsProgressBar(std::nullopt, &clock, &host);
  bar->setGeometry(0, 0, 200, KsProgressBar::kHeight);
  // Having no value is not enough: the bar waits until it is visible before it starts a timer.
  EXPECT_FALSE(bar->animating());
  host.show();
  ASSERT_TRUE(bar->animating());
  clock.advance(750ms);  // half a cycle
  // At half a cycle the segment starts at 30 % and covers 40 % of the track, so 60 and 80 out of
  // 200. The sweep covers 280 pixels in 1500 ms, so 3 pixels of tolerance equal about 16 ms.
  EXPECT_NEAR(bar->fillRect().left(), 60, 3);
  EXPECT_NEAR(bar->fillRect().width(), 80, 3);

  host.hide();
  EXPECT_FALSE(bar->animating());
  // A hidden bar must leave no timer behind, otherwise it would keep waking the application for
  // nothing.
  EXPECT_EQ(clock.pendingTimers(), 0u);
  host.show();
  // The bar is visible and sweeping again here, so this checks that a value alone ends the sweep.
  bar->setValue(0.3);
  EXPECT_FALSE(bar->animating());
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(PixelConstrainedContentView, HoldsItsChildAtTheTopCentre) {
  auto* label = new QLabel("centred");
  PixelConstrainedContent content(label, 560);
  content.resize(1200, 400);
  content.show();
  // (1200 - 560) / 2 = 320, measured inside the parent.
  EXPECT_EQ(label->geometry().left(), 320);
  EXPECT_EQ(label->geometry().top(), 0);
  EXPECT_EQ(label->geometry().width(), 560);
  // A label does not ask to expand, so it keeps its preferred height instead of stretching to 400.
  // The expanding filler below does take the full height, and the full width too because 700 is
  // less than its limit of 920.
  EXPECT_EQ(label->geometry().height(), label->sizeHint().height());

  auto* filler = new QWidget;
  filler->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  PixelConstrainedContent tall(filler, 920);
  tall.resize(700, 500);
  tall.show();
  EXPECT_EQ(filler->geometry(), QRect(0, 0, 700, 500));
}

TEST(PixelFileIconView, PaintsTheExtensionBandInTheBadgeColour) {
  applyTheme(app(), false);
  PixelFileIcon icon("holiday.mkv", 50, 0xFFB45309);
  icon.show();
  EXPECT_EQ(icon.size(), QSize(50, 60));
  EXPECT_EQ(icon.extensionText(), "MKV");
  // Uses the same geometry function as the logic tests to find the band, then samples 2 pixels
  // inside its corner to stay off the edge.
  const QRectF band = pixelFileIconBand(50);
  EXPECT_LE(colourDistance(pixelAt(icon, QPoint(qRound(band.left()) + 2, qRound(band.top()) + 2)),
                           QColor(0xFFB45309)),
            12);
  // Above the band, inside the page: the surface.
  EXPECT_LE(colourDistance(pixelAt(icon, QPoint(10, 12)), toQColor(kPixelLightPalette.surface)), 6);
}

TEST(KsFileBadgeView, FillsWithTheFamilyWash) {
  applyTheme(app(), true);
  KsFileBadge badge("setup.exe", 48);
  badge.show();
  EXPECT_EQ(badge.extensionText(), "EXE");
  // 0xFFA5B4FC at 20 % over the dark background.
  const QColor base = toQColor(kPixelDarkPalette.background);
  const QColor wash(qRound(base.red() * 0.8 + 0xA5 * 0.2), qRound(base.green() * 0.8 + 0xB4 * 0.2),
                    qRound(base.blue() * 0.8 + 0xFC * 0.2));
  // With the background 090D16 the red channel is 9 × 0.8 + 165 × 0.2 = 40.2, so the expected wash
  // is (40, 46, 68). The badge has no parent, so the theme's window colour lies behind it.
  EXPECT_LE(colourDistance(pixelAt(badge, QPoint(24, 6)), wash), 6);
  applyTheme(app(), false);
}

namespace {

// A strip of named colour swatches.
class SwatchStrip : public QWidget {
 public:
  // The swatch colours are fixed here, whereas border and label colours are read from the current
  // theme at each paint. The two agree if the matching theme has been applied.
  SwatchStrip(QString title, std::vector<std::pair<QString, Argb>> colours)
      : _title(std::move(title)), _colours(std::move(colours)) {
    // The labels end at 56 + 14 = 70, which leaves a little room below them.
    setMinimumHeight(76);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& palette = PixelTheme::of();
    p.setFont(monoLabelFont(10));
    p.setPen(toQColor(palette.mutedText));
    p.drawText(QRectF(0, 0, width(), 14), Qt::AlignLeft | Qt::AlignVCenter, _title);
    // Cells are at most 60 wide and shrink when the strip is narrow. The cast makes this a
    // floating-point division, so narrow cells fill the width without a gap from rounding.
    const qreal cell = qMin<qreal>(60, width() / static_cast<qreal>(_colours.size()));
    for (std::size_t i = 0; i < _colours.size(); ++i) {
      const QRectF swatch(i * cell + 2, 18, cell - 4, 36);
      // Set again for each swatch because the label drawn at the end of the loop changes the pen.
      p.setPen(QPen(toQColor(palette.border), 1));
      p.setBrush(toQColor(_colours[i].second));
      p.drawRoundedRect(swatch, 6, 6);
      p.setPen(toQColor(palette.mutedText));
      p.setFont(kitBaseFont(8, 500));
      // Starts at the cell's left edge, 2 pixels before the swatch, so the label can use the full
      // cell; longer names are shortened to fit.
      p.drawText(QRectF(swatch.left() - 2, 56, cell, 14), Qt::AlignHCenter | Qt::AlignTop,
                 QFontMetricsF(p.font()).elidedText(_colours[i].first, Qt::ElideRight, cell));
    }
  }

 private:
  QString _title;
  std::vector<std::pair<QString, Argb>> _colours;
};

// Builds one page for the given theme, which the caller must already have applied. The overlays on
// the page refer to centres stored in notices, and the sweeping bar refers to clock, so the page
// has to be destroyed before either of them.
std::unique_ptr<QWidget> buildGallery(bool dark, ManualClock& clock,
                                      std::vector<std::unique_ptr<NoticeWindow>>& notices) {
  const auto& px = pixelPaletteFor(dark);
  const auto& ks = ksPaletteFor(dark);
  auto page = std::make_unique<QWidget>();
  page->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(page.get());
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);

  auto* title = new QLabel(dark ? "Kestrin design kit · dark" : "Kestrin design kit · light");
  title->setProperty("kitRole", "appBarTitle");
  column->addWidget(title);

  column->addWidget(new SwatchStrip("PIXEL PALETTE", {{"background", px.background},
                                                      {"surface", px.surface},
                                                      {"text", px.text},
                                                      {"mutedText", px.mutedText},
                                                      {"border", px.border},
                                                      {"shadow", px.shadow},
                                                      {"accentTint", px.accentTint},
                                                      {"primary", kBrandPrimary},
                                                      {"secondary", kBrandSecondary},
                                                      {"error", kBrandError},
                                                      {"warning", kBrandWarning},
                                                      {"info", kBrandInfo}}));
  column->addWidget(new SwatchStrip("KS PALETTE", {{"background", ks.background},
                                                   {"surface", ks.surface},
                                                   {"raised", ks.raisedSurface},
                                                   {"text", ks.text},
                                                   {"secondary", ks.secondaryText},
                                                   {"muted", ks.mutedText},
                                                   {"faint", ks.faintText},
                                                   {"border", ks.border},
                                                   {"strong", ks.strongBorder},
                                                   {"subtle", ks.subtleFill},
                                                   {"input", ks.inputFill},
                                                   {"accent", ks.accent},
                                                   {"accentSoft", ks.accentSoft},
                                                   {"success", ks.success},
                                                   {"successSoft", ks.successSoft}}));

  // One notice of each type, each in a small window of its own.
  const std::pair<KestrinNoticeType, QString> kinds[] = {
      {KestrinNoticeType::info, "Checking the link…"},
      {KestrinNoticeType::success, "ubuntu-24.04-desktop-amd64.iso downloaded"},
      {KestrinNoticeType::warning, "Only 1.2 GB left on the download disk"},
      {KestrinNoticeType::error,
       "The server refused the request (HTTP 403). Check the link, sign in again or try a different mirror "
       "before adding it once more; the file was not changed and nothing else was touched at all."},
  };
  auto* noticeGrid = new QHBoxLayout;
  for (const auto& [type, text] : kinds) {
    // Left hidden, because the window becomes a child of the page and would otherwise flash up as
    // a window of its own. A heap object keeps its address when the pointer moves into the vector,
    // which the references between its members depend on.
    auto notice = std::make_unique<NoticeWindow>(QSize(330, 150), false);
    // As a child the window would otherwise let the page show through instead of painting its own
    // background.
    notice->window->setAutoFillBackground(true);
    notice->window->setFixedSize(330, 150);
    // Timed by the NoticeWindow's own clock, which is not advanced here, so the notice cannot
    // expire before the picture is taken.
    notice->center.show(text, type);
    // The gallery owns the window from here on; it goes before the notice centres do.
    noticeGrid->addWidget(notice->window.release());
    notices.push_back(std::move(notice));
  }
  column->addLayout(noticeGrid);

  auto* row = new QHBoxLayout;
  row->setSpacing(16);
  auto* panelBody = new QWidget;
  auto* panelColumn = new QVBoxLayout(panelBody);
  panelColumn->setContentsMargins(0, 0, 0, 0);
  auto* panelTitle = new QLabel("PixelPanel");
  panelTitle->setFont(monoLabelFont(12));
  panelColumn->addWidget(panelTitle);
  auto* field = new QLineEdit;
  field->setPlaceholderText("Paste a link");
  panelColumn->addWidget(field);
  auto* buttons = new QHBoxLayout;
  auto* filled = new QPushButton("Add link");
  auto* text = new QPushButton("Cancel");
  // Style sheet selectors on a property are evaluated when the widget is polished, so it is set
  // before the page is shown.
  text->setProperty("kitVariant", "text");
  auto* outlined = new QPushButton("Details");
  outlined->setProperty("kitVariant", "outlined");
  buttons->addWidget(filled);
  buttons->addWidget(outlined);
  buttons->addWidget(text);
  panelColumn->addLayout(buttons);
  auto* icons = new QHBoxLayout;
  icons->addWidget(new PixelIconButton(KitIcon::pause, "Pause", [] {}));
  icons->addWidget(new PixelIconButton(
      KitIcon::resume, "Resume", [] {}, 0xFF10B981));
  icons->addWidget(new PixelIconButton(
      KitIcon::add, "Add", [] {}, 0xFFFFFFFF, kBrandPrimary, 40));
  // No action, so this one appears in its disabled look beside the live ones.
  icons->addWidget(new PixelIconButton(KitIcon::remove, "Delete", nullptr));
  icons->addWidget(new PixelIconButton(
      KitIcon::settings, "Settings", [] {}, kIconButtonDefaultColor, kIconButtonDefaultBackground, 40));
  icons->addStretch();
  panelColumn->addLayout(icons);
  auto* files = new QHBoxLayout;
  files->addWidget(new PixelFileIcon("holiday.mkv", 40, 0xFFB45309));
  files->addWidget(new PixelFileIcon("sources.tar.gz", 40, 0xFF15803D));
  files->addWidget(new PixelFileIcon("report.pdf", 40, 0xFFB91C1C));
  files->addWidget(new PixelFileIcon("README", 40, 0xFF64748B));
  files->addStretch();
  panelColumn->addLayout(files);
  // Panel and card both get a stretch of 1 and so share the spare width of the row equally.
  row->addWidget(new PixelPanel(panelBody, QMargins(16, 16, 16, 16), QMargins(8, 4, 8, 20)), 1);

  auto* cardBody = new QWidget;
  auto* cardColumn = new QVBoxLayout(cardBody);
  cardColumn->setContentsMargins(0, 0, 0, 0);
  auto* cardTitle = new QLabel("KsCard");
  cardTitle->setFont(ksMonoFont(12, 700));
  cardColumn->addWidget(cardTitle);
  auto* badges = new QHBoxLayout;
  for (const char* name : {"a.zip", "b.mp4", "c.docx", "d.dmg", "e.flac", "f"}) {
    badges->addWidget(new KsFileBadge(name, 44));
  }
  badges->addStretch();
  cardColumn->addLayout(badges);
  // Three states in a column: an ordinary value, one above 1 that fills the track, and none at
  // all, which sweeps with the caller's clock.
  cardColumn->addWidget(new KsProgressBar(0.62));
  cardColumn->addWidget(new KsProgressBar(1.4));
  cardColumn->addWidget(new KsProgressBar(std::nullopt, &clock));
  cardColumn->addStretch();
  row->addWidget(new KsCard(cardBody), 1);
  column->addLayout(row);
  return page;
}

}  // namespace

// Shadows are copied from images drawn once; the copy must land where the layers would have,
// to the fraction of a pixel, on every placement a panel gets.
TEST(SoftShadow, AKeptShadowMatchesItsLayersDrawnInPlace) {
  struct Placement {
    QPointF translation;
    QRectF shape;
  };
  // The first two differ by whole pixels, the third moves by quarters, and the last has a
  // fractional size and a negative offset, landing at (21.3, 12.6).
  const std::vector<Placement> placements{
      {{0, 0}, QRectF(20.5, 12.5, 180, 90)},
      {{3, 7}, QRectF(20.5, 12.5, 180, 90)},
      {{0.25, 0.75}, QRectF(20, 12, 180, 90)},
      {{-10, -6}, QRectF(31.3, 18.6, 120.4, 60.2)},
  };
  for (const Placement& placement : placements) {
    SCOPED_TRACE(testing::Message() << placement.translation.x() << "," << placement.translation.y());
    // Twice: the first paint draws and keeps the shadow, the second copies the kept one.
    for (int round = 0; round < 2; ++round) {
      QImage kept(260, 170, QImage::Format_ARGB32_Premultiplied);
      QImage direct(kept.size(), kept.format());
      // Both start opaque white, so any difference between the two comes from the shadows.
      kept.fill(Qt::white);
      direct.fill(Qt::white);
      for (auto [image, cached] : {std::pair{&kept, true}, std::pair{&direct, false}}) {
        // Lives for one pass of the loop, so painting has ended before the pixels are read below.
        QPainter painter(image);
        painter.translate(placement.translation);
        if (cached) {
          paintSoftShadow(painter, placement.shape, 8, 0x33000000, QPointF(0, 8), 22);
        } else {
          paintSoftShadowLayers(painter, placement.shape, 8, 0x33000000, QPointF(0, 8), 22);
        }
      }
      int worst = 0;
      for (int y = 0; y < kept.height(); ++y) {
        for (int x = 0; x < kept.width(); ++x)
          worst = std::max(worst, colourDistance(kept.pixelColor(x, y), direct.pixelColor(x, y)));
      }
      // The worst single pixel counts, not an average, so a thin misplaced edge cannot hide among
      // matching pixels.
      EXPECT_LE(worst, 3) << "round " << round;
      // The shadow is there at all: under the shape's bottom edge it darkens the white.
      const QPoint under = (placement.translation + placement.shape.bottomLeft() + QPointF(40, 4)).toPoint();
      // Two blank images would pass the comparison above. For the first placement the point is
      // (20.5 + 40, 102.5 + 4), rounded to (61, 107).
      EXPECT_LT(kept.pixelColor(under).red(), 250);
    }
  }
}

TEST(KitGallery, RendersBothThemesIntoOnePicture) {
  ManualClock clock;
  std::vector<QImage> shots;
  for (const bool dark : {false, true}) {
    // Comes before the page is built and painted, since the swatch strips take their border and
    // label colours from the applied theme.
    applyTheme(app(), dark);
    // Declared before the gallery, so the centres are still there when the page and its overlays
    // go.
    std::vector<std::unique_ptr<NoticeWindow>> notices;
    auto gallery = buildGallery(dark, clock, notices);
    gallery->resize(1400, 640);
    gallery->show();
    // Comes after show(), because the bar runs its timer only while visible. With a cycle of 1500
    // ms, 700 ms is just short of the middle.
    clock.advance(700ms);  // the sweeping bar half-way
    QApplication::processEvents();
    shots.push_back(gallery->grab().toImage());
    // The page background follows the palette.
    EXPECT_LE(colourDistance(shots.back().pixelColor(4, 4), toQColor(pixelPaletteFor(dark).background)), 6);
    // Frees the page, with the notice windows it owns, before this round's notices and before the
    // next theme is applied.
    gallery.reset();
  }
  applyTheme(app(), false);

  QImage sheet(shots[0].width(), shots[0].height() + shots[1].height(), QImage::Format_ARGB32);
  sheet.fill(Qt::black);
  QPainter painter(&sheet);
  painter.drawImage(0, 0, shots[0]);
  painter.drawImage(0, shots[0].height(), shots[1]);
  // The painter has to finish before the image it draws on is saved.
  painter.end();
  // Falls back to the temporary directory when the variable is not set. The directory must exist,
  // as save() does not create it.
  const QString dir = qEnvironmentVariable("KESTRIN_BUILD_DIR", QDir::tempPath());
  const QString path = QDir(dir).filePath("design_kit_gallery.png");
  ASSERT_TRUE(sheet.save(path)) << path.toStdString();
}
