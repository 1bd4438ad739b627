/*
 * Checks how text files of a project are decoded, read and saved, with every access going through
 * an opened project root. Reading turns CRLF into LF and hands back the text, a line-end flag and
 * a fingerprint; saving takes all three, restores the line ends and refuses if the file no longer
 * matches the fingerprint. Failures from the path layer arrive wrapped under Kind::Files with
 * their own inner kind. The fixture builds the project in a temporary folder and looks at the disk
 * directly, so results are not judged by the code being tested.
 */
#include <tarnwick_core/project/text_file.hpp>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <tarnwick_core/lang/lang.hpp>

namespace fs = std::filesystem;
using namespace tarnwick_core::text_file;
using Kind = TextFileError::Kind;

namespace {

// The project is the subfolder "proj" and not the temporary folder itself, so tests can put files
// next to it that lie outside the project but are still removed in TearDown.
class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "text-file-test-XXXXXX").string();
    base = mkdtemp(tmpl.data());
    // The temporary folder may itself be reached through a link. Resolving it first lets a test
    // compare root with the path printed in an error message.
    root = fs::canonical(base) / "proj";
    fs::create_directories(root / "src");
    auto opened = tarnwick_core::files::Root::open(root);
    ASSERT_TRUE(opened.has_value());
    proj = *opened;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  // Writes straight to disk without the checks of write(), which is how tests play the part of
  // another program. The stream closes on return, so the bytes are there for the next step.
  void put(const fs::path& rel, const std::string& bytes) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream out(root / rel, std::ios::binary);
    out << bytes;
  }
  std::string slurp(const fs::path& rel) {
    std::ifstream in(root / rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Searches the whole tree, since a temporary file could be left beside a target in any
  // subfolder.
  bool no_temp_files() {
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.path().filename().string().starts_with(".tarnwick-tmp-")) return false;
    return true;
  }
  fs::path base;
  fs::path root;
  tarnwick_core::files::Root proj;
};

// When error is set, text and crlf are not looked at; otherwise they are the expected result of
// decoding.
struct DecodeCase {
  std::string bytes;
  std::optional<Kind> error;
  std::string text;
  bool crlf;
};

}  // namespace

// A CR without an LF after it counts as mixed line ends, even as the last byte. The strings with a
// NUL need an explicit length, since construction from a plain literal would stop there. Bytes
// that are both invalid UTF-8 and contain a NUL are reported as NotUtf8.
TEST(TextFileDecode, Table) {
  const DecodeCase cases[] = {
      {"", std::nullopt, "", false},
      {"a\nb\n", std::nullopt, "a\nb\n", false},
      {"a\r\nb\r\n", std::nullopt, "a\nb\n", true},
      {"a\r\nb\n", Kind::MixedLineEnds, "", false},
      {"a\rb", Kind::MixedLineEnds, "", false},
      {"a\r", Kind::MixedLineEnds, "", false},
      {std::string("a\0b", 3), Kind::NulByte, "", false},
      {std::string("\xff\0", 2), Kind::NotUtf8, "", false},
      {"ñ\r\n", std::nullopt, "ñ\n", true},
  };
  for (const DecodeCase& c : cases) {
    auto d = decode(c.bytes);
    if (c.error) {
      ASSERT_FALSE(d.has_value()) << c.bytes;
      EXPECT_EQ(d.error().kind, *c.error) << c.bytes;
    } else {
      ASSERT_TRUE(d.has_value()) << c.bytes;
      EXPECT_EQ(d->first, c.text);
      EXPECT_EQ(d->second, c.crlf);
    }
  }
}

// Only the part after the last dot counts, and a dot that starts the name does not begin an
// extension: ".gitignore" has none, while ".env.local" gives "local". An extension that is not
// valid UTF-8 also gives none.
TEST(TextFileLanguage, Extensions) {
  EXPECT_EQ(language_of("src/main.rs"), "rs");
  EXPECT_EQ(language_of("Makefile"), std::nullopt);
  EXPECT_EQ(language_of(".gitignore"), std::nullopt);
  EXPECT_EQ(language_of("archive.tar.gz"), "gz");
  EXPECT_EQ(language_of(".."), std::nullopt);
  EXPECT_EQ(language_of("x/.env.local"), "local");
  EXPECT_EQ(language_of("bad.\xff"), std::nullopt);
}

