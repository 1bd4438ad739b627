/*
 * Checks a store that keeps each prompt as a Markdown file named after its id. The pure functions
 * come first: slug turns a title into an id, and parse splits text into title and body. The
 * fixture then gives each test a fresh store whose folder does not exist yet, and the tests
 * compare exact file bytes, ids and error kinds. Files planted by hand beside the store's own show
 * what listing, checked reading, export and import accept or refuse.
 */
#include <tarnwick_core/settings/prompts.hpp>

#include <gtest/gtest.h>

#include <fstream>

#include "session_fixture.hpp"

namespace {

namespace pr = tarnwick_core::prompts;
namespace fs = std::filesystem;
using pr::PromptErrorKind;

// Binary mode keeps line endings untranslated, so comparisons see the exact bytes on disk.
std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(PromptSlug, TitlesToIds) {
  // Accented Latin letters lose their accent, and runs of spaces, underscores and dashes become
  // one dash, with none left at the ends. Other characters vanish without leaving a dash, so the
  // long dash in the third case joins its words. If nothing remains the id is "prompt", and ids
  // are cut at 64 characters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Café au lait!", "cafe-au-lait"},   {"  --Hello__World!!  ", "hello-world"},
      {"naïve\u2014test", "naivetest"},     {"Straße", "strae"},
      {"日本語", "prompt"},                 {"\U0001F600", "prompt"},
      {std::string(100, 'a'), std::string(64, 'a')},
      {"ÀÉÎÕÜ Ýÿ", "aeiou-yy"},
  };
  for (const auto& [title, id] : cases) EXPECT_EQ(pr::slug(title), id) << title;
}

TEST(PromptParse, HeadingFormAndFirstLine) {
  struct Case {
    std::string text, title, body;
  };
  // Only "# " with text after it, followed by a blank line, is taken off the body, and just one
  // blank line goes with it. Otherwise the first non-blank line, trimmed and cut to 80 characters,
  // is the title and the body stays the whole text.
  const std::vector<Case> cases = {
      {"# Fix tests\n\nRun the suite", "Fix tests", "Run the suite"},
      {"# Fix tests\r\n\r\nbody", "Fix tests", "body"},
      {"# Fix tests\n\n\nkept blank", "Fix tests", "\nkept blank"},
      {"#Title\nbody", "#Title", "#Title\nbody"},
      {"# \nsecond", "#", "# \nsecond"},
      {"\n  \n  first real line  \nmore", "first real line", "\n  \n  first real line  \nmore"},
      {"", "", ""},
      {std::string(90, 'x'), std::string(80, 'x'), std::string(90, 'x')},
  };
  for (const auto& c : cases) {
    auto [title, body] = pr::parse(c.text);
    EXPECT_EQ(title, c.title) << c.text;
    EXPECT_EQ(body, c.body) << c.text;
  }
}

class PromptStoreTest : public ::testing::Test {
 protected:
  session_test::TempDir tmp;
  pr::PromptStore store{tmp.path / "state" / "prompts"};
};

TEST_F(PromptStoreTest, CreateWritesExactBytesAndCountsUp) {
  auto first = store.create("Fix tests", "Run the suite");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->id, "fix-tests");
  EXPECT_EQ(bytes_of(store.dir / "fix-tests.md"), "# Fix tests\n\nRun the suite");
  // 11 bytes of heading, 2 line feeds and 13 bytes of body.
  EXPECT_EQ(bytes_of(store.dir / "fix-tests.md").size(), 26u);
  EXPECT_EQ(store.create("Notes", "a")->id, "notes");
  EXPECT_EQ(store.create("Notes", "b")->id, "notes-2");
  EXPECT_EQ(store.create("Notes", "c")->id, "notes-3");
  ASSERT_TRUE(store.remove("notes-2"));
  // Numbering takes the lowest free suffix, so the removed notes-2 is used again although notes-3
  // exists.
  EXPECT_EQ(store.create("Notes", "d")->id, "notes-2");
  auto long_two = store.create(std::string(100, 'a'), "");
  auto long_three = store.create(std::string(100, 'a'), "");
  // This is the second prompt with that title. The suffix has to fit within the 64 characters, so
  // the base shrinks to 62.
  EXPECT_EQ(long_three->id, std::string(62, 'a') + "-2");
  // The carriage return and the line feed each become a space, which keeps the heading on one
  // line; the body is not trimmed.
  EXPECT_EQ(store.create("a\r\nb", "  body kept  ")->title, "a  b");
  EXPECT_EQ(bytes_of(store.dir / "a-b.md"), "# a  b\n\n  body kept  ");
  EXPECT_EQ(store.create(" \r\n ", "x").error().text(), "the prompt title is empty");
  // A slug of this title would fall back to "prompt", so the missing file shows that the empty
  // title was refused before writing.
  EXPECT_FALSE(fs::exists(store.dir / "prompt.md"));
}

TEST_F(PromptStoreTest, UpdateKeepsTheFileName) {
  auto made = store.create("Old title", "body\n");
  auto updated = store.update(made->id, "New title", "body\n");
  ASSERT_TRUE(updated);
  // The id is the file name and stays fixed, so "old-title" now holds a prompt titled "New title".
  EXPECT_EQ(updated->id, "old-title");
  EXPECT_EQ(bytes_of(store.dir / "old-title.md"), "# New title\n\nbody\n");
  EXPECT_EQ(store.update("missing", "t", "").error().kind, PromptErrorKind::NotFound);
  // A malformed id is reported as invalid, not as missing; a leading dash is malformed too.
  EXPECT_EQ(store.update("Bad Id", "t", "").error().text(), "invalid prompt id \"Bad Id\"");
  EXPECT_EQ(store.remove("-x").error().kind, PromptErrorKind::InvalidId);
}

