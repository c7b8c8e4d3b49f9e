// Selection ranges and anchors, the selection summary, the shortcut rules and the screen-state
// object that ties the derivation to the download list and the settings.
#include "download/screen/download_selection.h"
#include "download/screen/downloads_screen_state.h"
#include "download/screen/downloads_shortcuts.h"
#include "screen_test_items.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrin::screen_test {
namespace {

using S = DownloadStatus;

// Keeps the order and any repeats of the names, so a comparison with it also checks the display
// order. Use idSet where order has no meaning, as for the selected ids.
std::vector<QString> ids(std::initializer_list<const char*> names) {
  std::vector<QString> out;
  for (const char* n : names) out.push_back(QString::fromLatin1(n));
  return out;
}
QSet<QString> idSet(std::initializer_list<const char*> names) {
  QSet<QString> out;
  for (const char* n : names) out.insert(QString::fromLatin1(n));
  return out;
}

// Ranges are given top to bottom whichever end the anchor is on: from anchor d to row a the result
// is a, b, c, d and not the reverse. An anchor that is absent or not among the visible ids leaves
// the row alone, and a row that is not visible gives an empty range.
TEST(SelectionRange, RunsFromTheAnchorToTheRowInDisplayOrder) {
  const auto visible = ids({"a", "b", "c", "d", "e"});
  struct Case {
    const char* name;
    std::optional<QString> anchor;
    QString id;
    std::vector<QString> expected;
  };
  const std::vector<Case> cases{
      {"below the anchor", QString("b"), "d", ids({"b", "c", "d"})},
      {"above the anchor", QString("d"), "a", ids({"a", "b", "c", "d"})},
      {"on the anchor", QString("c"), "c", ids({"c"})},
      {"no anchor", std::nullopt, "c", ids({"c"})},
      {"anchor filtered out", QString("hidden"), "e", ids({"e"})},
      {"row not visible", QString("a"), "hidden", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(downloadSelectionRange(visible, c.anchor, c.id), c.expected) << c.name;
}

// One selection is carried through all the steps, and each call returns a new value that has to be
// assigned back. The expectations therefore depend on the order of the blocks.
TEST(Selection, KeepsTheAnchorRules) {
  const auto visible = ids({"a", "b", "c", "d", "e"});
  DownloadSelection sel;

  sel = sel.withRangeTo(visible, "c");
  EXPECT_EQ(sel.selectedIds, idSet({"c"})) << "Shift-click without an anchor selects the row alone";
  EXPECT_EQ(sel.anchorId, QString("c"));

  // The range runs upward from c to a and takes in b. The anchor stays at c, so a further range
  // would start from c again and not from the row reached last.
  sel = sel.withRangeTo(visible, "a");
  EXPECT_EQ(sel.selectedIds, idSet({"a", "b", "c"}));
  EXPECT_EQ(sel.anchorId, QString("c")) << "an existing anchor stays";

  // The set goes from a, b, c to a, b, c, e, then loses b and then e, which leaves a and c. Only
  // the removal of e, the anchor itself, clears the anchor.
  sel = sel.toggled("e", true);
  EXPECT_EQ(sel.anchorId, QString("e")) << "selecting a row makes it the anchor";
  sel = sel.toggled("b", false);
  EXPECT_EQ(sel.anchorId, QString("e")) << "deselecting another row keeps the anchor";
  sel = sel.toggled("e", false);
  EXPECT_EQ(sel.anchorId, std::nullopt) << "deselecting the anchor clears it";
  EXPECT_EQ(sel.selectedIds, idSet({"a", "c"}));

  // Row a is already selected, yet selecting it again still moves the anchor to it. The set is
  // then a, c, hidden, and select all over c and d adds just d.
  sel = sel.toggled("hidden", true).toggled("a", true);
  sel = sel.withAllVisible(ids({"c", "d"}), true);
  EXPECT_EQ(sel.selectedIds, idSet({"a", "c", "d", "hidden"})) << "select all adds, hidden ids stay";
  EXPECT_EQ(sel.anchorId, QString("a")) << "select all leaves the anchor";

  // Clearing is wider than selecting: "hidden" is not in the visible list passed here, but it goes
  // too, and so does the anchor.
  sel = sel.withAllVisible(visible, false);
  EXPECT_TRUE(sel.selectedIds.isEmpty());
  EXPECT_EQ(sel.anchorId, std::nullopt);
}

TEST(SelectionSummary, OffersTheBulkActionsThatApplyToTheSelectedRows) {
  std::vector<DownloadItem> visible;
  for (int i = 0; i < 10; ++i) visible.push_back(makeItem(QString::number(i), S::completed, i));
  // These two rows supply what a completed row lacks: the downloading one can be paused and the
  // paused one resumed. Each flag needs just one suitable row in the selection, so the mixed
  // selection below offers every action.
  visible[1] = makeItem("1", S::downloading, 1);
  visible[2] = makeItem("2", S::paused, 2);

  DownloadSelection sel;
  sel.selectedIds = idSet({"0", "1", "2", "gone"});  // "gone" left the list and counts nowhere
  // Rows are looked up first and the summary counts those rows, not the ids. Four ids are selected
  // but three rows are found, and 3 of 10 makes the box mixed.
  auto rows = selectedRows(visible, sel);
  auto summary = summarizeSelection(rows, 10);
  EXPECT_EQ(summary.selectedCount, 3);
  EXPECT_EQ(summary.selectAllBox(), SelectAllBoxState::mixed);
  EXPECT_TRUE(summary.canPause && summary.canResume && summary.canCancel && summary.canCopyLinks &&
              summary.canDelete);

  // The set now holds eleven ids, the ten visible ones and "gone". The box is still checked,
  // because ten found rows are compared with a total of ten.
  sel = sel.withAllVisible({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, true);
  summary = summarizeSelection(selectedRows(visible, sel), 10);
  EXPECT_EQ(summary.selectedCount, 10);
  EXPECT_EQ(summary.selectAllBox(), SelectAllBoxState::checked);

  const auto onlyDone = summarizeSelection({visible[0]}, 10);
  EXPECT_FALSE(onlyDone.canPause || onlyDone.canResume || onlyDone.canCancel);
  EXPECT_TRUE(onlyDone.canCopyLinks && onlyDone.canDelete);
  // Zero selected of zero visible would pass a plain equality test, so an empty list needs its own
  // answer: the box stays unchecked.
  EXPECT_EQ(summarizeSelection({}, 0).selectAllBox(), SelectAllBoxState::unchecked);
  EXPECT_FALSE(summarizeSelection({}, 0).hasSelection());

  EXPECT_TRUE(selectAllFromBoxChange(true));
  EXPECT_FALSE(selectAllFromBoxChange(std::nullopt)) << "mixed counts as clearing";
  EXPECT_FALSE(selectAllFromBoxChange(false));
}

// The first argument is Shift and the second Command. Shift wins when both are held.
TEST(RowTap, ShiftSelectsARangeCommandTogglesElseDetails) {
  EXPECT_EQ(rowTapAction(true, true), RowTapAction::selectRange);
  EXPECT_EQ(rowTapAction(false, true), RowTapAction::toggleSelection);
  EXPECT_EQ(rowTapAction(false, false), RowTapAction::openDetails);
}

// --- shortcuts ----------------------------------------------------------------------------

ShortcutKeyEvent key(ShortcutKey k, QString text = {}, QString label = {}) {
  // Builds a key press with the modifier flags left at their defaults; a test that needs Shift,
  // Option, Control, a repeat or a release changes the returned event.
  return {.phase = ShortcutKeyPhase::down, .key = k, .characterText = text, .keyLabel = label};
}

TEST(Shortcuts, FollowTheRulesInTheirOrder) {
  using A = ShortcutAction;
  // Modifiers reach the handler in two ways: as the tracked state passed here and as flags on the
  // event itself. The cases use both.
  const ShortcutModifiers none;
  const ShortcutModifiers command{.metaKeyDown = true};
  const ShortcutContext onList{.selectionEmpty = true, .queryEmpty = true};
  const ShortcutContext inSearch{.searchHasFocus = true, .selectionEmpty = true, .queryEmpty = false};
  struct Case {
    const char* name;
    ShortcutModifiers modifiers;
    ShortcutKeyEvent event;
    ShortcutContext context;
    ShortcutDecision expected;
  };
  auto shift = key(ShortcutKey::other, "K", "K");
  shift.shiftPressed = true;
  // The typed character and the key label differ here, and neither may end up in the search text
  // while Option is held.
  auto alt = key(ShortcutKey::other, QString::fromUtf8("˚"), "K");
  alt.altPressed = true;
  // Same letter as an accepted case, with just the phase changed, so holding a key does not keep
  // restarting the search.
  auto repeat = key(ShortcutKey::other, "k", "K");
  repeat.phase = ShortcutKeyPhase::repeat;
  // Control is set on the event alone while the tracked state stays empty; either source is enough
  // to make it a command key.
  auto platformControl = key(ShortcutKey::f, "f", "F");
  platformControl.controlPressed = true;
  // With another text field focused even command-F is left alone, although it works from inside
  // the search field.
  auto dialogField = onList;
  dialogField.otherEditableFocusActive = true;

  // The typed letter is lowercased, so "K" gives "k", and this holds beyond ASCII: "Ж" gives "ж".
  // When the event carries no character the label is used, as for the digit 7. An empty decision
  // means that the key is left to whatever has the focus.
  const std::vector<Case> cases{
      {"command-F in the search field", command, key(ShortcutKey::f, "f", "F"), inSearch, {A::focusSearch}},
      {"control-F as the platform reports it", none, platformControl, onList, {A::focusSearch}},
      {"command-N in the search field", command, key(ShortcutKey::n, "n", "N"), inSearch, {A::openAddLink}},
      {"slash in the search field goes to the field", none, key(ShortcutKey::slash, "/", "/"), inSearch, {}},
      {"command-A in the search field goes to the field",
       command,
       key(ShortcutKey::a, "a", "A"),
       inSearch,
       {}},
      {"slash on the list", none, key(ShortcutKey::slash, "/", "/"), onList, {A::focusSearch}},
      {"command-A on the list", command, key(ShortcutKey::a, "a", "A"), onList, {A::selectAllVisible}},
      {"command with another key", command, key(ShortcutKey::other, "k", "K"), onList, {}},
      {"a letter", none, key(ShortcutKey::other, "K", "K"), onList, {A::typeIntoSearch, "k"}},
      {"a digit by its label", none, key(ShortcutKey::other, "", "7"), onList, {A::typeIntoSearch, "7"}},
      {"a letter of another script",
       none,
       key(ShortcutKey::other, QString::fromUtf8("Ж"), "Ж"),
       onList,
       {A::typeIntoSearch, QString::fromUtf8("ж")}},
      {"punctuation", none, key(ShortcutKey::other, ",", ","), onList, {}},
      {"a letter with Shift", none, shift, onList, {}},
      {"a letter with Option", none, alt, onList, {}},
      {"a key repeat", none, repeat, onList, {}},
      {"the Command key itself", none, key(ShortcutKey::metaLeft), onList, {}},
      {"another text field has the focus", command, key(ShortcutKey::f, "f", "F"), dialogField, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(handleDesktopShortcutKey(c.modifiers, c.event, c.context).decision, c.expected) << c.name;
  }
}

// Outside the field Escape peels off one layer per press: selection, then text, then focus. Inside
// the field the text comes first and the selection is not touched.
TEST(Shortcuts, EscapeClearsSelectionThenTextThenFocus) {
  using A = ShortcutAction;
  const auto esc = key(ShortcutKey::escape);
  const auto decide = [&](ShortcutContext c) { return handleDesktopShortcutKey({}, esc, c).decision.action; };
  EXPECT_EQ(decide({.searchHasFocus = false, .selectionEmpty = false, .queryEmpty = false}),
            A::clearSelection);
  EXPECT_EQ(decide({.searchHasFocus = false, .selectionEmpty = true, .queryEmpty = false}), A::clearQuery);
  EXPECT_EQ(decide({.searchHasFocus = false, .selectionEmpty = true, .queryEmpty = true}), A::unfocusSearch);
  EXPECT_EQ(decide({.searchHasFocus = true, .selectionEmpty = false, .queryEmpty = false}), A::clearQuery)
      << "typing in the field, Escape clears the text first even with a selection";
  // With the text already empty the press leaves the field, even though rows are still selected.
  EXPECT_EQ(decide({.searchHasFocus = true, .selectionEmpty = false, .queryEmpty = true}), A::unfocusSearch);
}

// The handler holds no state of its own: it returns the updated modifiers, and the caller must
// pass them in with the next event or a held key is forgotten.
TEST(Shortcuts, TrackTheModifierKeysThemselves) {
  ShortcutModifiers m;
  auto down = key(ShortcutKey::controlRight);
  m = handleDesktopShortcutKey(m, down, {}).modifiers;
  EXPECT_TRUE(m.controlKeyDown);
  EXPECT_EQ(handleDesktopShortcutKey(m, key(ShortcutKey::a, "a", "A"), {}).decision.action,
            ShortcutAction::selectAllVisible)
      << "a held Control counts though the event does not report it";
  auto up = down;
  up.phase = ShortcutKeyPhase::up;
  m = updateShortcutModifierState(m, up);
  EXPECT_FALSE(m.controlKeyDown);
  // A repeat also marks the key as down, so a Command key whose first press went elsewhere is
  // still noticed.
  auto metaRepeat = key(ShortcutKey::metaRight);
  metaRepeat.phase = ShortcutKeyPhase::repeat;
  EXPECT_TRUE(updateShortcutModifierState(m, metaRepeat).metaKeyDown);
  // The previous result was not stored, so m is still empty here; an ordinary key must return it
  // unchanged.
  EXPECT_EQ(updateShortcutModifierState(m, key(ShortcutKey::other, "x", "X")), m);
}

// Every condition can refuse on its own, as each refusal changes one argument to a failing value.
// A width of 760 is accepted and 700 is not.
TEST(Shortcuts, GlobalEntryNeedsAWideActiveScreenOnTop) {
  EXPECT_TRUE(globalShortcutEntryAccepts(true, true, 760, true));
  EXPECT_FALSE(globalShortcutEntryAccepts(true, true, 700, true)) << "narrow window";
  EXPECT_FALSE(globalShortcutEntryAccepts(true, false, 1200, true)) << "another destination";
  EXPECT_FALSE(globalShortcutEntryAccepts(true, true, 1200, false)) << "a dialog above";
  EXPECT_FALSE(globalShortcutEntryAccepts(false, true, 1200, true));
  EXPECT_TRUE(isOtherEditableFocusActive(true, false, false, true));
  EXPECT_FALSE(isOtherEditableFocusActive(true, true, true, true)) << "the search field itself";
  EXPECT_FALSE(isOtherEditableFocusActive(true, false, false, false)) << "a button has the focus";
  EXPECT_FALSE(isOtherEditableFocusActive(false, false, false, true));
}

// --- the state object ---------------------------------------------------------------------

template <typename T>
class Source : public StateNotifier<T> {
 public:
  explicit Source(T initial) : StateNotifier<T>(std::move(initial)) {}
  // The explicit this-> is needed because setState comes from a base class that depends on T;
  // without it the name would not be looked up there.
  void set(T next) { this->setState(std::move(next)); }
};

// Members are built in the order they are declared, so both sources exist before the screen that
// takes them. The subscription is last and is destroyed first, before the counter its callback
// writes to.
class ScreenStateTest : public ::testing::Test {
 protected:
  ScreenStateTest() {
    // Counts changes only: subscribing does not itself call the listener, as the first test
    // expects 1 after a single list change.
    subscription = screen.listen([this](const DownloadsScreenView&) { ++published; });
  }
  std::vector<QString> visible() const { return screen.state().visibleIds(); }

  // Created 0, 1 and 2 minutes before the base time, so the default order, newest first, is a, b,
  // c. Two names contain "zip", and only c has a tag.
  Source<std::vector<DownloadItem>> downloads{{
      makeItem("a", S::downloading, 0, {.fileName = "alpha.zip"}),
      makeItem("b", S::queued, 1, {.fileName = "beta.zip"}),
      makeItem("c", S::completed, 2, {.fileName = "gamma.mp4", .tag = QString("Work")}),
  }};
  Source<AppSettings> settings{AppSettings::defaults()};
  DownloadsScreenState screen{downloads, settings};
  int published = 0;
  Subscription subscription;
};

TEST_F(ScreenStateTest, RederivesOnEveryChangeOfTheListOrTheSettings) {
  EXPECT_EQ(visible(), ids({"a", "b", "c"}));
  EXPECT_EQ(screen.state().body.body, DownloadListBody::rows);

  auto next = downloads.state();
  // Minus one minute puts the creation time 60 seconds after the base time, which makes this the
  // newest row. Pending and queued both count as waiting, hence 2 with b.
  next.insert(next.begin(), makeItem("new", S::pending, -1));
  downloads.set(next);
  EXPECT_EQ(visible(), ids({"new", "a", "b", "c"}));
  EXPECT_EQ(screen.state().counts.waiting, 2);
  EXPECT_EQ(published, 1);

  // The limit on concurrent downloads is shown within 1 to 5: 9 becomes 5 and, below, 0 becomes 1.
  // The speed limit passes through unchanged.
  settings.set(settings.state().copyWith(
      {.maxConcurrentDownloads = 9, .speedLimitBytesPerSecond = 2048, .compactDownloadsUi = true}));
  EXPECT_EQ(screen.state().settings,
            (DownloadsScreenSettings{
                .compactLayout = true, .maxConcurrentDownloads = 5, .globalSpeedLimit = 2048}));
  settings.set(settings.state().copyWith({.maxConcurrentDownloads = 0}));
  EXPECT_EQ(screen.state().settings.maxConcurrentDownloads, 1);
}

TEST_F(ScreenStateTest, SettersPublishOnlyRealChanges) {
  screen.setQuery("zip");
  EXPECT_EQ(visible(), ids({"a", "b"}));
  // Of these five calls just the first changes anything. An empty tag equals no tag filter, and
  // clearing filters with only a search text set is no change either.
  screen.setQuery("zip");
  screen.setTagFilter(QString());  // the tag menu's "all categories"
  screen.clearFilters();           // nothing to clear
  screen.clearSelection();         // nothing selected
  EXPECT_EQ(published, 1);

  // The one completed row is gamma.mp4, which "zip" excludes. The list itself is not empty, so the
  // body reports an empty filter result together with the status chosen.
  screen.setStatusFilter(S::completed);
  EXPECT_EQ(screen.state().body.body, DownloadListBody::emptyFiltered);
  EXPECT_EQ(screen.state().body.emptyStatus, S::completed);
  screen.clearFilters();
  EXPECT_EQ(screen.state().choices.filter.query, "zip") << "clearing filters keeps the search text";
  EXPECT_EQ(visible(), ids({"a", "b"}));
}

TEST_F(ScreenStateTest, SelectionOutlivesFiltersAndCountsOnlyVisibleRows) {
  screen.toggleSelection("a", true);
  screen.toggleSelection("c", true);
  // Only c has this tag, so one visible row is selected out of one and the box is checked.
  screen.setTagFilter(QString("Work"));
  EXPECT_EQ(screen.state().selection.selectedCount, 1) << "a is hidden but stays selected";
  EXPECT_EQ(screen.state().selection.selectAllBox(), SelectAllBoxState::checked);

  screen.setTagFilter(std::nullopt);
  EXPECT_EQ(screen.state().selection.selectedCount, 2) << "a hidden selected row counts again when shown";
  EXPECT_EQ(screen.state().selectedRows.size(), 2u);
  EXPECT_EQ(screen.state().selectedRows[0].id(), "a") << "in display order";

  // The order is now c, b, a. The range from c to b adds to the selection, so a stays in it
  // although it lies outside the range.
  screen.setSort(DesktopDownloadSort::oldest);
  screen.selectRangeTo("b");  // the anchor is c, the last row selected
  EXPECT_EQ(screen.state().choices.selection.selectedIds, idSet({"a", "b", "c"}));
  EXPECT_EQ(screen.state().choices.selection.anchorId, QString("c"));
}

TEST_F(ScreenStateTest, ShortcutsChangeSelectionAndSearchText) {
  screen.setQuery("old text");
  screen.toggleSelection("b", true);
  const auto escape = key(ShortcutKey::escape);
  for (int i = 0; i < 3; ++i) {
    // The context is read again for each press, so every Escape sees what the one before left
    // behind. Read once before the loop, it would give the same decision three times.
    const auto outcome = handleDesktopShortcutKey({}, escape, screen.shortcutContext(false, false));
    screen.applyShortcut(outcome.decision);
  }
  EXPECT_TRUE(screen.state().choices.selection.selectedIds.isEmpty()) << "the first Escape";
  EXPECT_EQ(screen.state().choices.filter.query, "") << "the second Escape";

  screen.setQuery("old text");
  const auto typed =
      handleDesktopShortcutKey({}, key(ShortcutKey::other, "k", "K"), screen.shortcutContext(false, false));
  screen.applyShortcut(typed.decision);
  EXPECT_EQ(screen.state().choices.filter.query, "k") << "the letter replaces the search text";

  // Select all covers just the visible rows, so the search is emptied first to bring back all
  // three.
  screen.setQuery("");
  const auto all = handleDesktopShortcutKey({.metaKeyDown = true}, key(ShortcutKey::a, "a", "A"),
                                            screen.shortcutContext(false, false));
  screen.applyShortcut(all.decision);
  EXPECT_EQ(screen.state().selection.selectedCount, 3);
}

}  // namespace
}  // namespace kestrin::screen_test
