#include <tarnwick_app/kb_worker/build.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include <platform/files.hpp>
#include <platform/rfc3339.hpp>
#include <tarnwick_kb/store.hpp>
#include <tarnwick_kb/summary.hpp>

#include "fifo_guard.hpp"
#include "git_repo.hpp"

namespace {

namespace fs = std::filesystem;
namespace kw = tarnwick::kb_worker;
namespace kb = tarnwick_kb;

class KbBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kb-build-XXXXXX";
    base_ = ::mkdtemp(tmpl);
    project_ = base_ / "project";
    kb_ = base_ / "state" / "kb" / "p";
    fs::create_directories(project_);
  }
  void TearDown() override { fs::remove_all(base_); }
  // Each file is dated a minute back, as files are that were edited before
  // a build: a record read within its file's own second is read again by
  // the next build, which the tests of reuse here are not about.
  void write(const fs::path& rel, std::string_view text) {
    fs::create_directories((project_ / rel).parent_path());
    std::ofstream(project_ / rel, std::ios::binary) << text;
    timespec back[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    ::utimensat(AT_FDCWD, (project_ / rel).c_str(), back, 0);
  }
  auto paths_of(const kb::model::Map& m) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const auto& f : m.files) out.push_back(f.path);
    return out;
  }
  fs::path base_, project_, kb_;
};

// map.json of a folder without its "built_at" line, for comparing two builds.
auto map_text_without_time(const fs::path& dir) -> std::string {
  std::ifstream in(dir / "map.json", std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  const auto at = text.find("\"built_at\"");
  if (at == std::string::npos) return text;
  return text.erase(at, text.find('\n', at) - at);
}

TEST_F(KbBuild, GitListingMetadataAndSkips) {
  tw_test::repo(project_);
  write("src/lib.rs", "pub fn lib() {}\n");
  write(".gitignore", "ignored.rs\n");
  write("ignored.rs", "fn hidden() {}\n");
  write("untracked.py", "def loose(): pass\n");
  write("exact.py", std::string(1048576 - 1, '#') + "\n");
  write("over.py", std::string(1048577, '#'));
  write("old.js", "function old() {}\n");
  write(std::string("bad\xff.rs"), "fn odd() {}\n");
  write("gone.rs", "fn gone() {}\n");
  ASSERT_EQ(::symlink("src/lib.rs", (project_ / "link.rs").c_str()), 0);
  tw_test::git(project_, {"add", "src/lib.rs", ".gitignore", "link.rs", "exact.py", "over.py", "old.js", "gone.rs"});
  tw_test::git(project_, {"commit", "-q", "-m", "files"});
  fs::remove(project_ / "gone.rs");  // still in git's index, no longer a file
  timespec times[2] = {{-86400 * 400, 0}, {-86400 * 400 - 1, 500000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (project_ / "old.js").c_str(), times, 0), 0);

  auto listed = kw::file_index(project_, true);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_FALSE(listed->truncated);
  EXPECT_EQ(std::count(listed->paths.begin(), listed->paths.end(), fs::path("ignored.rs")), 0);
  EXPECT_EQ(std::count(listed->paths.begin(), listed->paths.end(), fs::path("link.rs")), 1);
  auto inputs = kw::file_inputs(project_, listed->paths);
  EXPECT_TRUE(std::none_of(inputs.begin(), inputs.end(), [](const auto& i) { return i.path == "link.rs"; }));
  auto old = std::find_if(inputs.begin(), inputs.end(), [](const auto& i) { return i.path == "old.js"; });
  ASSERT_NE(old, inputs.end());
  EXPECT_EQ(old->mtime, -86400 * 400);  // -34560000.5 s: the fraction dropped

  auto map = kw::build_map(project_, true, kb_, "proj", 2);
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(paths_of(*map), (std::vector<std::string>{"exact.py", "old.js", "src/lib.rs", "untracked.py"}));
  EXPECT_EQ(map->skipped.too_large, 1u);
  EXPECT_EQ(map->skipped.unsupported, 1u);  // .gitignore
  EXPECT_EQ(map->skipped.parse_error, 1u);  // the non-UTF-8 name
  EXPECT_EQ(map->files[1].mtime, -86400 * 400);
  auto stored = kb::store::load(kb_);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, *map);
  EXPECT_TRUE(fs::exists(kb_ / "SUMMARY.md"));
}