TEST_F(PromptStoreTest, ListSkipsWhatIsNotAPromptAndSorts) {
  EXPECT_TRUE(store.list()->empty());  // no folder yet
  ASSERT_TRUE(store.create("beta", "2"));
  ASSERT_TRUE(store.create("Alpha", "1"));
  put(store.dir / "x.md", "");
  put(store.dir / "My Prompt.md", "# skipped");
  // The heading adds 7 bytes to MAX_BYTES, which puts the file over the limit.
  put(store.dir / "big.md", "# big\n\n" + std::string(pr::MAX_BYTES, 'x'));
  // The bytes ff and fe cannot occur in UTF-8.
  put(store.dir / "bin.md", "# bin\n\n\xff\xfe");
  put(store.dir / "x.md.tmp", "# tmp");
  fs::create_symlink(store.dir / "beta.md", store.dir / "link.md");
  fs::create_directory(store.dir / "folder.md");
  auto listed = store.list();
  ASSERT_TRUE(listed) << listed.error().text();
  std::vector<std::string> ids;
  for (const auto& p : *listed) ids.push_back(p.id);
  // Order follows the titles, not the ids: the empty x.md has an empty title and so comes before
  // "Alpha" and "beta".
  EXPECT_EQ(ids, (std::vector<std::string>{"x", "alpha", "beta"}));
  // A prompt saved larger than the limit is written but no longer listed.
  ASSERT_TRUE(store.update("alpha", "Alpha", std::string(pr::MAX_BYTES, 'y')));
  EXPECT_EQ(store.list()->size(), 2u);
}

TEST_F(PromptStoreTest, CheckedReadRefusals) {
  fs::create_directories(store.dir);
  put(store.dir / "ok.md", "# ok\n\nbody");
  fs::create_symlink(store.dir / "ok.md", store.dir / "link.md");
  put(store.dir / "big.md", std::string(pr::MAX_BYTES + 1, 'x'));
  // The limit is inclusive: exactly MAX_BYTES is read, one byte more is refused.
  put(store.dir / "edge.md", std::string(pr::MAX_BYTES, 'x'));
  // A lone e9 byte is é in Latin-1 but an incomplete sequence in UTF-8, and is reported as Io.
  put(store.dir / "latin1.md", "caf\xe9");
  // The link is refused although its target would pass, so the check looks at the link itself.
  EXPECT_EQ(pr::read_checked(store.dir / "link.md").error().kind, PromptErrorKind::NotRegularFile);
  EXPECT_EQ(pr::read_checked(store.dir / "big.md").error().text(),
            "file " + (store.dir / "big.md").string() + " has 1048577 bytes; the limit is 1048576");
  EXPECT_EQ(pr::read_checked(store.dir / "edge.md")->size(), pr::MAX_BYTES);
  auto latin = pr::read_checked(store.dir / "latin1.md");
  ASSERT_FALSE(latin);
  EXPECT_EQ(latin.error().kind, PromptErrorKind::Io);
  EXPECT_EQ(pr::read_checked(store.dir).error().kind, PromptErrorKind::NotRegularFile);
  EXPECT_EQ(pr::read_checked(store.dir / "gone.md").error().kind, PromptErrorKind::Io);
}

TEST_F(PromptStoreTest, ExportAndImport) {
  auto made = store.create("Share me", "line one\nline two");
  const fs::path out = tmp.path / "out.md";
  ASSERT_TRUE(store.export_to(made->id, out));
  EXPECT_EQ(bytes_of(out), bytes_of(store.dir / "share-me.md"));
  put(tmp.path / "taken.md", "mine");
  // Export does not overwrite: an existing target is an error and keeps its content.
  EXPECT_EQ(store.export_to(made->id, tmp.path / "taken.md").error().kind, PromptErrorKind::AlreadyExists);
  EXPECT_EQ(bytes_of(tmp.path / "taken.md"), "mine");
  EXPECT_EQ(store.export_to("nope", tmp.path / "n.md").error().kind, PromptErrorKind::NotFound);
  // A parent that is a file: the export fails without leaving anything.
  EXPECT_EQ(store.export_to(made->id, tmp.path / "taken.md" / "x.md").error().kind, PromptErrorKind::Io);

  put(tmp.path / "plain.txt", "First line\nsecond");
  auto imported = store.import_from(tmp.path / "plain.txt");
  ASSERT_TRUE(imported) << imported.error().text();
  EXPECT_EQ(imported->id, "first-line");
  // The text has no heading, so its first line becomes the title and also stays in the body,
  // appearing twice in the file.
  EXPECT_EQ(bytes_of(store.dir / "first-line.md"), "# First line\n\nFirst line\nsecond");
  put(tmp.path / "blank.txt", "\n  \n");
  EXPECT_EQ(store.import_from(tmp.path / "blank.txt").error().kind, PromptErrorKind::EmptyTitle);
}

TEST_F(PromptStoreTest, AFolderThatCannotBeMadeFailsTheCreation) {
  // A plain file at "state" blocks the creation of state/prompts.
  put(tmp.path / "state", "a file where the folder should be");
  auto made = store.create("x", "y");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, PromptErrorKind::Io);
}

}  // namespace