TEST_F(TextFileTest, SizeLimitIsExact) {
  put("big", std::string(SIZE_LIMIT, 'a'));
  // A file of exactly SIZE_LIMIT bytes is still read; one byte more is refused, and the error
  // carries both the real size and the limit.
  ASSERT_TRUE(read(proj, "big").has_value());
  put("big", std::string(SIZE_LIMIT + 1, 'a'));
  auto r = read(proj, "big");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::TooLarge);
  EXPECT_EQ(r.error().size, SIZE_LIMIT + 1);
  EXPECT_EQ(r.error().limit, SIZE_LIMIT);
}

TEST_F(TextFileTest, CrlfFileSavedUnchangedIsByteForByteTheSame) {
  put("src/win.txt", "one\r\ntwo\r\n");
  auto loaded = read(proj, "src/win.txt");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->crlf);
  EXPECT_EQ(loaded->text, "one\ntwo\n");
  // The text in memory has plain LF; the flag from the read is what brings the CRs back. Passing
  // false here would turn "one\r\n" into "one\n" on disk.
  auto saved = write(proj, "src/win.txt", loaded->text, loaded->crlf, loaded->fingerprint);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(slurp("src/win.txt"), "one\r\ntwo\r\n");
  EXPECT_TRUE(no_temp_files());
  auto now = stat(proj, "src/win.txt");
  ASSERT_TRUE(now.has_value());
  // The fingerprint returned by a save matches the file as it now stands, so an editor can use it
  // for its next save without reading again.
  EXPECT_EQ(*now, *saved);
}

// The link points to a regular file inside the same project and is refused all the same, by read,
// stat and write. A folder gets the same kind of error.
TEST_F(TextFileTest, LinksAreNotRegularEverywhere) {
  put("real.txt", "x");
  fs::create_symlink(root / "real.txt", root / "link.txt");
  EXPECT_EQ(read(proj, "link.txt").error().kind, Kind::NotRegular);
  EXPECT_EQ(stat(proj, "link.txt").error().kind, Kind::NotRegular);
  EXPECT_EQ(write(proj, "link.txt", "y", false, std::nullopt).error().kind, Kind::NotRegular);
  EXPECT_EQ(read(proj, "src").error().kind, Kind::NotRegular);
  EXPECT_EQ(slurp("real.txt"), "x");
}

TEST_F(TextFileTest, ChangedOnDiskWritesNothing) {
  put("a.txt", "first\n");
  auto loaded = read(proj, "a.txt");
  ASSERT_TRUE(loaded.has_value());
  put("b.txt", "other program\n");
  // A rename puts a different file under the old name, as programs do that save through a
  // temporary file.
  fs::rename(root / "b.txt", root / "a.txt");  // another program replaced it
  auto saved = write(proj, "a.txt", "mine\n", false, loaded->fingerprint);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, Kind::ChangedOnDisk);
  EXPECT_EQ(slurp("a.txt"), "other program\n");
  fs::remove(root / "a.txt");
  // With a fingerprint given, a deleted file also counts as changed, and the save must not bring
  // it back.
  EXPECT_EQ(write(proj, "a.txt", "mine\n", false, loaded->fingerprint).error().kind, Kind::ChangedOnDisk);
  EXPECT_FALSE(fs::exists(root / "a.txt"));
  EXPECT_TRUE(no_temp_files());
}

