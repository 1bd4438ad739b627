// The editor's protocol with its file job on a real folder: loading, the
// disk check, the banner, "Keep mine", a refused save, "Overwrite", a reload
// asked during a save, and CRLF and the mode kept by a save.

#include <tarnwick_app/workspace/editor/editor.hpp>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tarnwick::editor_view {
namespace {

namespace fs = std::filesystem;

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "editor-test-XXXXXX").string();
    root = fs::canonical(mkdtemp(tmpl.data()));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void put(const std::string& name, const std::string& bytes) { std::ofstream(root / name, std::ios::binary) << bytes; }
  std::string slurp(const std::string& name) {
    std::ifstream in(root / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Pumps until nothing is in flight (a minute at most).
  static void settle(Editor& e) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      e.pump();
      if (e.in_flight() == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the editor's job never answered";
  }
  // A disk check now: the first sets the clock, the next (2 s later) sends.
  void check(Editor& e) {
    clock += 2.5;
    e.check_disk(clock);
    settle(e);
  }
  // Bumps the modification time so the change is seen whatever the clock's grain.
  void touch_later(const std::string& name) {
    struct stat st {};
    ASSERT_EQ(::stat((root / name).c_str(), &st), 0);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 5;
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / name).c_str(), times, 0), 0);
  }
  fs::path root;
  double clock = 100;
};

