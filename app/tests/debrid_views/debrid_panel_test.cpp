// The settings panel where debrid accounts are connected, paused and shown.
#include "debrid/presentation/debrid_panel_host.h"
#include "kit/notice_center.h"
#include "kit/views/notice_overlay.h"
#include "settings/presentation/settings_controls.h"
#include "settings/screen/settings_screen_services.h"
#include "views_fixture.h"

#include <QLineEdit>
#include <QPushButton>

#include <vector>

namespace kestrin::debrid_views_test {
namespace {

// Tests the debrid settings panel at three levels: the function that turns an account into a
// status line, the panel's widgets over settings and accounts, and the notices raised when an
// account operation fails. Widgets are found by names built from the stored id, such as
// debrid-connect-torbox. A click changes settings or starts an account operation, so settle() or
// until() has to run before the row is read again. The opener here records addresses instead of
// opening them, and the fixture shares it with the panel to read them afterwards.
class RecordingOpener final : public ExternalUrlOpener {
 public:
  void open(const QString& url) override { opened.push_back(url); }
  std::vector<QString> opened;
};

// Puts the panel into the base fixture's window and shows it. The window owns the panel through
// its layout, so the raw pointer is never deleted here, while the opener is held jointly by the
// panel and the test.
class PanelTest : public ViewsTest {
 protected:
  PanelTest() {
    opener = std::make_shared<RecordingOpener>();
    panel = new DebridPanelHost(DebridPanelHost::Deps{
        .settings = settings, .accounts = accounts, .urlOpener = opener, .l10n = l10n, .dialogHost = {}});
    layout->addWidget(panel);
    layout->addStretch(1);
    window->show();
    settle();
  }
  // The tooltip is preferred when there is one, and the label's own text is used otherwise. A
  // missing label gives an empty string, so comparisons fail without a crash.
  QString statusOf(const char* stored) const {
    auto* label = must<QLabel>(QStringLiteral("debrid-service-%1-status").arg(QLatin1String(stored)));
    return label ? label->toolTip().isEmpty() ? label->text() : label->toolTip() : QString();
  }
  // A widget that does not exist and one that is hidden both count as not shown.
  bool shown(const QString& name) const {
    auto* w = find<QWidget>(name);
    return w && w->isVisible();
  }
  // Opens the dialog through the row's own button and returns its token field. Callers check for
  // null before typing. The button is there only while the service is not connected.
  QLineEdit* openConnect(Id id) {
    must<QPushButton>(QStringLiteral("debrid-connect-") + debridProviderStoredId(id))->click();
    settle();
    return must<QLineEdit>(QStringLiteral("debrid-connect-token"));
  }

