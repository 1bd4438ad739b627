// The command palette's gathering and ranking: the worked scores, the full
// lower-casing (checked against Python's str.lower()), the five groups and
// what the selection, the chat mode and a cloud session leave out.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <tarnwick_app/workspace/palette.hpp>

namespace tarnwick::palette {
namespace {

using menu::AppCommand;

// Every entry has the same action and no hint, so the label and its folded form are all that tells
// the rows apart.
Palette with_labels(std::vector<std::string> labels) {
  Palette p;
  for (std::string& label : labels) {
    // Folding comes first because the next line moves the label away.
    std::u32string folded = fold(label);
    p.entries.push_back(Entry{std::move(label), "", AppCommand::Settings, std::move(folded)});
  }
  return p;
}

std::vector<std::string> labels_of(const std::vector<const Entry*>& rows) {
  std::vector<std::string> out;
  for (const Entry* e : rows) out.push_back(e->label);
  return out;
}

std::vector<std::string> labels_of(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.label);
  return out;
}

// Compares whole labels, so "Force Reload" does not count as "Reload".
bool has(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The expected figures all fit one sum: 1 for each matched letter, 4 more if it directly follows
// the previous match, and 10 more if it opens the label. "rev" in "Review" gives 11 + 5 + 5 = 21,
// in "Previous Session" 1 + 5 + 5 = 11, and "tu" in "Token Usage" 11 + 1 = 12. The start of a
// later word earns nothing extra: "to" in "Go to: …" is 1 + 5 = 6. If a letter cannot be found in
// order, there is no score at all, which differs from a score of zero.
TEST(PaletteScore, TheWorkedScores) {
  struct Case {
    std::string label;
    std::string query;
    std::optional<int> score;
  };
  for (const Case& c : {
           Case{"Reveal Log File", "rev", 21},
           Case{"Review", "rev", 21},
           Case{"Previous Session", "rev", 11},
           Case{"Settings…", "rev", std::nullopt},
           Case{"Token Usage", "to", 16},
           Case{"Terminal or Diff", "to", 12},
           Case{"Go to: site / session A", "to", 6},
           Case{"Token Usage", "tu", 12},
           Case{"Restore from Backup…", "tu", 2},
           Case{"Review", "revx", std::nullopt},
       }) {
    auto got = score(fold(c.label), fold(c.query));
    EXPECT_EQ(got, c.score) << c.label << " / " << c.query;
  }
}

TEST(PaletteScore, RowsAreTrimmedFoldedAndStablyRanked) {
  Palette p = with_labels({"Settings…", "Reveal Log File", "Previous Session", "Review", "Token Usage"});
  p.query = "rev";
  // The two labels scoring 21 keep their entry order, and "Previous Session" with 11 drops below
  // "Review" although it was added earlier.
  EXPECT_EQ(labels_of(p.rows()), (std::vector<std::string>{"Reveal Log File", "Review", "Previous Session"}));
  // The blanks around the query are cut and its capitals folded, so this ranks as "to".
  p.query = "  TO\t";
  EXPECT_EQ(labels_of(p.rows()), (std::vector<std::string>{"Token Usage"}));
  // Nothing is left after trimming, so all five entries come back in the order they were added.
  p.query = " \t ";
  EXPECT_EQ(p.rows().size(), 5u);
  EXPECT_EQ(p.rows()[0]->label, "Settings…");
}

TEST(PaletteFold, MatchesPythonsLowerCase) {
  // Expected values from Python 3's str.lower().
  struct Case {
    std::string text;
    std::u32string lower;
  };
  // Folding can change the length: "İ" becomes two code points, i and a combining dot. A capital
  // sigma becomes "ς" at the end of a word and "σ" elsewhere, "ß" stays as it is, and a byte that
  // is not valid UTF-8 becomes U+FFFD. That case joins two strings because "\xffB" would be read
  // as one hex escape.
  for (const Case& c : {
           Case{"İstanbul", U"i\u0307stanbul"},
           Case{"ÀÉÎ", U"àéî"},
           Case{"ΣΑΣ", U"σας"},
           Case{"Straße", U"straße"},
           Case{"ǅ", U"ǆ"},
           Case{"Ⅻ", U"ⅻ"},
           Case{"Ꭰ", U"ꭰ"},
           Case{"🙂 Émoji", U"🙂 émoji"},
           Case{std::string("a\xff") + "B", U"a\uFFFDb"},
       }) {
    EXPECT_EQ(fold(c.text), c.lower) << c.text;
  }
}

// With no selection, both the selected session and its project stay unset, while the first project
// and the visible list are still there.
shortcuts::ShortcutState state_with(std::optional<std::string> selected) {
  shortcuts::ShortcutState s;
  s.first_project = "p1";
  s.visible = {"a", "b"};
  if (selected) {
    s.selected = selected;
    s.selected_project = "p1";
  }
  return s;
}

TEST(PaletteEntries, TheFiveGroupsInOrder) {
  Sources sources;
  sources.shortcuts = state_with("a");
  sources.sessions = {{"a", "site", "session A"}, {"b", "site", "session B"}};
  sources.project_id = "p1";
  sources.project_has_run = true;
  sources.disabled = menu::disabled_commands(menu::SelectedSession{}, false, false);
  std::vector<Entry> all = entries(sources);
  std::vector<std::string> labels = labels_of(all);
  // Stops the test on an empty list, since front() and back() below need an element.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(labels.front(), "Settings…");
  EXPECT_EQ(all.front().hint, "Ctrl+Shift+,") << "the Linux names of the key";
  EXPECT_EQ(labels.back(), "Run");
  EXPECT_EQ(labels[labels.size() - 2], "Scripts…");
  EXPECT_TRUE(has(labels, "Go to: site / session A"));
  EXPECT_TRUE(has(labels, "Reload"));
  EXPECT_TRUE(has(labels, "Force Reload"));
  EXPECT_TRUE(has(labels, "New Terminal"));
  EXPECT_FALSE(has(labels, "Undo"));
  EXPECT_FALSE(has(labels, "Start or Stop Dictation")) << "voice is off";
  // The shortcuts that stand for a command never show as shortcuts.
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "Token Usage"), 1);
  // A key hint may appear on application commands alone; sessions, scripts and other actions must
  // leave it empty.
  for (const Entry& e : all) {
    if (!std::holds_alternative<AppCommand>(e.action)) {
      EXPECT_EQ(e.hint, "") << e.label;
    }
  }
}