TEST_F(KbBuild, IncrementalReuseAndSchemaChange) {
  write("a.rs", "fn a() {}\n");
  write("b.rs", "fn b() {}\n");
  auto first = kw::build_map(project_, false, kb_, "p", 1);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->files.size(), 2u);
  // Same size and mtime: the old record stays although the text changed.
  struct stat st{};
  ::stat((project_ / "a.rs").c_str(), &st);
  write("a.rs", "fn z() {}\n");
  timespec keep[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, (project_ / "a.rs").c_str(), keep, 0);
  write("b.rs", "fn b2() {}\n");
  auto second = kw::build_map(project_, false, kb_, "p", 1);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->files[0].symbols[0].name, "a");
  EXPECT_EQ(second->files[1].symbols[0].name, "b2");
  // A stored map of another schema is no previous map.
  std::ofstream(kb_ / "map.json") << R"({"schema": 1})";
  auto third = kw::build_map(project_, false, kb_, "p", 1);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->files[0].symbols[0].name, "z");
  // Any other load error ends the build.
  std::ofstream(kb_ / "map.json") << "{";
  auto fourth = kw::build_map(project_, false, kb_, "p", 1);
  ASSERT_FALSE(fourth);
  EXPECT_TRUE(fourth.error().starts_with("map JSON is invalid: ")) << fourth.error();
}

// The thread's rebuild from the map it kept gives the file a build from
// the stored map gives, byte for byte but the time; a map.json written by
// anyone else since sends it back to the file.
TEST_F(KbBuild, AKeptMapRebuildsWhatChangedAndYieldsToAnotherWriter) {
  for (int i = 0; i < 1200; ++i)  // more than one run of the writer's threads
    write("src/m" + std::to_string(i) + ".rs", "pub fn f" + std::to_string(i) + "() {}\nfn g() { f0(); }\n");
  kw::MapCache cache;
  auto first = kw::build_map(project_, false, kb_, "p", 4, cache);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ((*first)->files.size(), 1200u);
  EXPECT_EQ(cache.dir, kb_);
  EXPECT_EQ(cache.texts.size(), 1200u);

  auto file_text = map_text_without_time;
  // A changed file and a new one, rebuilt from the kept map and, in a copy
  // of the folder, from the stored one.
  const fs::path copy = base_ / "copy";
  fs::copy(kb_, copy);
  write("src/m7.rs", "pub fn seven() {}\n");
  write("src/new.rs", "pub fn fresh() {}\n");
  auto kept = kw::build_map(project_, false, kb_, "p", 4, cache);
  ASSERT_TRUE(kept) << kept.error();
  auto stored = kw::build_map(project_, false, copy, "p", 4);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(file_text(kb_), file_text(copy));
  // The rebuild made on the last listing while the new one was taken is
  // dropped whole: the folder holds the two files and nothing else.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(kb_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"SUMMARY.md", "map.json"}));
  auto loaded = kb::store::load(kb_);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->files, stored->files);
  auto seven = std::find_if((*loaded)->files.begin(), (*loaded)->files.end(),
                            [](const auto& f) { return f.path == "src/m7.rs"; });
  ASSERT_NE(seven, (*loaded)->files.end());
  EXPECT_EQ(seven->symbols.at(0).name, "seven");

  // Another writer's map.json (a record changed behind the same size and
  // time) is read back, not the kept copy.
  auto other = **loaded;
  other.files.front().symbols.front().name = "theirs";
  ASSERT_TRUE(kb::store::save(kb_, other, "other", 1));
  auto after = kw::build_map(project_, false, kb_, "p", 4, cache);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ((*after)->files.front().symbols.front().name, "theirs");
  EXPECT_NE(file_text(kb_).find("\"theirs\""), std::string::npos);

  // A failed build leaves nothing kept.
  fs::remove_all(project_);
  EXPECT_FALSE(kw::build_map(project_, false, kb_, "p", 4, cache));
  EXPECT_TRUE(cache.dir.empty());
  EXPECT_TRUE(cache.texts.empty());
}