  std::shared_ptr<RecordingOpener> opener;
  DebridPanelHost* panel = nullptr;
};

TEST_F(PanelTest, TheMasterSwitchAloneShowsWhileDebridIsOff) {
  EXPECT_TRUE(shown(QStringLiteral("debrid-master-toggle")));
  EXPECT_FALSE(shown(QStringLiteral("torrent-via-debrid-toggle")));
  EXPECT_FALSE(shown(QStringLiteral("debrid-services")));

  // The click goes to the switch inside the row, not to the row itself.
  must<SettingsSwitchRow>(QStringLiteral("debrid-master-toggle"))->toggle()->click();
  settle();
  EXPECT_TRUE(settings.state().debridEnabled());
  EXPECT_TRUE(shown(QStringLiteral("torrent-via-debrid-toggle")));
  EXPECT_TRUE(shown(QStringLiteral("debrid-services")));
  // With no account yet, each of the four services offers to connect and has no pause switch.
  for (const char* stored : {"real_debrid", "all_debrid", "premiumize", "torbox"}) {
    EXPECT_EQ(statusOf(stored), QStringLiteral("Not connected")) << stored;
    EXPECT_TRUE(shown(QStringLiteral("debrid-connect-") + QLatin1String(stored)));
    EXPECT_FALSE(shown(QStringLiteral("debrid-active-") + QLatin1String(stored)));
  }
  must<QPushButton>(QStringLiteral("debrid-signup-torbox"))->click();
  EXPECT_EQ(opener->opened, (std::vector<QString>{QStringLiteral("https://torbox.app/subscription")}));
}

TEST(PanelStatus, TheStatusLineOfEachAccountState) {
  using Tone = DebridRowStatus::Tone;
  const AppL10nEn en;
  const QTimeZone berlin("Europe/Berlin");
  // In Berlin summer time is already in force on this date, two hours ahead of UTC, so 23:30 on 31
  // March is 01:30 on 1 April. The expected line therefore says 2027-04-01; a date formatted in
  // UTC would show the day before.
  const QDateTime lateUtc(QDate(2027, 3, 31), QTime(23, 30), Qt::UTC);
  const DebridAccount bare{.info = DebridAccountInfo{}};
  const DebridAccount full{.info = DebridAccountInfo{.premiumUntil = lateUtc,
                                                     .label = QStringLiteral("ann"),
                                                     .note = QStringLiteral("1200 points")}};
  const DebridAccount failed{.error = QStringLiteral("Authentication failed")};
  // Holds info and an error together. The row named "error wins" shows that old info does not hide
  // a failure.
  const DebridAccount failedButCached{.info = DebridAccountInfo{}, .error = QStringLiteral("x")};
  struct Row {
    const char* name;
    const DebridAccount* account;
    bool active;
    DebridRowStatus expected;
  };
  // An empty account reads the same as no account. For a paused one the label stays while the
  // premium date and the note are dropped: the full account becomes "Paused · ann", and one
  // without a label is just "Paused".
  const std::vector<Row> rows{
      {"absent", nullptr, true, {.text = "Not connected"}},
      {"disconnected", new DebridAccount{}, true, {.text = "Not connected"}},
      {"failed",
       &failed,
       true,
       {.dot = Tone::red, .ink = Tone::red, .text = "Could not connect — check your API token."}},
      {"error wins",
       &failedButCached,
       true,
       {.dot = Tone::red, .ink = Tone::red, .text = "Could not connect — check your API token."}},
      {"connected bare", &bare, true, {.dot = Tone::green, .text = "Connected", .connected = true}},
      {"connected full",
       &full,
       true,
       {.dot = Tone::green, .text = "ann · Premium until 2027-04-01 · 1200 points", .connected = true}},
      {"paused",
       &full,
       false,
       {.dot = Tone::amber, .ink = Tone::amber, .text = "Paused · ann", .connected = true, .dimmed = true}},
      {"paused bare",
       &bare,
       false,
       {.dot = Tone::amber, .ink = Tone::amber, .text = "Paused", .connected = true, .dimmed = true}},
  };
  for (const auto& row : rows) {
    const DebridRowStatus got = debridRowStatus(row.account, row.active, en, berlin);
    // The struct comparison below covers the text as well; checking it by itself first makes a
    // wrong wording easy to read in the output.
    EXPECT_EQ(got.text, row.expected.text) << row.name;
    EXPECT_EQ(got, row.expected) << row.name;
  }
  // Frees the account created inside the table. The index ties this to the second row, so it has
  // to follow that row if the table is reordered.
  delete rows.at(1).account;
}

TEST_F(PanelTest, ABlankTokenMakesNoCallAndAGoodOneConnects) {
  settings.setDebridEnabled(true);
  settle();
  QLineEdit* field = openConnect(Id::realDebrid);
  ASSERT_NE(field, nullptr);
  // The token is masked while it is typed.
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  EXPECT_EQ(must<QLabel>(QStringLiteral("debrid-connect-dialog-title"))->text(),
            QStringLiteral("Connect Real-Debrid"));
  // Three spaces count as no token, so confirming sends no request and the row stays as it was.
  field->setText(QStringLiteral("   "));
  must<QPushButton>(QStringLiteral("debrid-connect-confirm"))->click();
  settle();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(statusOf("real_debrid"), QStringLiteral("Not connected"));

  // The dialog is opened again, so its field is fetched anew instead of reusing the earlier
  // pointer.
  field = openConnect(Id::realDebrid);
  ASSERT_NE(field, nullptr);
  field->setText(QStringLiteral("rd-SECRET-token"));
  must<QPushButton>(QStringLiteral("debrid-connect-confirm"))->click();
  // The account counts as connected only after the service has answered, which takes turns of the
  // event loop.
  ASSERT_TRUE(until([&] { return accounts.state().isConnected(Id::realDebrid); }));
  settle();
  EXPECT_TRUE(shown(QStringLiteral("debrid-active-real_debrid")));
  EXPECT_FALSE(shown(QStringLiteral("debrid-connect-real_debrid")));
  EXPECT_NE(statusOf("real_debrid"), QStringLiteral("Not connected"));
  // The word SECRET sits inside the token, so even a shortened token that still held it would be
  // caught in the visible texts. The header check below shows that the token itself went out
  // whole.
  for (const QString& text : shownTexts())
    EXPECT_FALSE(text.contains(QStringLiteral("SECRET"))) << text.toStdString();
  EXPECT_EQ(server.requests_for("/rest/1.0/user").at(0).header("Authorization"), "Bearer rd-SECRET-token");
}

TEST_F(PanelTest, CancellingTheDialogConnectsNothing) {
  settings.setDebridEnabled(true);
  settle();
  QLineEdit* field = openConnect(Id::torBox);
  ASSERT_NE(field, nullptr);
  // The field holds a usable token, so only the cancel button can be what keeps it from being
  // sent.
  field->setText(QStringLiteral("tb-token"));
  must<QPushButton>(QStringLiteral("debrid-connect-cancel"))->click();
  settle();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PanelTest, ARefusedTokenShowsTheFailureLineAndKeepsConnect) {
  settings.setDebridEnabled(true);
  // This service reports the refusal in the body, as a status of "error", so the body has to be
  // read to notice it.
  server.set("/v4/user", kt::FakeAnswer::json(R"({"status":"error","error":{"code":"AUTH_BAD_APIKEY"}})"));
  connectNow(Id::allDebrid, QStringLiteral("bad"));
  settle();
  // The row shows a fixed line and not the service's own error code, and it still offers
  // connecting and signing up for another try.
  EXPECT_EQ(statusOf("all_debrid"), QStringLiteral("Could not connect — check your API token."));
  EXPECT_TRUE(shown(QStringLiteral("debrid-connect-all_debrid")));
  EXPECT_TRUE(shown(QStringLiteral("debrid-signup-all_debrid")));
}

TEST_F(PanelTest, PausingWritesTheStoredIdAndResumingRemovesIt) {
  settings.setDebridEnabled(true);
  connectNow(Id::allDebrid, QStringLiteral("ad-token"));
  settle();
  auto* active = must<SettingsToggle>(QStringLiteral("debrid-active-all_debrid"));
  ASSERT_NE(active, nullptr);
  EXPECT_TRUE(active->isChecked());
  active->click();
  settle();
  // The setting lists the paused services, so pausing adds an id and resuming takes it out. An
  // empty list means that every connected service is active.
  EXPECT_EQ(settings.state().debridDisabledProviders(), QStringList{"all_debrid"});
  // Pausing does not disconnect: the account keeps its label and can be resumed without entering
  // the token again.
  EXPECT_EQ(statusOf("all_debrid"), QStringLiteral("Paused · ad-user"));
  EXPECT_FALSE(active->isChecked());
  active->click();
  settle();
  EXPECT_TRUE(settings.state().debridDisabledProviders().isEmpty());
  // Only the start of the line is compared, which leaves the date itself open.
  EXPECT_TRUE(statusOf("all_debrid").startsWith(QStringLiteral("ad-user · Premium until ")));
}

TEST_F(PanelTest, ServiceTextsShowAsPlainText) {
  settings.setDebridEnabled(true);
  server.set("/v4/user",
             kt::FakeAnswer::json(R"({"status":"success","data":{"user":{"username":"<b>ann</b>"}}})"));
  connectNow(Id::allDebrid, QStringLiteral("ad-token"));
  settle();
  auto* label = must<QLabel>(QStringLiteral("debrid-service-all_debrid-status"));
  ASSERT_NE(label, nullptr);
  // A QLabel left on its default format guesses from the content and would render this name as
  // bold text. Plain text keeps the tags visible, as the next check expects.
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_TRUE(statusOf("all_debrid").startsWith(QStringLiteral("<b>ann</b>")));
}

TEST_F(PanelTest, DisconnectReturnsTheRowToNotConnected) {
  settings.setDebridEnabled(true);
  connectNow(Id::realDebrid, QStringLiteral("rd-token"));
  settle();
  auto* disconnect = must<QAbstractButton>(QStringLiteral("debrid-disconnect-real_debrid"));
  ASSERT_NE(disconnect, nullptr);
  disconnect->click();
  // Disconnecting finishes later, so the state is awaited before the row is read.
  ASSERT_TRUE(until([&] { return !accounts.state().isConnected(Id::realDebrid); }));
  settle();
  EXPECT_EQ(statusOf("real_debrid"), QStringLiteral("Not connected"));
  // Looks into the secure store itself, since a row that says "Not connected" does not prove that
  // the token was erased.
  EXPECT_FALSE(secure.peek(SecureStorageTokenVault::key(Id::realDebrid)).has_value());
}

// The user hears of every failed account operation, and a token the keyring did not take is
// never shown as a plain "Connected".
class PanelFailures : public PanelTest {
 protected:
  // The panel's Deps hold no notice centre; the overlay is the object that is given both the
  // window and the centre under test.
  PanelFailures() {
    overlay = new NoticeOverlay(window.get(), notices);
    settings.setDebridEnabled(true);
    settle();
  }
  // Empty while no notice is showing, so a comparison with an expected message fails cleanly.
  QString notice() const { return notices.state() ? notices.state()->message : QString(); }
  bool noticeIsError() const { return notices.state() && notices.state()->type == KestrinNoticeType::error; }
  // Presses a button and waits for a notice of any type. A notice still showing from before would
  // end the wait at once, so it has to be dismissed first.
  void press(const QString& name) {
    auto* button = must<QAbstractButton>(name);
    ASSERT_NE(button, nullptr);
    button->click();
    ASSERT_TRUE(until([&] { return notices.state().has_value(); }));
    settle();
  }

