/*
 * Checks how Markdown checklists become plan progress, from a single line up to the choice of a
 * plan file in a folder. The text tests feed strings to the parser, the item cleaner and the plan
 * template. The folder tests fill a TempDir through put and call pick_plan, whose outer result
 * tells an I/O error from success and whose inner optional tells whether a plan was found. File
 * ages are set explicitly, because the choice goes to the session's own file first, then to the
 * newest, then by path order.
 */
#include <tarnwick_core/conversations/progress.hpp>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <tarnwick_core/lang/lang.hpp>

namespace fs = std::filesystem;
using namespace tarnwick_core::progress;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp fills in the X's in place, so the template needs a named, writable string.
    std::string tmpl = (fs::temp_directory_path() / "progress-test-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Writes a file with a modification time `age` seconds in the past.
void put(const fs::path& p, const std::string& text, int age) {
  {
    // The inner block closes the stream before the time is set; a later flush would move the
    // modification time to now again.
    std::ofstream out(p, std::ios::binary);
    out << text;
  }
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age));
}

// The first eight characters, abcdef12, are what ties a plan's file name to this session.
constexpr const char* SESSION = "abcdef12-3456-4789-8abc-def012345678";

// When is_item is false the test does not look at state and text, so those rows hold fillers.
struct ItemCase {
  const char* line;
  bool is_item;
  ItemState state;
  const char* text;
};

// An item needs a list marker, a blank and a box, and the box must be followed by a blank or the
// end of the line. A no-break space after the marker does not count as that blank, and `1)` is no
// marker. The text is trimmed on both sides.
constexpr ItemCase ITEM_CASES[] = {
    {"- [x] two words", true, ItemState::Done, "two words"},
    {"- [X] upper", true, ItemState::Done, "upper"},
    {"3. [~] word", true, ItemState::InProgress, "word"},
    {"* [ ]", true, ItemState::Open, ""},
    {"   - [ ]   nested   ", true, ItemState::Open, "nested"},
    {"12.\u00a0[x] nbsp after marker", false, ItemState::Open, ""},
    {"-[x] glued marker", false, ItemState::Open, ""},
    {"- [x]glued", false, ItemState::Open, ""},
    {"- [y] other", false, ItemState::Open, ""},
    {"[x] no marker", false, ItemState::Open, ""},
    {"1) [x] paren", false, ItemState::Open, ""},
    {"-  [x]  two blanks", true, ItemState::Done, "two blanks"},
    {"- [x]\tTab", true, ItemState::Done, "Tab"},
};

}  // namespace

TEST(Progress, ChecklistLineTable) {
  for (const ItemCase& c : ITEM_CASES) {
    Checklist list = parse_checklist(c.line);
    ASSERT_EQ(list.items.size(), c.is_item ? 1u : 0u) << c.line;
    if (c.is_item) {
      EXPECT_EQ(list.items[0], (ChecklistItem{c.text, c.state})) << c.line;
    }
  }
}

// The second fence closes the first, and the indented one then opens a new fence that is not
// closed, so it hides the rest of the text. The item before them also shows that a trailing \r is
// dropped.
TEST(Progress, FencedItemsNeverCount) {
  Checklist list = parse_checklist("- [x] a\r\n```md\n- [ ] hidden\n```\n  ``` \n- [~] also hidden\n");
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].text, "a");
  EXPECT_EQ(list.done(), 1u);
}

// Strips a marker and a box where both are well formed and drops lines with nothing left, such as
// `[~]` and `- `. A dash without a blank, a bare 42 and 12.5 stay as text.
TEST(Progress, NormalizeItems) {
  EXPECT_EQ(normalize_items("1. [ ] first\n- second\n\n   \n42\n"),
            (std::vector<std::string>{"first", "second", "42"}));
  EXPECT_EQ(normalize_items("* [x] done already\r\n-nospace\n12.5 percent\n[~]\n- \n"),
            (std::vector<std::string>{"done already", "-nospace", "12.5 percent"}));
}

// Returns the rest without its leading white space, U+3000 included. The end of the text is a
// valid boundary, while a glued character gives nothing.
TEST(Progress, AfterToken) {
  EXPECT_EQ(after_token(""), std::optional<std::string_view>(""));
  EXPECT_EQ(after_token("  x"), std::optional<std::string_view>("x"));
  EXPECT_EQ(after_token("\u3000x"), std::optional<std::string_view>("x"));
  EXPECT_EQ(after_token("x"), std::nullopt);
}

TEST(Progress, PlanFileText) {
  EXPECT_EQ(plan_file("Fix login", {}, "2025-03-04"),
            "# Fix login\n\nPlan created by tarnwick on 2025-03-04.\n\n"
            "Rule: mark `[~]` when you start an item and `[x]` when you finish it.\n\n## Checklist\n\n");
  std::string with = plan_file("T", {"a", "b"}, "d");
  EXPECT_TRUE(with.ends_with("## Checklist\n\n1. [ ] a\n2. [ ] b\n"));
  // Reads the written plan back, so the template and the parser have to agree on the item format.
  EXPECT_EQ(parse_checklist(with).items.size(), 2u);
}

