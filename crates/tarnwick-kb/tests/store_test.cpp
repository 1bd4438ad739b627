/*
 * Checks how a map becomes text and files and is read back. The MapFile tests work on text alone,
 * comparing `write_map` with a fixed layout and feeding `read_map` good and bad input. The
 * StoreFiles tests work in a temporary folder, through `save` and `load` or through the separately
 * made record texts, which must end in the same file. `sample` and GOLDEN describe the same map
 * and have to change together. Two tests also touch process-wide state, one by setting the umask
 * and one by forking a child.
 */
#include <tarnwick_kb/store.hpp>
#include <tarnwick_kb/memory.hpp>
#include <tarnwick_kb/usage.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "print.hpp"

namespace {

using namespace tarnwick_kb::model;
namespace st = tarnwick_kb::store;
namespace fs = std::filesystem;

// Gives each test a new folder under /tmp and deletes it with its contents afterwards, so tests do
// not see each other's files.
class StoreFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kb-store-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so the file is flushed and closed by the end of this statement
    // and can be read at once.
    std::ofstream(p, std::ios::binary) << text;
  }
  auto read(const fs::path& p) -> std::string {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Names directly in the test folder that look like the store's temporary files, with a leading
  // dot and a `.tmp` ending; subfolders are not searched.
  auto temps() -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      auto n = e.path().filename().string();
      if (n.starts_with(".") && n.ends_with(".tmp")) out.push_back(n);
    }
    return out;
  }
  fs::path dir_;
};

// Covers the cases the layout has to show: a negative mtime, a symbol with and one without a
// parent, a member reference, and a file whose lists are both empty.
auto sample() -> Map {
  Map m;
  m.built_at = "2026-01-02T03:04:05Z";
  m.skipped = {1, 2, 3};
  m.files.push_back(FileRecord{.path = "src/a.rs",
                               .size = 10,
                               .mtime = -5,
                               .lang = Lang::Rust,
                               .symbols = {{"S", SymbolKind::Struct, 1, 2, std::nullopt},
                                           {"new", SymbolKind::Method, 3, 4, "S"}},
                               .refs = {{"run", 3, true}}});
  m.files.push_back(FileRecord{.path = "b.py", .size = 0, .mtime = 7, .lang = Lang::Python});
  return m;
}

// The exact bytes expected for `sample`: field order, two-space indents, a missing parent written
// as null, an empty list kept on one line, and no newline at the end.
constexpr std::string_view GOLDEN = R"({
  "schema": 2,
  "built_at": "2026-01-02T03:04:05Z",
  "skipped": {
    "too_large": 1,
    "unsupported": 2,
    "parse_error": 3
  },
  "truncated": false,
  "files": [
    {
      "path": "src/a.rs",
      "size": 10,
      "mtime": -5,
      "lang": "rust",
      "symbols": [
        {
          "name": "S",
          "kind": "struct",
          "line": 1,
          "end_line": 2,
          "parent": null
        },
        {
          "name": "new",
          "kind": "method",
          "line": 3,
          "end_line": 4,
          "parent": "S"
        }
      ],
      "refs": [
        {
          "name": "run",
          "line": 3,
          "member": true
        }
      ]
    },
    {
      "path": "b.py",
      "size": 0,
      "mtime": 7,
      "lang": "python",
      "symbols": [],
      "refs": []
    }
  ]
})";

TEST(MapFile, LayoutGoldenAndRoundTrip) {
  auto text = st::write_map(sample());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, GOLDEN);
  auto back = st::read_map(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, sample());
  // Writing what was read must give the same bytes again, so reading loses nothing the layout
  // holds.
  EXPECT_EQ(*st::write_map(*back), GOLDEN);
  Map empty;
  empty.built_at = "x";
  auto e = st::write_map(empty);
  EXPECT_NE(e->find("\"files\": []"), std::string::npos);
  EXPECT_EQ(st::read_map(*e)->files.size(), 0u);
}