  NoticeCenter notices{clock};
  NoticeOverlay* overlay = nullptr;
};

TEST_F(PanelFailures, ATokenTheKeyringRefusesIsConnectedForThisSessionOnly) {
  // Set before connecting, so the service accepts the token and only the storing of it fails. The
  // account is then usable, yet an error notice appears and the row says that it lasts for this
  // session.
  secure.setFailure(QStringLiteral("No Secret Service"));
  QLineEdit* field = openConnect(Id::realDebrid);
  ASSERT_NE(field, nullptr);
  field->setText(QStringLiteral("rd-token"));
  press(QStringLiteral("debrid-connect-confirm"));
  EXPECT_TRUE(noticeIsError());
  EXPECT_EQ(notice(), QStringLiteral("Real-Debrid is connected, but its token could not be stored in the "
                                     "keyring: it will be forgotten when Kestrin quits."));
  EXPECT_EQ(statusOf("real_debrid"),
            QStringLiteral("Connected for this session only — the token was not stored in the keyring"));
  EXPECT_NE(statusOf("real_debrid"), QStringLiteral("Connected"));
}

TEST_F(PanelFailures, ConnectRefreshAndDisconnectFailuresEachShowANotice) {
  struct Case {
    const char* name;
    // Run just before the press, because each case changes the server, the accounts or the secure
    // store that all the cases share.
    std::function<void()> arrange;
    QString button;
    QString expected;
  };
  // A good token first, so that the row offers refresh and disconnect.
  const auto connectAnn = [this] {
    // Also replaces the 401 that an earlier case left at this address, without which connecting
    // again would fail.
    server.set("/rest/1.0/user", kt::FakeAnswer::json(R"({"username":"ann"})"));
    connectNow(Id::realDebrid, QStringLiteral("rd-token"));
    settle();
  };
  // The order matters. The first case needs the connect button, which a connected row does not
  // show, so it has to run before the cases that connect the account.
  const std::vector<Case> cases{
      {"refused token",
       [this] {
         server.set("/rest/1.0/user", kt::FakeAnswer::json("{}", 401));
         QLineEdit* field = openConnect(Id::realDebrid);
         ASSERT_NE(field, nullptr);
         field->setText(QStringLiteral("bad"));
       },
       QStringLiteral("debrid-connect-confirm"),
       QStringLiteral("Could not connect Real-Debrid: Authentication failed")},
      {"refresh refused",
       [this, connectAnn] {
         connectAnn();
         // The refusal is set after the account has connected, so it is the refresh that meets it.
         server.set("/rest/1.0/user", kt::FakeAnswer::json("{}", 401));
       },
       QStringLiteral("debrid-refresh-real_debrid"),
       QStringLiteral("Could not refresh Real-Debrid: Authentication failed")},
      {"disconnect without keyring",
       [this, connectAnn] {
         connectAnn();
         // The token is already stored at this point; the failure hits its removal, and the
         // store's own message ends up in the notice.
         secure.setFailure(QStringLiteral("No Secret Service"));
       },
       QStringLiteral("debrid-disconnect-real_debrid"),
       QStringLiteral("Could not disconnect Real-Debrid: No Secret Service")},
  };
  for (const auto& c : cases) {
    // Undoes the failure that an earlier case may have set, since connecting has to be able to
    // store its token.
    secure.setFailure(std::nullopt);
    // Without this press() would see the previous case's notice and return before the new one
    // arrives.
    notices.dismiss();
    c.arrange();
    press(c.button);
    EXPECT_TRUE(noticeIsError()) << c.name;
    EXPECT_EQ(notice(), c.expected) << c.name;
  }
}

TEST_F(PanelTest, SavesPicturesInBothModes) {
  settings.setDebridEnabled(true);
  settings.setTorrentViaDebrid(true);
  // Together these steps put the four rows into different states: Real-Debrid connected, AllDebrid
  // paused, Premiumize refused and TorBox never connected.
  connectNow(Id::realDebrid, QStringLiteral("rd-token"));
  connectNow(Id::allDebrid, QStringLiteral("ad-token"));
  server.set("/api/account/info", kt::FakeAnswer::json("{}", 401));
  connectNow(Id::premiumize, QStringLiteral("bad"));
  settings.setDebridProviderActive(QStringLiteral("all_debrid"), false);
  // Dark comes last, so the picture taken after the loop with debrid switched off is dark as well,
  // as its name says.
  for (bool dark : {false, true}) {
    // The theme is set on the whole application, so one window can be pictured in both modes
    // without being rebuilt.
    applyTheme(*qApp, dark);
    window->update();
    save(dark ? QStringLiteral("settings-panel-dark") : QStringLiteral("settings-panel-light"));
  }
  settings.setDebridEnabled(false);
  save(QStringLiteral("settings-panel-off-dark"));
}

}  // namespace
}  // namespace kestrin::debrid_views_test