TEST_F(TextFileTest, NewFilesFollowTheUmaskAndExistingModesAreKept) {
  // The umask belongs to the whole process, so it is set just for this one write and put back
  // before any check can leave the test. With 022, a new file comes out as 0644.
  mode_t old = umask(022);
  ASSERT_TRUE(write(proj, "new.txt", "hi\n", false, std::nullopt).has_value());
  umask(old);
  EXPECT_EQ(fs::status(root / "new.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  put("secret.txt", "s\n");
  // Mode 0600 is narrower than a new file would get, so a save that replaced the file without
  // copying its mode would show up here.
  fs::permissions(root / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
  auto loaded = read(proj, "secret.txt");
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(write(proj, "secret.txt", "t\n", false, loaded->fingerprint).has_value());
  EXPECT_EQ(fs::status(root / "secret.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(slurp("secret.txt"), "t\n");
}

TEST_F(TextFileTest, PathsStayInsideTheProjectAndOutOfGit) {
  fs::create_directories(base / "outside");
  std::ofstream(base / "outside" / "x.txt") << "x";
  fs::create_directory_symlink(base / "outside", root / "escape");
  put(".git/config", "[core]\n");
  struct Case {
    fs::path rel;
    tarnwick_core::files::FilesError::Kind kind;
  };
  // Covers leaving by "..", by a path that first enters src, by a link to a folder, and by an
  // absolute path. The .git check ignores case and applies even though src/.GIT does not exist. A
  // missing parent folder is an Io error, so saving does not create folders.
  const Case cases[] = {
      {"../outside/x.txt", tarnwick_core::files::FilesError::Kind::Outside},
      {"src/../../outside/x.txt", tarnwick_core::files::FilesError::Kind::Outside},
      {"escape/x.txt", tarnwick_core::files::FilesError::Kind::Outside},
      {base / "outside" / "x.txt", tarnwick_core::files::FilesError::Kind::Outside},
      {".git/config", tarnwick_core::files::FilesError::Kind::InsideGit},
      {"src/.GIT/x", tarnwick_core::files::FilesError::Kind::InsideGit},
      {"missing/dir/x.txt", tarnwick_core::files::FilesError::Kind::Io},
  };
  for (const Case& c : cases) {
    auto r = read(proj, c.rel);
    ASSERT_FALSE(r.has_value()) << c.rel;
    EXPECT_EQ(r.error().kind, Kind::Files) << c.rel;
    EXPECT_EQ(r.error().files.kind, c.kind) << c.rel;
    auto w = write(proj, c.rel, "pwned", false, std::nullopt);
    ASSERT_FALSE(w.has_value()) << c.rel;
  }
  EXPECT_EQ(slurp(".git/config"), "[core]\n");
  // Error texts depend on the language in use; the guard holds it at English for the comparison
  // below.
  tarnwick_core::lang::OverrideGuard en(tarnwick_core::lang::Lang::En);
  EXPECT_EQ(read(proj, ".git/config").error().files.text(),
            "path " + (root / ".git/config").string() + " is inside .git, which tarnwick never writes");
}

TEST_F(TextFileTest, SavingOverAFolderIsRefusedBeforeAnythingIsWritten) {
  put("a.txt", "keep\n");
  // The folder is not empty, and its name looks like that of a text file, so only its type can
  // give it away.
  fs::create_directories(root / "dir.txt" / "inside");
  auto w = write(proj, "dir.txt", "x", false, std::nullopt);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().kind, Kind::NotRegular);
  EXPECT_TRUE(no_temp_files());
  EXPECT_EQ(slurp("a.txt"), "keep\n");
}

// Agents write in the same folders: a parent folder swapped for a link to
// somewhere else after the path was checked leads nowhere.
TEST_F(TextFileTest, AParentSwappedForALinkAfterTheCheckLeadsNowhere) {
  namespace files = tarnwick_core::files;
  fs::create_directories(base / "outside");
  std::ofstream(base / "outside" / "a.txt") << "outside";
  put("src/a.txt", "inside");
  // Needs unswap before it can run again, because src-real would already be there. The content of
  // both folders stays as it was; only what the name src leads to changes.
  auto swap = [&] {
    fs::rename(root / "src", root / "src-real");
    fs::create_directory_symlink(base / "outside", root / "src");
  };
  auto unswap = [&] {
    fs::remove(root / "src");
    fs::rename(root / "src-real", root / "src");
  };
  struct Op {
    const char* name;
    std::function<std::optional<TextFileError>()> run;
  };
  // Reduces the different result types of read, stat and write to one optional error, so that all
  // four operations fit in the same table.
  auto err = [](auto r) -> std::optional<TextFileError> {
    if (r) return std::nullopt;
    return r.error();
  };
  const Op ops[] = {
      {"read", [&] { return err(read(proj, "src/a.txt")); }},
      {"stat", [&] { return err(stat(proj, "src/a.txt")); }},
      {"write", [&] { return err(write(proj, "src/a.txt", "pwned", false, std::nullopt)); }},
      {"write new", [&] { return err(write(proj, "src/b.txt", "pwned", false, std::nullopt)); }},
  };
  for (const Op& op : ops) {
    // The hook runs after the path has been checked and before the file is touched. It is cleared
    // before the folders are put back, so later calls are not affected.
    files::BETWEEN_CHECK_AND_ACT = swap;
    auto failure = op.run();
    files::BETWEEN_CHECK_AND_ACT = nullptr;
    unswap();
    ASSERT_TRUE(failure.has_value()) << op.name;
    EXPECT_EQ(failure->kind, Kind::Files) << op.name;
    EXPECT_EQ(failure->files.kind, files::FilesError::Kind::Outside) << op.name << ": " << failure->files.text();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(base / "outside")) names.push_back(e.path().filename().string());
    // The outside folder must still hold just a.txt: no new b.txt, and no temporary file from a
    // save that began there.
    EXPECT_EQ(names, std::vector<std::string>{"a.txt"}) << op.name;
    std::ifstream in(base / "outside" / "a.txt");
    std::string outside((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(outside, "outside") << op.name;
    EXPECT_EQ(slurp("src/a.txt"), "inside") << op.name;
  }
}