// A large map is put into text in runs on several threads: the bytes are
// those of one writer, whatever the count of files and of threads, records
// with and without symbols and names that need escapes among them.
TEST(MapFile, ALargeMapWritesTheSameBytesOnAnyNumberOfThreads) {
  auto big = [](std::size_t files) {
    Map m = sample();
    m.files.clear();
    // The divisors 7, 3 and 4 share no factor, so the variations meet in every combination: file 0
    // has a quoted path and no lists, file 7 a quoted path with both lists, file 12 a plain path
    // with neither. The first 100 files also have a negative mtime.
    for (std::size_t i = 0; i < files; ++i) {
      FileRecord f{.path = "src/m" + std::to_string(i) + (i % 7 ? ".rs" : "/\"q\".py"),
                   .size = i,
                   .mtime = std::int64_t(i) - 100,
                   .lang = i % 7 ? Lang::Rust : Lang::Python};
      if (i % 3)
        f.symbols = {{"f" + std::to_string(i), SymbolKind::Function, 1, 9, std::nullopt},
                     {"m\u00e9\n", SymbolKind::Method, 2, 3, "T" + std::to_string(i % 5)}};
      if (i % 4) f.refs = {{"g", std::uint32_t(i), i % 2 == 0}};
      m.files.push_back(std::move(f));
    }
    return m;
  };
  // The counts lie just below, on and just past multiples of 512 (1537 is 3 * 512 + 1), so sharing
  // the files out evenly leaves a remainder in some cases and none in others.
  for (std::size_t files : {511u, 512u, 1024u, 1537u, 5000u}) {
    const Map m = big(files);
    // The text made on one thread is the reference for the other thread counts.
    auto one = st::write_map(m, 1);
    ASSERT_TRUE(one);
    for (unsigned threads : {2u, 3u, 8u, 16u}) {
      auto many = st::write_map(m, threads);
      ASSERT_TRUE(many);
      EXPECT_EQ(*many, *one) << files << " files on " << threads << " threads";
    }
    auto back = st::read_map(*one);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, m);
  }
}

