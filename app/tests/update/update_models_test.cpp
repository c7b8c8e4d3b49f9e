/*
 * Checks the values behind an app update without a service or server: how manifest JSON becomes an
 * AppUpdateManifest, how versions parse and compare, and what AppUpdateState derives from its
 * status, manifest and byte counts. The manifest tests start from validManifest(), edit the JSON
 * and look at what fromJson returns or throws. Two kinds of bad input are kept apart: a value that
 * breaks a rule gives a manifest with valid set to false, while a text member of the wrong JSON
 * kind throws.
 */
#include "update/app_update_models.h"

#include "update_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kestrin {
namespace {

using update_testing::validManifest;

// One row of the table: change edits a fresh valid manifest in place, and name is printed when the
// row fails, since the function itself says nothing readable.
struct ValidityCase {
  const char* name;
  std::function<void(Json&)> change;
  bool valid;
};

// The rows fix the rules together. The version needs exactly three numeric parts once outer blanks
// are trimmed, the digest 64 hex digits in either case, and the address a lower-case http or https
// scheme plus a path. The member enabled has to be the JSON value true, so the string "true" and a
// missing member both fail. The digest ending in "g" has the right length, 63 + 1 = 64, so it
// fails on the letter alone.
TEST(AppUpdateManifestTest, ValidityRuleTable) {
  const std::vector<ValidityCase> cases = {
      {"as published", [](Json&) {}, true},
      {"enabled false", [](Json& j) { j["enabled"] = false; }, false},
      {"enabled as the string true", [](Json& j) { j["enabled"] = "true"; }, false},
      {"enabled missing", [](Json& j) { j.erase("enabled"); }, false},
      {"four-part version", [](Json& j) { j["version"] = "1.0.4.1"; }, false},
      {"two-part version", [](Json& j) { j["version"] = "1.0"; }, false},
      {"version with a suffix", [](Json& j) { j["version"] = "1.0.4-beta"; }, false},
      {"version with spaces around", [](Json& j) { j["version"] = "  1.0.4 "; }, true},
      {"63-digit digest", [](Json& j) { j["sha256"] = std::string(63, 'a'); }, false},
      {"65-digit digest", [](Json& j) { j["sha256"] = std::string(65, 'a'); }, false},
      {"upper-case digest", [](Json& j) { j["sha256"] = std::string(64, 'A'); }, true},
      {"digest with a non-hex letter", [](Json& j) { j["sha256"] = std::string(63, 'a') + "g"; }, false},
      {"ftp installer", [](Json& j) { j["installerUrl"] = "ftp://downloads.example.test/k.tar.gz"; }, false},
      {"installer without a path", [](Json& j) { j["installerUrl"] = "https://downloads.example.test"; },
       false},
      {"installer scheme in capitals",
       [](Json& j) { j["installerUrl"] = "HTTPS://downloads.example.test/k"; }, false},
      {"plain http installer", [](Json& j) { j["installerUrl"] = "http://downloads.example.test/k.tar.gz"; },
       true},
      {"only zipUrl",
       [](Json& j) {
         // Without this erase the fallback would go untested, because an installerUrl that is
         // present takes precedence.
         j.erase("installerUrl");
         j["zipUrl"] = "https://downloads.example.test/k.zip";
       },
       true},
      {"no installer at all", [](Json& j) { j.erase("installerUrl"); }, false},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so one row's edit cannot carry over into the next.
    Json j = validManifest();
    c.change(j);
    const AppUpdateManifest m = AppUpdateManifest::fromJson(j);
    EXPECT_EQ(m.valid, c.valid) << c.name;
  }
}

TEST(AppUpdateManifestTest, ReadsMembersAndFallsBackToZipUrl) {
  Json j = validManifest();
  // Given in upper case and expected back in lower case, the form in which sha256Of also writes
  // digests.
  j["sha256"] = std::string(64, 'B');
  j["mandatory"] = true;
  AppUpdateManifest m = AppUpdateManifest::fromJson(j);
  EXPECT_EQ(m.version, "1.0.4");
  EXPECT_EQ(m.buildNumber, 31);
  EXPECT_EQ(m.sha256, QString(64, 'b'));
  EXPECT_EQ(m.sizeBytes, 1000);
  EXPECT_EQ(m.releaseNotes, "Faster downloads");
  EXPECT_TRUE(m.mandatory);
  // The file name is built from the version, not taken from the address, which ends in
  // Kestrin.tar.gz here.
  EXPECT_EQ(m.installerFileName(), "Kestrin-1.0.4-linux-x86_64.tar.gz");
  EXPECT_EQ(m.appVersion(), (AppVersion{1, 0, 4, 31}));

  // A JSON null counts as absent, so the zipUrl set next is used.
  j["installerUrl"] = nullptr;
  j["zipUrl"] = "https://downloads.example.test/k.zip";
  EXPECT_EQ(AppUpdateManifest::fromJson(j).installerUrl, "https://downloads.example.test/k.zip");
  // A present installerUrl wins, whatever zipUrl holds.
  j["installerUrl"] = "https://downloads.example.test/k.tar.gz";
  // A number is no valid text, yet the parse must not throw over a fallback it does not need.
  j["zipUrl"] = 7;
  EXPECT_EQ(AppUpdateManifest::fromJson(j).installerUrl, "https://downloads.example.test/k.tar.gz");
}

// Setting enabled to false spoils the manifest while its version, address, digest and numbers stay
// well formed. The empty fields below therefore show that fromJson withholds them on purpose, so
// that an invalid manifest carries nothing to download.
TEST(AppUpdateManifestTest, InvalidManifestKeepsOnlyNotesAndMandatory) {
  Json j = validManifest();
  j["enabled"] = false;
  j["mandatory"] = true;
  const AppUpdateManifest m = AppUpdateManifest::fromJson(j);
  EXPECT_FALSE(m.valid);
  EXPECT_EQ(m.releaseNotes, "Faster downloads");
  EXPECT_TRUE(m.mandatory);
  EXPECT_TRUE(m.version.isEmpty());
  EXPECT_TRUE(m.installerUrl.isEmpty());
  EXPECT_TRUE(m.sha256.isEmpty());
  EXPECT_EQ(m.buildNumber, 0);
  EXPECT_EQ(m.sizeBytes, 0);
}

// Both integer members follow one lenient rule and do not throw. Fractions are cut, so 31.9 gives
// 31, and negative numbers give 0. A string counts when it is a whole number: "31" gives 31 but
// "31.9" gives 0. Booleans, null and arrays give 0.
TEST(AppUpdateManifestTest, IntegerMembersTable) {
  const std::vector<std::pair<Json, qint64>> cases = {
      {31, 31},   {"31", 31},  {31.9, 31}, {-5, 0},      {-5.5, 0},
      {"abc", 0}, {"31.9", 0}, {true, 0},  {nullptr, 0}, {Json::array({1}), 0},
  };
  for (const auto& [value, expected] : cases) {
    Json j = validManifest();
    j["buildNumber"] = value;
    j["sizeBytes"] = value;
    const AppUpdateManifest m = AppUpdateManifest::fromJson(j);
    EXPECT_EQ(m.buildNumber, expected) << value.dump();
    EXPECT_EQ(m.sizeBytes, expected) << value.dump();
  }
}

// Unlike the integer members, text is not converted: the number 5 throws for all four keys, even
// for releaseNotes, which has no part in the validity rules above.
TEST(AppUpdateManifestTest, TextMemberOfAnotherKindFailsTheParse) {
  for (const char* key : {"version", "installerUrl", "sha256", "releaseNotes"}) {
    Json j = validManifest();
    j[key] = 5;
    EXPECT_THROW(AppUpdateManifest::fromJson(j), AppUpdateManifestTypeError) << key;
  }
  // Null is the exception among the wrong kinds, since it reads as an empty text.
  Json j = validManifest();
  j["releaseNotes"] = nullptr;
  EXPECT_EQ(AppUpdateManifest::fromJson(j).releaseNotes, "");
}

// Parsing here is looser than the manifest's validity rule. Blanks around a part are ignored, a
// missing or unreadable part becomes 0 and parts after the third are dropped, so "1.x.3.9" with
// build 0 gives 1.0.3+0.
TEST(AppVersionTest, ParsesDottedTextLeniently) {
  EXPECT_EQ(AppVersion::parse("1.0.3", 29), (AppVersion{1, 0, 3, 29}));
  EXPECT_EQ(AppVersion::parse(" 2 . 7 ", 1), (AppVersion{2, 7, 0, 1}));
  EXPECT_EQ(AppVersion::parse("1.x.3.9", 0), (AppVersion{1, 0, 3, 0}));
  EXPECT_EQ(AppVersion::parse("", 4), (AppVersion{0, 0, 0, 4}));
  EXPECT_EQ(AppVersion::parse("1.0.3", 29).text(), "1.0.3+29");
  // The version the service tests run as. The manifest from validManifest(), 1.0.4+31, has to stay
  // newer than this for a fetch to offer it.
  EXPECT_EQ(defaultVersionReader(), (AppVersion{1, 0, 3, 29}));
}

// The first position that differs decides, and later ones are not consulted. Equal versions give
// false, so the release already running does not count as an update.
TEST(AppVersionTest, NewerComparesPositionByPosition) {
  struct Case {
    AppVersion candidate;
    AppVersion running;
    bool newer;
  };
  const std::vector<Case> cases = {
      {{1, 0, 3, 30}, {1, 0, 3, 29}, true},   // same version, higher build
      {{1, 1, 0, 1}, {1, 0, 9, 99}, true},    // higher minor beats patch and build
      {{1, 0, 9, 99}, {1, 1, 0, 1}, false},   // lower minor, higher patch
      {{1, 0, 3, 29}, {1, 0, 3, 29}, false},  // equal
      {{2, 0, 0, 0}, {1, 9, 9, 99}, true},   {{1, 0, 3, 28}, {1, 0, 3, 29}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.candidate.isNewerThan(c.running), c.newer)
        << c.candidate.text().toStdString() << " vs " << c.running.text().toStdString();
}

// Each status is tried with an optional manifest, a mandatory one and none. The two derived
// answers exclude each other, and both are false without a manifest. They part at installing,
// where the optional offer disappears but the mandatory lock stays.
TEST(AppUpdateStateTest, DerivedValuesFollowStatusAndManifest) {
  AppUpdateManifest optional = AppUpdateManifest::fromJson(validManifest());
  // A copy that differs in the flag alone, so any difference between the two states comes from it.
  AppUpdateManifest mandatory = optional;
  mandatory.mandatory = true;
  using S = AppUpdateStatus;
  struct Case {
    S status;
    bool optionalShown;
    bool lockShown;
  };
  const std::vector<Case> cases = {
      {S::idle, false, false},      {S::checking, false, false},  {S::upToDate, false, false},
      {S::available, true, true},   {S::downloading, true, true}, {S::downloaded, true, true},
      {S::installing, false, true}, {S::error, true, true},
  };
  for (const auto& c : cases) {
    AppUpdateState withOptional{.status = c.status, .manifest = optional};
    AppUpdateState withMandatory{.status = c.status, .manifest = mandatory};
    AppUpdateState without{.status = c.status};
    EXPECT_EQ(withOptional.hasOptionalUpdate(), c.optionalShown) << static_cast<int>(c.status);
    EXPECT_FALSE(withOptional.isLockRequired());
    EXPECT_EQ(withMandatory.isLockRequired(), c.lockShown) << static_cast<int>(c.status);
    EXPECT_FALSE(withMandatory.hasOptionalUpdate());
    EXPECT_FALSE(without.hasOptionalUpdate());
    EXPECT_FALSE(without.isLockRequired());
  }
  // Progress is received over total, with 0 for an unknown total and for a total of 0, which
  // avoids a division by zero. Then 50 of 200 gives 0.25, and 400 of 200 is held at 1.0 instead of
  // 2.0.
  AppUpdateState s{.receivedBytes = 50};
  EXPECT_EQ(s.downloadProgress(), 0);
  s.totalBytes = 0;
  EXPECT_EQ(s.downloadProgress(), 0);
  s.totalBytes = 200;
  EXPECT_DOUBLE_EQ(s.downloadProgress(), 0.25);
  s.receivedBytes = 400;
  EXPECT_DOUBLE_EQ(s.downloadProgress(), 1.0);
  // The clear flags win over values given with them.
  const AppUpdateState cleared = s.copyWith(
      S::checking, {.manifest = optional, .receivedBytes = 9, .clearManifest = true, .clearProgress = true});
  EXPECT_FALSE(cleared.manifest);
  // Neither the 9 passed in nor the 400 held by s survives, and the total of 200 is dropped as
  // well.
  EXPECT_EQ(cleared.receivedBytes, 0);
  EXPECT_FALSE(cleared.totalBytes);
}

}  // namespace
}  // namespace kestrin