// The stem must be the session's first eight bytes, alone or after a dash. A shorter id matches
// nothing. In abcdefgñ the ñ takes bytes 8 and 9, so the cut would split it and the name is
// refused.
TEST(Progress, SessionPlanNames) {
  EXPECT_TRUE(is_session_plan("/p/fix-login-abcdef12.md", SESSION));
  EXPECT_TRUE(is_session_plan("/p/abcdef12.md", SESSION));
  EXPECT_FALSE(is_session_plan("/p/fixabcdef12.md", SESSION));
  EXPECT_FALSE(is_session_plan("/p/fix-login-abcdef13.md", SESSION));
  EXPECT_FALSE(is_session_plan("/p/x-abcdef12.md", "abc"));
  EXPECT_FALSE(is_session_plan("/p/x-abcdefgñ.md", "abcdefgñ-rest"));  // byte 8 inside a character
  EXPECT_FALSE(is_session_plan("/p/x-abcdef12.tar.md", SESSION));
}

// A folder that does not exist is a success without a plan, not an error.
TEST(Progress, MissingFolderIsNoPlan) {
  TempDir tmp;
  auto picked = pick_plan(tmp.path / "docs" / "plans", SESSION);
  ASSERT_TRUE(picked.has_value());
  EXPECT_FALSE(picked->has_value());
}

TEST(Progress, SessionPlanWinsOverANewerUnrelatedOne) {
  TempDir tmp;
  put(tmp.path / "old-abcdef12.md", "- [x] mine\n", 100);
  put(tmp.path / "newer.md", "- [ ] theirs\n", 1);
  auto picked = pick_plan(tmp.path, SESSION);
  ASSERT_TRUE(picked.has_value() && picked->has_value());
  EXPECT_EQ((*picked)->path, tmp.path / "old-abcdef12.md");
  EXPECT_EQ((*picked)->text, "- [x] mine\n");
}

TEST(Progress, EqualTimesPickThePathThatSortsFirst) {
  TempDir tmp;
  put(tmp.path / "b.md", "- [ ] b\n", 50);
  put(tmp.path / "a.md", "- [ ] a\n", 50);
  // The two put calls read the clock separately, so one time is copied to make them truly equal.
  fs::last_write_time(tmp.path / "b.md", fs::last_write_time(tmp.path / "a.md"));
  auto picked = pick_plan(tmp.path, SESSION);
  ASSERT_TRUE(picked.has_value() && picked->has_value());
  EXPECT_EQ((*picked)->path.filename(), "a.md");
}

// Each file besides older.md is newer and fails for a reason of its own: its sole item is fenced,
// the extension is in capitals or is not .md, there is no stem, or it is a link or a folder.
TEST(Progress, FilesWithoutItemsAndNonCandidatesAreSkipped) {
  TempDir tmp;
  put(tmp.path / "older.md", "1. [~] real\n", 100);
  put(tmp.path / "newest.md", "no items\n```\n- [x] fenced\n```\n", 1);
  put(tmp.path / "upper.MD", "- [x] upper\n", 0);
  put(tmp.path / ".md", "- [x] no stem\n", 0);
  put(tmp.path / "target.txt", "- [x] text\n", 0);
  fs::create_symlink(tmp.path / "upper.MD", tmp.path / "link.md");
  fs::create_directory(tmp.path / "dir.md");
  auto picked = pick_plan(tmp.path, SESSION);
  ASSERT_TRUE(picked.has_value() && picked->has_value());
  EXPECT_EQ((*picked)->path.filename(), "older.md");
  EXPECT_EQ((*picked)->checklist.items[0].state, ItemState::InProgress);
}

TEST(Progress, NoItemsAnywhereIsNoPlan) {
  TempDir tmp;
  put(tmp.path / "a.md", "# nothing\n", 1);
  auto picked = pick_plan(tmp.path, SESSION);
  ASSERT_TRUE(picked.has_value());
  EXPECT_FALSE(picked->has_value());
}

// The broken file is the newest, so it is reached first. The search then stops with its path
// instead of falling back to good.md.
TEST(Progress, NonUtf8CandidateStopsWithAnErrorNamingIt) {
  TempDir tmp;
  put(tmp.path / "bad.md", "- [x] \xff\xfe\n", 1);
  put(tmp.path / "good.md", "- [x] fine\n", 100);
  auto picked = pick_plan(tmp.path, SESSION);
  ASSERT_FALSE(picked.has_value());
  EXPECT_EQ(picked.error().path, tmp.path / "bad.md");
  EXPECT_TRUE(picked.error().text().starts_with("I/O error in " + (tmp.path / "bad.md").string() + ": "));
  // The message is put together when text() is called, so the same error reads in Spanish while
  // the guard is alive.
  tarnwick_core::lang::OverrideGuard es(tarnwick_core::lang::Lang::Es);
  EXPECT_TRUE(picked.error().text().starts_with("error de E/S en "));
}

// Unlike a missing folder, a path that exists but cannot be listed is reported, and the error
// names that path.
TEST(Progress, AFileWhereTheFolderShouldBeIsAnError) {
  TempDir tmp;
  put(tmp.path / "plans", "x", 0);
  auto picked = pick_plan(tmp.path / "plans", SESSION);
  ASSERT_FALSE(picked.has_value());
  EXPECT_EQ(picked.error().path, tmp.path / "plans");
}