TEST(MapFile, ReadingRules) {
  std::string sym = R"({"name":"f","kind":"function","line":1,"end_line":2,"parent":null})";
  // The argument goes into the files list as it is, so `3` makes a record that is no object and an
  // empty string makes an empty list.
  auto map_with = [](std::string file) {
    return R"({"schema":2,"built_at":"t","skipped":{"too_large":0,"unsupported":0,"parse_error":0},"truncated":false,"files":[)" +
           file + "]}";
  };
  auto file_with = [](std::string lang, std::string symbols) {
    return R"({"path":"a","size":1,"mtime":-1,"lang":")" + lang + R"(","symbols":[)" + symbols + R"(],"refs":[]})";
  };
  struct Case {
    std::string text;
    // A missing parent reads as none and unknown fields are skipped, but a missing `end_line` or a
    // repeated field is an error. Language and kind names are case-sensitive. 4294967296 is 2^32,
    // one more than a 32-bit line number can hold, and 7.0 is refused although its value is whole.
    std::string message;  // empty: reads
  } cases[] = {
      {map_with(file_with("rust", sym)), ""},
      {map_with(file_with("rust", R"({"name":"f","kind":"function","line":1,"end_line":2})")), ""},
      {map_with(file_with("rust", R"({"name":"f","kind":"function","line":1,"end_line":2,"extra":[1]})")), ""},
      {map_with(file_with("Rust", sym)),
       "unknown variant `Rust`, expected one of `rust`, `typescript`, `tsx`, `javascript`, `python`"},
      {map_with(file_with("rust", R"({"name":"f","kind":"Function","line":1,"end_line":2})")),
       "unknown variant `Function`, expected one of `function`, `method`, `struct`, `enum`, `union`, `trait`, "
       "`type_alias`, `class`, `interface`, `module`, `macro`, `constant`"},
      {map_with(file_with("rust", R"({"name":"f","kind":"function","line":1})")), "missing field `end_line`"},
      {map_with(file_with("rust", R"({"name":"f","name":"g","kind":"function","line":1,"end_line":1})")),
       "duplicate field `name`"},
      {map_with(file_with("rust", R"({"name":"f","kind":"function","line":4294967296,"end_line":1})")), "?"},
      {map_with(file_with("rust", R"({"name":"f","kind":"function","line":7.0,"end_line":1})")), "invalid type"},
      {map_with("3"), "invalid type: integer `3`, expected struct FileRecord"},
      {R"([])", "?"},
      {R"("x")", "invalid type: string \"x\", expected struct Map"},
  };
  for (const auto& c : cases) {
    auto r = st::read_map(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << (r ? "" : r.error());
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    // A `?` asks for a failure without fixing its message; the other messages are compared as
    // prefixes, so whatever follows them is free.
    if (c.message != "?") {
      EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
    }
  }
  auto noparent = st::read_map(map_with(file_with("rust", R"({"name":"f","kind":"function","line":1,"end_line":2})")));
  EXPECT_FALSE(noparent->files[0].symbols[0].parent);
  // Dropping the first character removes the opening brace, which puts `zzz` in the same object
  // ahead of the known fields. Unknown fields are thus skipped at the top level too.
  auto extra_top = R"({"zzz":1,)" + map_with("").substr(1);
  EXPECT_TRUE(st::read_map(extra_top));
}

TEST(MapDir, OnlyUuids) {
  auto ok = st::map_dir("/state", "0123ABCD-89ab-CDEF-0123-456789abcdef");
  ASSERT_TRUE(ok);
  // Hex digits of either case are accepted, and the id goes into the path as written, without
  // being lowered.
  EXPECT_EQ(*ok, fs::path("/state/kb/0123ABCD-89ab-CDEF-0123-456789abcdef"));
  // The id becomes a folder name, so just the 8-4-4-4-12 form passes. Refused here are an id
  // without dashes, one in braces, one with a seven-digit first group, one with an extra group,
  // one with the non-hex digit `g`, an empty string, and strings that would act as steps in the
  // path.
  for (const char* bad : {"0123abcd89abcdef0123456789abcdef", "{0123abcd-89ab-cdef-0123-456789abcdef}",
                          "0123abc-89ab-cdef-0123-456789abcdef", "0123abcd-89ab-cdef-0123-456789abcdef-0000", "..",
                          "", "0123abcd-89ab-cdef-0123-456789abcdeg", "../../../../../../etc/passwd"}) {
    auto r = st::map_dir("/state", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "the project id is not a UUID");
  }
}

TEST(KbErrorText, Exact) {
  EXPECT_EQ(st::KbError::schema(1).text(), "map schema 1 is not the supported schema 2");
  EXPECT_EQ(st::KbError::json("x").text(), "map JSON is invalid: x");
  EXPECT_EQ((st::KbError{st::KbError::Kind::Io, "boom"}).text(), "map I/O failed: boom");
  // The docs have a schema number of their own, 1, apart from the map's 2. The third field is the
  // number that was found.
  EXPECT_EQ((st::KbError{st::KbError::Kind::DocsSchema, {}, 3}).text(), "docs schema 3 is not the supported schema 1");
}

TEST_F(StoreFiles, LoadOutcomes) {
  // A folder that does not exist and one without a map.json are both a success holding nothing, so
  // callers must check the inner optional as well as the result.
  for (const auto& d : {dir_ / "missing", dir_}) {
    auto none = st::load(d);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
  // The schema is judged before the rest. Valid JSON without a usable schema number is reported as
  // schema 0: an array, a missing field, a string, 2.0, a negative number. 4294967298 is 2^32 + 2
  // and would become the supported 2 if cut to 32 bits. Text that is not JSON gives a Json error,
  // and so does the last case, whose schema is right but whose other fields are missing.
  struct Case {
    std::string text;
    std::optional<std::uint32_t> schema;  // nothing: a Json error
  } cases[] = {
      {R"({"schema": 1})", 1},  {"[]", 0}, {"{}", 0}, {R"({"schema": "2"})", 0}, {R"({"schema": 2.0})", 0},
      {R"({"schema": -2})", 0}, {R"({"schema": 4294967298})", 0}, {"", std::nullopt}, {"{} x", std::nullopt},
      {R"({"schema": 2})", std::nullopt},
  };
  for (const auto& c : cases) {
    write(dir_ / "map.json", c.text);
    auto r = st::load(dir_);
    ASSERT_FALSE(r) << c.text;
    if (c.schema) {
      EXPECT_EQ(r.error().kind, st::KbError::Kind::Schema) << c.text;
      EXPECT_EQ(r.error().found, *c.schema) << c.text;
    } else {
      EXPECT_EQ(r.error().kind, st::KbError::Kind::Json) << c.text;
    }
  }
  fs::remove(dir_ / "map.json");
  // A folder in the map's place exists but cannot be read as a file, which must be an I/O error
  // and not pass for a missing map.
  fs::create_directory(dir_ / "map.json");
  auto r = st::load(dir_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, st::KbError::Kind::Io);
}

// Every file of a project's knowledge base is private to the user, whatever
// the umask, and an older file open to others is made private when written.
TEST_F(StoreFiles, EveryKbFileIsPrivate) {
  namespace mem = tarnwick_kb::memory;
  namespace use = tarnwick_kb::usage;
  // Under this mask new files would normally come out as 0644 and folders as 0755, so the private
  // modes checked below have to be set by the code under test.
  const mode_t old_mask = ::umask(022);
  auto kb = dir_ / "kb" / "p";
  ASSERT_TRUE(st::save(kb, sample(), "# S\n"));
  ASSERT_TRUE(use::append(kb, {1700000000, use::UseCommand::Map, std::nullopt}));
  const fs::path global = dir_ / "kb" / "global";
  // Made by hand with open modes, 0755 here and 0644 for the memory file, so the append to it
  // below has to tighten what already exists.
  fs::create_directories(global);
  { std::ofstream(global / mem::FILE_NAME) << ""; }
  ::chmod((global / mem::FILE_NAME).c_str(), 0644);
  mem::Entry e;
  e.id = "a1";
  e.text = "fact";
  ASSERT_TRUE(mem::append(kb, mem::Add{e}));
  ASSERT_TRUE(mem::append(global, mem::Pending{e}));
  ::umask(old_mask);
  for (const fs::path& file : {kb / "map.json", kb / "SUMMARY.md", kb / "usage.jsonl", kb / mem::FILE_NAME, global / mem::FILE_NAME}) {
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    // st_mode also holds the file type, so the mask keeps just the permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }
  // The folders too: kb/ and each project's folder, also one made open to
  // others before.
  for (const fs::path& folder : {dir_ / "kb", kb, global}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
}

// A map saved from its records' texts, some kept from an earlier write,
// is the file `save` writes; the pieces go out in batches (more of them
// than one system call takes) and the stamp given is the file's.
TEST_F(StoreFiles, RecordTextsKeptFromAnEarlierWriteSaveTheSameFile) {
  Map m = sample();
  // Copied before the clear below, which destroys the original.
  const FileRecord first = m.files[0];
  m.files.clear();
  for (int i = 0; i < 3000; ++i) {
    FileRecord f = first;
    f.path = "src/f" + std::to_string(i) + ".rs";
    f.size = std::uint64_t(i);
    m.files.push_back(f);
  }
  // With no known texts, every record's text is made new.
  auto fresh = st::record_texts(m, {}, 3);
  ASSERT_TRUE(fresh);
  ASSERT_EQ(fresh->size(), m.files.size());
  std::vector<std::string> known = *fresh;
  // An empty text marks a record to be written anew. Clearing indexes 0, 3, 6 and so on mixes 1000
  // of those with 2000 kept texts; texts and records are matched by position.
  for (std::size_t i = 0; i < known.size(); i += 3) known[i].clear();
  auto again = st::record_texts(m, known, 2);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *fresh);
  auto whole = st::write_map(m, 1);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*st::map_text(m, *again), *whole);

  auto kb = dir_ / "kb" / "p";
  auto pieces = st::map_pieces(m, *again);
  ASSERT_TRUE(pieces);
  auto saved = st::save_pieces(kb, *pieces, "# S\n");
  ASSERT_TRUE(saved);
  EXPECT_EQ(read(kb / "map.json"), *whole);
  EXPECT_EQ(*saved, st::stamp(kb / "map.json"));
  ASSERT_TRUE(st::save(kb, m, "# S\n"));
  // Both saves write the same bytes, so the stamp tells one written file from another and not one
  // content from another.
  EXPECT_NE(*saved, st::stamp(kb / "map.json"));  // a new file, a new stamp

  // The ends of the range: a single record needs no separator, and an empty list has its own short
  // form.
  Map one = sample();
  one.files.resize(1);
  auto single = st::record_texts(one, {}, 1);
  EXPECT_EQ(*st::map_text(one, *single), *st::write_map(one));
  Map none = sample();
  none.files.clear();
  EXPECT_EQ(*st::map_text(none, {}), *st::write_map(none));
}

TEST_F(StoreFiles, SaveThenLoad) {
  auto kb = dir_ / "kb" / "p";
  ASSERT_TRUE(st::save(kb, sample(), "# S\n"));
  EXPECT_EQ(read(kb / "map.json"), GOLDEN);
  EXPECT_EQ(read(kb / "SUMMARY.md"), "# S\n");
  auto back = st::load(kb);
  // The first test is for an error, the second for a map being there; both must hold before the
  // double dereference.
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, sample());
  for (const auto& e : fs::directory_iterator(kb)) EXPECT_FALSE(e.path().filename().string().ends_with(".tmp"));
  // `save` writes the schema number it finds in the map, so the 3 reaches the disk and it is
  // `load` that refuses it.
  Map other = sample();
  other.schema = 3;
  ASSERT_TRUE(st::save(kb, other, ""));
  auto r = st::load(kb);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), st::KbError::schema(3));
}