TEST_F(EditorTest, SavingKeepsCrlfAndMode) {
  put("a.txt", "one\r\ntwo\r\n");
  ::chmod((root / "a.txt").c_str(), 0751);
  Editor e = Editor::open("s1", root, "a.txt");
  settle(e);
  ASSERT_TRUE(e.buffer());
  EXPECT_EQ(*e.buffer(), "one\ntwo\n");
  EXPECT_FALSE(e.dirty());
  *e.buffer() += "three\n";
  EXPECT_TRUE(e.dirty());
  e.apply(Action::Save);
  EXPECT_EQ(e.save_status(), SaveStatus::Saving);
  e.apply(Action::Save);  // a second Save while saving does nothing
  settle(e);
  EXPECT_EQ(e.save_status(), SaveStatus::Idle);
  EXPECT_FALSE(e.dirty());
  EXPECT_EQ(slurp("a.txt"), "one\r\ntwo\r\nthree\r\n");
  struct stat st {};
  ::stat((root / "a.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
}

TEST_F(EditorTest, RefusedFilesSayWhy) {
  put("mixed.txt", "a\r\nb\n");
  put("nul.txt", std::string("a\0b", 3));
  fs::create_symlink("mixed.txt", root / "link.txt");
  put("big.txt", std::string(1048577, 'x'));
  struct Case {
    const char* name;
    std::string sentence;
  };
  const Case cases[] = {
      {"mixed.txt", "The file mixes LF and CRLF line ends. The editor never changes line ends, so it does not open this file."},
      {"nul.txt", "The file has a NUL byte, so it is not text."},
      {"link.txt", "This is not a regular file (a symlink or a special file). The editor opens regular files only."},
      {"big.txt", "The file has 1.0 MiB. The editor opens files up to 1.0 MiB."},
  };
  for (const Case& c : cases) {
    Editor e = Editor::open("s1", root, c.name);
    settle(e);
    const Failed* failed = std::get_if<Failed>(&e.state());
    ASSERT_TRUE(failed) << c.name;
    EXPECT_EQ(failed->sentence, c.sentence);
  }
}

TEST_F(EditorTest, ChangeOnDiskWhileCleanReloadsAndWhileDirtyShowsTheBanner) {
  put("a.txt", "v1\n");
  Editor e = Editor::open("s1", root, "a.txt");
  settle(e);
  e.check_disk(clock);  // the first check only starts the clock
  put("a.txt", "v2\n");
  touch_later("a.txt");
  check(e);
  settle(e);
  EXPECT_EQ(*e.buffer(), "v2\n");
  EXPECT_FALSE(e.banner());

  *e.buffer() = "mine\n";
  put("a.txt", "v3\n");
  touch_later("a.txt");
  check(e);
  ASSERT_TRUE(e.banner());
  ASSERT_TRUE(std::holds_alternative<ChangedOnDisk>(*e.banner()));
  EXPECT_EQ(*e.buffer(), "mine\n");

  // Keep mine: the same disk version raises nothing more, and a save is refused.
  e.apply(Action::KeepMine);
  EXPECT_FALSE(e.banner());
  check(e);
  EXPECT_FALSE(e.banner());
  e.apply(Action::Save);
  settle(e);
  EXPECT_EQ(e.save_status(), SaveStatus::Conflict);
  ASSERT_TRUE(e.banner());
  EXPECT_TRUE(std::holds_alternative<SaveRefused>(*e.banner()));
  EXPECT_EQ(slurp("a.txt"), "v3\n");

  // Overwrite writes the buffer whatever is on disk.
  e.apply(Action::Overwrite);
  settle(e);
  EXPECT_EQ(slurp("a.txt"), "mine\n");
  EXPECT_FALSE(e.dirty());
  EXPECT_FALSE(e.banner());
}

TEST_F(EditorTest, ReloadDuringASaveMakesTheSaveStale) {
  put("a.txt", "v1\n");
  Editor e = Editor::open("s1", root, "a.txt");
  settle(e);
  *e.buffer() = "typed\n";
  e.apply(Action::Save);
  e.apply(Action::Reload);
  settle(e);
  // The file was written, then read back into the buffer.
  EXPECT_EQ(slurp("a.txt"), "typed\n");
  EXPECT_EQ(*e.buffer(), "typed\n");
  EXPECT_FALSE(e.dirty());
  EXPECT_EQ(e.save_status(), SaveStatus::Idle);
}

TEST_F(EditorTest, DeletedFileGivesTheNoticeThenARefusedSaveThenOverwriteCreatesIt) {
  put("a.txt", "v1\n");
  Editor e = Editor::open("s1", root, "a.txt");
  settle(e);
  e.check_disk(clock);
  *e.buffer() = "kept\n";
  fs::remove(root / "a.txt");
  check(e);
  ASSERT_TRUE(e.disk_error());
  EXPECT_TRUE(e.disk_error()->starts_with("The file on disk can not be read: ")) << *e.disk_error();
  e.apply(Action::Save);
  settle(e);
  EXPECT_EQ(e.save_status(), SaveStatus::Conflict);
  e.apply(Action::Overwrite);
  settle(e);
  EXPECT_EQ(slurp("a.txt"), "kept\n");
}

// A file the user may not write is not replaced, though its folder would let
// a rename through: the save says why and the bytes and mode stay.
TEST_F(EditorTest, ReadOnlyFileIsNotReplaced) {
  put("ro.txt", "keep me ñ\n");
  ::chmod((root / "ro.txt").c_str(), 0444);
  Editor e = Editor::open("s1", root, "ro.txt");
  settle(e);
  ASSERT_TRUE(e.buffer());
  *e.buffer() += "typed\n";
  e.apply(Action::Save);
  settle(e);
  EXPECT_EQ(e.save_status(), SaveStatus::Failed);
  ASSERT_TRUE(e.save_error());
  EXPECT_EQ(*e.save_error(), "The file was not saved: The file is read-only. Nothing was written");
  EXPECT_TRUE(e.dirty());
  EXPECT_EQ(slurp("ro.txt"), "keep me ñ\n");
  e.apply(Action::Overwrite);
  settle(e);
  EXPECT_EQ(slurp("ro.txt"), "keep me ñ\n");
  struct stat st {};
  ::stat((root / "ro.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  for (const auto& entry : fs::directory_iterator(root))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tarnwick-tmp-")) << entry.path();
}

// Whether the text area keeps every character, for both character sizes
// ImGui may be built with.
TEST(TextAreaCharacters, SixteenBitCharactersStopAtTheBasicPlane) {
  struct Case {
    std::string text;
    bool fits16;
  };
  const Case cases[] = {
      {"plain ascii\n", true},
      {"ñandú — ü € 中文 ｱ \xef\xbf\xbf", true},  // up to U+FFFF
      {"second \xf0\x9f\x98\x80 smile", false},  // U+1F600
      {"\xf0\x90\x8d\x88 end", false},            // U+10348
      {"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fits_text_area(c.text, 2), c.fits16) << c.text;
    EXPECT_TRUE(fits_text_area(c.text, 4)) << c.text;
  }
}

// A file with characters past U+FFFF: with this build's 16-bit text area it
// opens read-only, says why, and no save touches it; with 32-bit characters
// it is edited and saved with every character kept.
TEST_F(EditorTest, CharactersBeyondTheBasicPlaneAreNeverDestroyed) {
  const std::string bytes = "second \xf0\x9f\x98\x80 smile \xf0\x90\x8d\x88 end";
  put("emoji.txt", bytes);
  Editor e = Editor::open("s1", root, "emoji.txt");
  settle(e);
  ASSERT_TRUE(e.buffer());
  const Ready& ready = std::get<Ready>(e.state());
  if (TEXT_AREA_CHAR_SIZE < 4) {
    EXPECT_TRUE(e.read_only());
    ASSERT_TRUE(ready.read_only);
    EXPECT_NE(ready.read_only->find("read-only"), std::string::npos);
    *e.buffer() += "x";
    e.apply(Action::Save);
    e.apply(Action::Overwrite);
    settle(e);
    EXPECT_EQ(slurp("emoji.txt"), bytes);
  } else {
    EXPECT_FALSE(e.read_only());
    *e.buffer() += "x";
    e.apply(Action::Save);
    settle(e);
    EXPECT_EQ(slurp("emoji.txt"), bytes + "x");
  }
}

}  // namespace
}  // namespace tarnwick::editor_view