// A rebuild from the kept map (and the kept listing) gives the records a
// build from nothing gives and writes SUMMARY.md as a summary of the new map
// would read, after edits that keep what it counts and after edits that
// change a count, a line, a name or the list of files.
TEST_F(KbBuild, AKeptMapsSummaryAndListingFollowEveryEdit) {
  tw_test::repo(project_);
  write("a.rs", "pub fn shared() {}\n");
  write("b.rs", "fn b() { shared(); }\n");
  write("c.rs", "fn c() { shared(); }\n");
  kw::MapCache cache;
  ASSERT_TRUE(kw::build_map(project_, true, kb_, "p", 2, cache));
  auto read_summary = [&] {
    std::ifstream in(kb_ / "SUMMARY.md", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Each edit a second later than the last, as an editor saves; the other
  // files keep their records.
  int second = 0;
  auto edit = [&](const char* rel, std::string_view text) {
    write(rel, text);
    fs::last_write_time(project_ / rel, fs::file_time_type::clock::now() + std::chrono::seconds(++second));
  };
  struct Edit {
    const char* what;
    std::function<void()> apply;
    const char* shows;  ///< a text the summary holds after the edit
  };
  const std::vector<Edit> edits = {
      {"a comment after the code", [&] { edit("b.rs", "fn b() { shared(); }\n// note\n"); }, "`a.rs` - used by 2 files"},
      {"the used function one line down", [&] { edit("a.rs", "\npub fn shared() {}\n"); }, "a.rs:2) - used by 2 files"},
      {"a use taken away", [&] { edit("c.rs", "fn c() {}\n"); }, "a.rs:2) - used by 1 file"},
      {"a function renamed, same size", [&] { edit("a.rs", "\npub fn common() {}\n"); },
       "other names are ambiguous.\n\nNone."},
      {"a new file", [&] { edit("d.py", "def d(): pass\n"); }, "Total: 4 files"},
      {"a file that is not mapped", [&] { edit("notes.txt", "text\n"); }, "- unsupported: 1"},
      {"a file removed", [&] { fs::remove(project_ / "b.rs"); }, "Total: 3 files"},
      {"nothing at all", [] {}, "Total: 3 files"},
  };
  int step = 0;
  for (const Edit& e : edits) {
    e.apply();
    auto built = kw::build_map(project_, true, kb_, "p", 2, cache);
    ASSERT_TRUE(built) << e.what << ": " << built.error();
    auto fresh = kw::build_map(project_, true, base_ / "fresh" / std::to_string(++step), "p", 2);
    ASSERT_TRUE(fresh) << e.what << ": " << fresh.error();
    EXPECT_EQ((*built)->files, fresh->files) << e.what;
    EXPECT_EQ((*built)->skipped, fresh->skipped) << e.what;
    EXPECT_EQ(map_text_without_time(kb_), map_text_without_time(base_ / "fresh" / std::to_string(step))) << e.what;
    const std::string summary = read_summary();
    EXPECT_EQ(summary, kb::summary::summary(**built, "p")) << e.what;
    EXPECT_NE(summary.find(e.shows), std::string::npos) << e.what << ":\n" << summary;
  }
}

// The knowledge-base thread's rebuilds follow the project folder's watch:
// after edits that add, remove or rename nothing, only the written files
// are looked at again, without a listing; anything else is listed again.
// After every step the kept map is the map a full index of the folder
// gives, and a step that can follow the watch did.
TEST_F(KbBuild, AWatchedRebuildEqualsAFullIndexAfterEveryChange) {
  tw_test::repo(project_);
  write("src/a.rs", "pub fn shared() {}\n");
  write("src/b.rs", "fn b() { shared(); } // ─ 箱\n");
  write("lib/c.py", "def c():\n    pass\n");
  write("web/d.ts", "export function d() {}\n");
  write(".gitignore", "out/\n");
  write("out/skip.rs", "fn skip() {}\n");
  tw_test::git(project_, {"add", "-A"});
  tw_test::git(project_, {"commit", "-q", "-m", "files"});
  tw_test::git(project_, {"branch", "other"});
  kw::MapCache cache;
  // The first build of a folder is not watched (a start builds every
  // project once); the second arms the watch before it lists the folder.
  ASSERT_TRUE(kw::build_map(project_, true, kb_, "p", 2, cache));
  EXPECT_FALSE(cache.watch.has_value());
  ASSERT_TRUE(kw::build_map(project_, true, kb_, "p", 2, cache));
  ASSERT_TRUE(cache.watch.has_value());
  EXPECT_TRUE(cache.listed);
  // A second no rebuild of the test has reached: a record of a file dated
  // then holds the size and time a second edit within that second keeps.
  std::int64_t racy = 0;
  {
    const auto at = platform::rfc3339::parse(cache.map.built_at);
    ASSERT_TRUE(at);
    racy = std::chrono::floor<std::chrono::seconds>(*at).time_since_epoch().count() + 100;
  }
  auto dated = [&](const char* rel, std::string_view text, std::int64_t second) {
    write(rel, text);
    const timespec at[2] = {{second, 0}, {second, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (project_ / rel).c_str(), at, 0), 0);
  };
  struct Step {
    const char* what;
    std::function<void()> apply;
    bool listed;  ///< whether the rebuild must list the folder again
  };
  const std::vector<Step> steps = {
      {"an edit inside a file", [&] { write("src/b.rs", "fn b() { shared(); shared(); } // ─ 箱\n"); }, false},
      {"an edit dated in a second no rebuild has reached", [&] { dated("src/a.rs", "pub fn common() {}\n", racy); },
       false},
      {"another of the same size within that second", [&] { dated("src/a.rs", "pub fn sharer() {}\n", racy); }, false},
      {"a file grown past the size limit",
       [&] { write("lib/c.py", "def c():\n    pass\n" + std::string(kb::build::MAX_FILE_BYTES, '#')); }, false},
      {"a file that is no longer UTF-8", [&] { write("web/d.ts", "export function d() {} // \xff\xfe\n"); }, false},
      {"a written file that is ignored", [&] { write("out/skip.rs", "fn skipped() {}\n"); }, false},
      {"a new file", [&] { write("src/new.rs", "pub fn fresh() {} // 😀\n"); }, true},
      {"an edit after the new file", [&] { write("src/new.rs", "pub fn fresher() {} // 😀\n"); }, false},
      {"a file renamed", [&] { fs::rename(project_ / "src/new.rs", project_ / "src/renamed.rs"); }, true},
      {"a file moved into a new folder",
       [&] {
         fs::create_directories(project_ / "deep/er");
         fs::rename(project_ / "src/renamed.rs", project_ / "deep/er/moved.rs");
       },
       true},
      {"an edit in the new folder", [&] { write("deep/er/moved.rs", "pub fn moved() {}\n"); }, false},
      {"a file removed", [&] { fs::remove(project_ / "src/b.rs"); }, true},
      {"the ignore rules changed", [&] { write(".gitignore", "\n"); }, true},
      {"a switch to another branch",
       [&] {
         tw_test::git(project_, {"add", "-A"});
         tw_test::git(project_, {"commit", "-q", "-m", "more"});
         tw_test::git(project_, {"checkout", "-q", "other"});
       },
       true},
      {"nothing at all", [] {}, false},
  };
  int step = 0;
  for (const Step& s : steps) {
    s.apply();
    auto built = kw::build_map(project_, true, kb_, "p", 2, cache);
    ASSERT_TRUE(built) << s.what << ": " << built.error();
    EXPECT_EQ(cache.listed, s.listed) << s.what;
    const fs::path fresh_dir = base_ / "fresh" / std::to_string(++step);
    auto fresh = kw::build_map(project_, true, fresh_dir, "p", 2);
    ASSERT_TRUE(fresh) << s.what << ": " << fresh.error();
    EXPECT_EQ((*built)->files, fresh->files) << s.what;
    EXPECT_EQ((*built)->skipped, fresh->skipped) << s.what;
    EXPECT_EQ(map_text_without_time(kb_), map_text_without_time(fresh_dir)) << s.what;
  }
  // The edits within the last rebuild's second were each read again.
  auto loaded = kb::store::load(kb_);
  ASSERT_TRUE(loaded && *loaded);
  auto a = std::find_if((*loaded)->files.begin(), (*loaded)->files.end(), [](const auto& f) { return f.path == "src/a.rs"; });
  ASSERT_NE(a, (*loaded)->files.end());
  ASSERT_FALSE(a->symbols.empty());
  EXPECT_EQ(a->symbols.front().name, "shared");  // the branch's own file again
}

// A large listing is looked at on several threads, to the same inputs in
// the same order: regular files kept, folders, links and missing paths dropped.
TEST_F(KbBuild, ALargeListingGivesTheSameInputsOnAnyNumberOfThreads) {
  std::vector<fs::path> paths;
  for (int i = 0; i < 5000; ++i) {
    const std::string name = "f" + std::to_string(i) + ".rs";
    switch (i % 4) {
      case 0: write(name, std::string(std::size_t(i % 97), 'x')); break;
      case 1: fs::create_directories(project_ / name); break;
      case 2: ASSERT_EQ(::symlink("f0.rs", (project_ / name).c_str()), 0); break;
      default: break;  // listed but missing
    }
    paths.push_back(name);
  }
  auto one = kw::file_inputs(project_, paths, 1);
  ASSERT_EQ(one.size(), 1250u);
  EXPECT_EQ(one[1].path, "f4.rs");
  EXPECT_EQ(one[1].size, 4u);
  for (unsigned threads : {2u, 3u, 15u}) EXPECT_TRUE(kw::file_inputs(project_, paths, threads) == one) << threads;
}

TEST_F(KbBuild, VanishedAndSwappedFilesAreParseErrors) {
  write("gone.rs", "fn gone() {}\n");
  write("swap.rs", "fn swap() {}\n");
  write("dir/inner.rs", "fn inner() {}\n");
  write("pipe.rs", "fn pipe() {}\n");
  write("grown.rs", "fn grown() {}\n");
  write("../outside/secret.rs", "fn secret() {}\n");
  std::vector<fs::path> paths = {"gone.rs", "swap.rs", "dir/inner.rs", "pipe.rs", "grown.rs"};
  auto inputs = kw::file_inputs(project_, paths);
  ASSERT_EQ(inputs.size(), 5u);
  // Between the listing and the read: one file goes, one becomes a link, a
  // folder on the way becomes a link out of the project, one becomes a named
  // pipe nobody writes to, one grows past the size limit.
  fs::remove(project_ / "gone.rs");
  fs::remove(project_ / "swap.rs");
  ASSERT_EQ(::symlink((base_ / "outside/secret.rs").c_str(), (project_ / "swap.rs").c_str()), 0);
  fs::rename(project_ / "dir", base_ / "dir-moved");
  ASSERT_EQ(::symlink((base_ / "outside").c_str(), (project_ / "dir").c_str()), 0);
  write("../outside/inner.rs", "fn planted() {}\n");
  fs::remove(project_ / "pipe.rs");
  ASSERT_TRUE(tw_test::make_fifo(project_ / "pipe.rs"));
  write("grown.rs", "fn grown() {}\n" + std::string(kb::build::MAX_FILE_BYTES, '/'));
  // Read as one file's reader does, and beneath the folder the build opened once.
  const platform::files::UniqueFd folder(::open(project_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.get(), 0);
  const kb::build::Reader readers[] = {
      [&](const fs::path& p) { return kw::read_source(project_, p); },
      [&](const fs::path& p) { return kw::read_source_at(folder.get(), p); },
  };
  for (const auto& reader : readers) {
    kb::model::Map map;
    EXPECT_TRUE(tw_test::finishes(project_ / "pipe.rs", [&] {
      map = kb::build::build_with_limit(inputs, nullptr, "t", kb::build::FILE_LIMIT, reader);
    })) << "the named pipe blocked the build";
    EXPECT_TRUE(map.files.empty());
    EXPECT_EQ(map.skipped.parse_error, 5u);
    EXPECT_EQ(reader("pipe.rs"), std::unexpected(std::string("not a regular file")));
    EXPECT_EQ(reader("grown.rs"), std::unexpected(std::string("the file grew past the size limit")));
  }
}

TEST_F(KbBuild, WalkWithoutGit) {
  write("x/a.py", "def a(): pass\n");
  write(".git/config", "");
  write("y.ts", "function y() {}\n");
  auto listed = kw::file_index(project_, false);
  ASSERT_TRUE(listed) << listed.error();
  auto sorted = listed->paths;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<fs::path>{"x/a.py", "y.ts"}));
  auto none = kw::file_index(base_ / "missing", false);
  EXPECT_FALSE(none);
  auto notgit = kw::file_index(base_ / "missing", true);
  EXPECT_FALSE(notgit);
}

TEST(KbBuildClock, UtcStamp) {
  auto t = kw::utc_now();
  ASSERT_EQ(t.size(), 20u);
  EXPECT_EQ(t[10], 'T');
  EXPECT_EQ(t.back(), 'Z');
}

}  // namespace