TEST_F(StoreFiles, FailedSaveLeavesOldMapAndNoTemporaries) {
  write(dir_ / "map.json", "old");
  // A file cannot be renamed over a folder, and the file put inside keeps the folder from being
  // removed as empty, so the summary cannot be put in place. map.json itself could be replaced;
  // finding `old` there shows that a save failing on the summary leaves no new map behind.
  fs::create_directory(dir_ / "SUMMARY.md");
  write(dir_ / "SUMMARY.md" / "keep", "x");
  auto r = st::save(dir_, sample(), "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, st::KbError::Kind::Io);
  EXPECT_EQ(read(dir_ / "map.json"), "old");
  EXPECT_TRUE(temps().empty());
}

// A build cut off mid-write (its process killed) leaves its temporary files;
// the next save removes those whose process has ended and keeps the ones a
// running process may still be writing, and every other file.
TEST_F(StoreFiles, ASaveRemovesTheTemporariesOfEndedProcesses) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // `_exit` skips the exit handlers and stream buffers copied from the test process, so no test
  // output is written twice.
  if (child == 0) ::_exit(0);
  int status = 0;
  // An ended child keeps its pid as a zombie until it is waited for, and could pass for a running
  // process until then.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The parent of the test process serves as a running process other than the one doing the save.
  const std::string dead = std::to_string(child), live = std::to_string(::getppid());
  // The names have the form dot, target file, pid, number, `.tmp`. Leftovers of docs.json go too,
  // not just those of the map and summary.
  const std::vector<std::string> stale = {".map.json." + dead + ".0.tmp", ".SUMMARY.md." + dead + ".12.tmp",
                                          ".docs.json." + dead + ".3.tmp"};
  // Each misses one condition for removal: the pid is still running, the pid is not a number, the
  // number after it is missing, the leading dot is missing, or the file is no temporary at all.
  const std::vector<std::string> kept = {".map.json." + live + ".1.tmp", ".map.json.x.1.tmp", ".map.json." + dead + ".tmp",
                                         "map.json." + dead + ".1.tmp", "notes.md"};
  for (const auto& n : stale) write(dir_ / n, "cut off");
  for (const auto& n : kept) write(dir_ / n, "keep");
  ASSERT_TRUE(st::save(dir_, sample(), "# S\n"));
  for (const auto& n : stale) EXPECT_FALSE(fs::exists(dir_ / n)) << n;
  // Comparing the content also catches a file that was removed and written again.
  for (const auto& n : kept) EXPECT_EQ(read(dir_ / n), "keep") << n;
  EXPECT_EQ(read(dir_ / "map.json"), GOLDEN);
}

TEST_F(StoreFiles, WriteTempNames) {
  // Same folder, target and process, so the pid alone could not keep the two names apart.
  auto a = st::write_temp(dir_, "map.json", "1");
  auto b = st::write_temp(dir_, "map.json", "2");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // The pid in the name is what lets a later save tell whether the writer has ended.
  std::string prefix = ".map.json." + std::to_string(::getpid()) + ".";
  EXPECT_TRUE(a->filename().string().starts_with(prefix)) << *a;
  EXPECT_TRUE(a->filename().string().ends_with(".tmp"));
  // A missing folder is reported as an error and not created.
  auto bad = st::write_temp(dir_ / "none", "map.json", "1");
  EXPECT_FALSE(bad);
}

}  // namespace