TEST(PaletteEntries, WhatTheSelectionChatModeAndCloudLeaveOut) {
  struct Case {
    const char* name;
    std::optional<menu::SelectedSession> selected;
    bool chat;
    std::vector<std::string> missing;
    std::vector<std::string> present;
  };
  // Each row names labels that must be gone and labels that must remain, so a gathering that
  // dropped everything would fail as well.
  const std::vector<Case> cases = {
      {"no selection", std::nullopt, false,
       {"Reload", "Force Reload", "Start or Stop Dictation", "Read or Stop the Reply", "Knowledge Base", "Scripts…", "Run",
        "Detach the Terminal", "New Terminal", "Terminal or Diff", "Close or Reopen the Document"},
       {"Review", "Clean Build Files…", "New Session", "Next Session"}},
      {"chat mode", menu::SelectedSession{}, true, {"Review", "Clean Build Files…", "Knowledge Base"}, {"Reload", "Scripts…"}},
      {"cloud session", menu::SelectedSession{.remote = true}, false, {"Force Reload", "Run"}, {"Reload", "Scripts…"}},
  };
  for (const Case& c : cases) {
    Sources sources;
    // The selection feeds three sources: the shortcut state, the project id and the disabled
    // commands. They are set together from the same case so that they agree.
    sources.shortcuts = state_with(c.selected ? std::optional<std::string>("a") : std::nullopt);
    sources.chat_mode = c.chat;
    if (c.selected) sources.project_id = "p1";
    sources.disabled = menu::disabled_commands(c.selected, false, false);
    std::vector<std::string> labels = labels_of(entries(sources));
    for (const auto& m : c.missing) EXPECT_FALSE(has(labels, m)) << c.name << ": " << m;
    for (const auto& p : c.present) EXPECT_TRUE(has(labels, p)) << c.name << ": " << p;
  }
}

TEST(PaletteKeys, TheSelectionMovesOneRowWithinTheRows) {
  Palette p = with_labels({"a", "b", "c"});
  struct Step {
    Keys keys;
    std::size_t selected;
  };
  // One palette runs through all the steps, so each starts from the row the last one left: 0, 1,
  // 2, 2, 1, 1. Up at the first row and down at the last stay put, down wins when both keys are
  // pressed, and no key changes nothing.
  for (const Step& s : {Step{{.up = true}, 0}, Step{{.down = true}, 1}, Step{{.up = true, .down = true}, 2},
                        Step{{.down = true}, 2}, Step{{.up = true}, 1}, Step{{}, 1}}) {
    move_selection(p, s.keys);
    EXPECT_EQ(p.selected, s.selected);
  }
  // A selection beyond a shrunken list comes back to the last row at the next key.
  p.selected = 2;
  // One row matches "b", so the old selection 2 falls back to row 0, and down cannot go past it.
  p.query = "b";
  move_selection(p, {.down = true});
  EXPECT_EQ(p.selected, 0u);
  // With no rows the selection rests at 0; it is unsigned, so stepping up must not wrap it round.
  p.query = "zzz";
  move_selection(p, {.up = true});
  EXPECT_EQ(p.selected, 0u);
}

}  // namespace
}  // namespace tarnwick::palette

namespace tarnwick::palette {
namespace {

// Gathered entries rank every query exactly as fully folded labels do,
// whether a label is plain ASCII (lower-cased while ranking) or not.
TEST(PaletteEntries, GatheredLabelsRankAsTheirFoldedForms) {
  Sources sources;
  // Mixes plain ASCII names with ones that need full folding, so both kinds of label compete in
  // the same ranking.
  sources.sessions = {{"a", "Site", "Fix the LOGIN form"}, {"b", "ÉCOLE", "Straße Σ"}, {"c", "site", "İstanbul trip"},
                      {"d", "Docs", "plain text"}};
  Palette gathered;
  gathered.entries = entries(sources);
  // The reference palette takes its labels from the gathered entries in the same order, so ties
  // must break the same way in both.
  Palette folded = with_labels(labels_of(gathered.entries));
  for (const char* query : {"log", "LOGIN", "é", "ÉCO", "straße", "σ", "i", "ist", "go to", "  TRIP ", "zz", "/"}) {
    // Both palettes get the same raw query, capitals and outer blanks included, so a difference in
    // the rows can come only from how the labels were folded.
    gathered.query = folded.query = query;
    EXPECT_EQ(labels_of(gathered.rows()), labels_of(folded.rows())) << query;
  }
}

}  // namespace
}  // namespace tarnwick::palette
