#include <tarnwick_kb/build.hpp>

#include <algorithm>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include <tarnwick_kb/store.hpp>

#include "print.hpp"

namespace {

using namespace tarnwick_kb::model;
namespace b = tarnwick_kb::build;
namespace fs = std::filesystem;

// Files held in memory; every read is counted.
struct FakeTree {
  std::map<std::string, std::string> files;
  mutable std::mutex m;
  mutable std::vector<std::string> reads;
  auto reader() const -> b::Reader {
    return [this](const fs::path& p) -> std::expected<std::string, std::string> {
      std::lock_guard lock(m);
      reads.push_back(p.native());
      auto it = files.find(p.native());
      if (it == files.end()) return std::unexpected(std::string("No such file or directory"));
      return it->second;
    };
  }
};

auto in(std::string path, std::uint64_t size = 10, std::int64_t mtime = 1) -> b::FileInput {
  return {fs::path(std::move(path)), size, mtime};
}

TEST(Build, OrderOfTestsAndCounters) {
  FakeTree t;
  t.files = {{"a.rs", "fn a() {}"}, {"bad.rs", std::string("fn \xff() {}")}, {"ok.py", "def f(): pass\n"}};
  std::vector<b::FileInput> inputs = {
      in("README.md", 5'000'000),               // unsupported before too large
      in("big.py", b::MAX_FILE_BYTES + 1),      // too large, never read
      in("edge.py", b::MAX_FILE_BYTES),         // exactly 1 MiB is read (missing here: parse_error)
      in(std::string("n\xff.rs")),              // path not UTF-8
      in("bad.rs"),                             // text not UTF-8
      in("gone.rs"),                            // vanished
      in("a.rs"),
      in("ok.py"),
  };
  auto m = b::build_with_limit(inputs, nullptr, "T", b::FILE_LIMIT, t.reader());
  EXPECT_EQ(m.skipped, (Skipped{.too_large = 1, .unsupported = 1, .parse_error = 4}));
  ASSERT_EQ(m.files.size(), 2u);
  EXPECT_EQ(m.files[0].path, "a.rs");
  EXPECT_EQ(m.files[1].lang, Lang::Python);
  EXPECT_EQ(m.built_at, "T");
  EXPECT_EQ(m.schema, 2u);
  EXPECT_FALSE(m.truncated);
  std::sort(t.reads.begin(), t.reads.end());
  EXPECT_EQ(t.reads, (std::vector<std::string>{"a.rs", "bad.rs", "edge.py", "gone.rs", "ok.py"}));
}

TEST(Build, ReuseBySizeAndMtime) {
  FakeTree t;
  t.files = {{"a.rs", "fn a() {}"}, {"b.rs", "fn b() {}"}};
  std::vector<b::FileInput> inputs = {in("a.rs"), in("b.rs")};
  auto first = b::build_with_limit(inputs, nullptr, "1970-01-01T00:00:02Z", b::FILE_LIMIT, t.reader());
  first.skipped.parse_error = 9;  // a previous map's counters never carry over
  t.reads.clear();
  t.files["a.rs"] = "fn changed_in_the_same_second() {}";
  t.files["b.rs"] = "fn b2() {}";
  std::vector<b::FileInput> again = {in("a.rs"), in("b.rs", 11), in("c/moved.rs")};
  t.files["c/moved.rs"] = "fn m() {}";
  auto second = b::build_with_limit(again, &first, "1970-01-01T00:00:03Z", b::FILE_LIMIT, t.reader());
  EXPECT_EQ(t.reads, (std::vector<std::string>{"b.rs", "c/moved.rs"}));
  ASSERT_EQ(second.files.size(), 3u);
  EXPECT_EQ(second.files[0].symbols[0].name, "a");
  EXPECT_EQ(second.files[1].symbols[0].name, "b2");
  EXPECT_EQ(second.files[1].size, 11u);
  EXPECT_EQ(second.skipped.parse_error, 0u);
}

// A file edited again within the second its record was read keeps its size
// and its time in whole seconds: the record is not trusted, the file is read
// again, and the map holds what the file now defines.
TEST(Build, ARecordReadWithinItsFilesSecondIsReadAgain) {
  FakeTree t;
  t.files = {{"a.rs", "fn first() {}"}, {"old.rs", "fn old() {}"}};
  // Both files at second 100; the build began in that same second.
  std::vector<b::FileInput> inputs = {in("a.rs", 13, 100), in("old.rs", 11, 99)};
  auto first = b::build_with_limit(inputs, nullptr, "1970-01-01T00:01:40Z", b::FILE_LIMIT, t.reader());
  ASSERT_EQ(first.files[0].symbols[0].name, "first");
  t.files["a.rs"] = "fn again() {}";  // 13 bytes, still second 100
  t.reads.clear();
  auto second = b::build_with_limit(inputs, &first, "1970-01-01T00:01:45Z", b::FILE_LIMIT, t.reader());
  EXPECT_EQ(t.reads, (std::vector<std::string>{"a.rs"})) << "the older file is trusted";
  EXPECT_EQ(second.files[0].symbols[0].name, "again");
  // Read after that second, the record holds from then on.
  t.reads.clear();
  b::build_with_limit(inputs, &second, "1970-01-01T00:01:50Z", b::FILE_LIMIT, t.reader());
  EXPECT_TRUE(t.reads.empty());
  // A map whose time cannot be read trusts nothing.
  second.built_at = "later";
  t.reads.clear();
  b::build_with_limit(inputs, &second, "1970-01-01T00:01:55Z", b::FILE_LIMIT, t.reader());
  EXPECT_EQ(t.reads.size(), 2u);
}

TEST(Build, SortedByPathBytes) {
  FakeTree t;
  std::vector<b::FileInput> inputs;
  for (const char* p : {"a/b.rs", "a.rs", "a.b.rs", "B.rs"}) {
    t.files[p] = "";
    inputs.push_back(in(p));
  }
  auto m = b::build_with_limit(inputs, nullptr, "", b::FILE_LIMIT, t.reader());
  std::vector<std::string> paths;
  for (const auto& f : m.files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"B.rs", "a.b.rs", "a.rs", "a/b.rs"}));
}

TEST(Build, Limit) {
  FakeTree t;
  std::vector<b::FileInput> inputs;
  for (int i = 0; i < 5; ++i) {
    std::string p = "f" + std::to_string(i) + ".rs";
    t.files[p] = "";
    inputs.push_back(in(p));
  }
  auto m = b::build_with_limit(inputs, nullptr, "", 4, t.reader());
  EXPECT_EQ(m.files.size(), 4u);
  EXPECT_TRUE(m.truncated);
  EXPECT_EQ(m.files.back().path, "f3.rs");
  auto exact = b::build_with_limit(inputs, nullptr, "", 5, t.reader());
  EXPECT_FALSE(exact.truncated);
}

TEST(Build, ThreadsGiveTheSameBytes) {
  // Small files only, and large ones among them too many to be parsed all
  // at once: each file is read once and the map is the same on any count.
  const std::uint64_t large = b::MAX_FILE_BYTES * 3 / 5;
  for (int large_every : {0, 5, 40}) {
    FakeTree t;
    std::vector<b::FileInput> inputs;
    for (int i = 0; i < 300; ++i) {
      std::string p = "m" + std::to_string(i % 7) + "/f" + std::to_string(i) + (i % 3 ? ".rs" : ".py");
      t.files[p] = i % 3 ? "struct S; fn f" + std::to_string(i) + "() { g(); x.h(); }\n"
                         : "class C:\n    def m(self):\n        run()\n";
      if (i % 11 == 0) t.files[p] = "\xfe";
      const bool is_large = large_every > 0 && i % large_every == 0;
      inputs.push_back(in(p, is_large ? large + std::uint64_t(i) : 10 + std::uint64_t(i), i));
    }
    auto one = tarnwick_kb::store::write_map(b::build_with_limit(inputs, nullptr, "T", b::FILE_LIMIT, t.reader(), 1));
    for (unsigned threads : {2u, 8u}) {
      t.reads.clear();
      auto many =
          tarnwick_kb::store::write_map(b::build_with_limit(inputs, nullptr, "T", b::FILE_LIMIT, t.reader(), threads));
      ASSERT_TRUE(one && many);
      EXPECT_EQ(*one, *many) << large_every << " " << threads;
      std::sort(t.reads.begin(), t.reads.end());
      EXPECT_EQ(t.reads.size(), inputs.size()) << large_every << " " << threads;
      EXPECT_EQ(std::adjacent_find(t.reads.begin(), t.reads.end()), t.reads.end()) << "a file read twice";
    }
  }
}

}  // namespace

namespace {

TEST(Build, ConsumingGivesTheSameMap) {
  FakeTree t;
  std::vector<b::FileInput> inputs;
  for (int i = 0; i < 40; ++i) {
    std::string p = "f" + std::to_string(i) + ".rs";
    t.files[p] = "fn f" + std::to_string(i) + "() { g(); }";
    inputs.push_back(in(p));
  }
  auto first = b::build_with_limit(inputs, nullptr, "1970-01-01T00:00:02Z", b::FILE_LIMIT, t.reader());
  inputs[3].size = 99;
  inputs.push_back(inputs[5]);  // a path listed twice
  auto copied = b::build_with_limit(inputs, &first, "2", b::FILE_LIMIT, t.reader());
  auto moved = b::build_consuming(inputs, Map(first), "2", b::FILE_LIMIT, t.reader());
  EXPECT_EQ(copied, moved);
}

}  // namespace

namespace {

// An update from the changed inputs alone gives the map and origins a whole
// rebuild gives, reading no more than it, after each kind of change; it
// declines (and leaves the previous map whole) when the inputs are not the
// previous build's.
TEST(Build, AnUpdateOfTheChangedInputsEqualsARebuild) {
  const std::string before = "1970-01-01T00:00:10Z";  // files dated 10 and later: read within that second
  auto fill = [](FakeTree& t) {
    t.files["a.rs"] = "fn a() { b(); }";
    t.files["b.py"] = "def b():\n    pass\n";
    t.files["c.ts"] = "function c() {}";
    t.files["notes.txt"] = "text";
    t.files["big.rs"] = "fn big() {}";
    t.files["bad.rs"] = "\xfe";
    t.files["late.rs"] = "fn late() {}";
  };
  const std::vector<b::FileInput> base = {in("b.py", 17, 1),    in("a.rs", 15, 2),     in("notes.txt", 4, 3),
                                          in("c.ts", 15, 4),    in("big.rs", b::MAX_FILE_BYTES + 1, 5),
                                          in("bad.rs", 1, 6),   in("late.rs", 12, 10)};
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, b::FileInput>> now;  ///< index, new input
    std::vector<std::pair<std::string, std::string>> texts;  ///< new file texts
  };
  const std::vector<Case> cases = {
      {"an edit", {{1, in("a.rs", 16, 20)}}, {{"a.rs", "fn aa() { b(); }"}}},
      {"a file grown past the limit", {{0, in("b.py", b::MAX_FILE_BYTES + 5, 20)}}, {}},
      {"a large file made small", {{4, in("big.rs", 11, 20)}}, {}},
      {"a file no longer UTF-8", {{3, in("c.ts", 2, 20)}}, {{"c.ts", "\xff\xfe"}}},
      {"a file made UTF-8", {{5, in("bad.rs", 9, 20)}}, {{"bad.rs", "fn ok() {}"}}},
      {"its metadata alone", {{1, in("a.rs", 15, 2)}}, {}},
      {"a file not mapped", {{2, in("notes.txt", 9, 20)}}, {}},
      {"two at once", {{1, in("a.rs", 16, 20)}, {3, in("c.ts", 14, 20)}}, {{"a.rs", "fn z() {}"}, {"c.ts", "function d() {}"}}},
  };
  for (const Case& c : cases) {
    FakeTree t;
    fill(t);
    const Map previous = b::build_with_limit(base, nullptr, before, b::FILE_LIMIT, t.reader());
    ASSERT_EQ(previous.files.size(), 4u) << c.what;
    std::vector<b::FileInput> inputs = base;
    std::vector<b::Changed> changed;
    for (const auto& [at, now] : c.now) {
      changed.push_back({at, inputs[at]});
      inputs[at] = now;
    }
    for (const auto& [path, text] : c.texts) t.files[path] = text;
    t.reads.clear();
    std::vector<std::size_t> whole_from;
    const Map whole = b::build_consuming(inputs, Map(previous), "1970-01-01T00:00:30Z", b::FILE_LIMIT, t.reader(), 1,
                                         &whole_from);
    auto whole_reads = t.reads;
    t.reads.clear();
    std::vector<std::size_t> from;
    const auto updated = b::update_consuming(inputs, changed, Map(previous), "1970-01-01T00:00:30Z", b::FILE_LIMIT,
                                             t.reader(), 2, &from);
    ASSERT_TRUE(updated.has_value()) << c.what;
    EXPECT_EQ(*updated, whole) << c.what;
    EXPECT_EQ(from, whole_from) << c.what;
    std::sort(whole_reads.begin(), whole_reads.end());
    std::sort(t.reads.begin(), t.reads.end());
    // No more than the rebuild reads (that one reads again the files that
    // failed, which the update leaves when their input is unchanged).
    EXPECT_TRUE(std::includes(whole_reads.begin(), whole_reads.end(), t.reads.begin(), t.reads.end())) << c.what;
    EXPECT_NE(std::find(t.reads.begin(), t.reads.end(), "late.rs"), t.reads.end()) << c.what << ": read in its second";
  }
  // Declined: a changed input not where it says, more inputs than the
  // limit, a map that holds a path twice.
  FakeTree t;
  fill(t);
  const Map previous = b::build_with_limit(base, nullptr, before, b::FILE_LIMIT, t.reader());
  const std::vector<b::Changed> elsewhere = {{0, in("a.rs", 15, 2)}};
  Map kept = previous;
  EXPECT_FALSE(b::update_consuming(base, elsewhere, std::move(kept), "x", b::FILE_LIMIT, t.reader(), 1, nullptr));
  EXPECT_EQ(kept, previous) << "a declined update leaves the map for the rebuild";
  EXPECT_FALSE(b::update_consuming(base, {}, Map(previous), "x", base.size() - 1, t.reader(), 1, nullptr));
  Map twice = previous;
  twice.files.insert(twice.files.begin(), twice.files.front());
  EXPECT_FALSE(b::update_consuming(base, {}, std::move(twice), "x", b::FILE_LIMIT, t.reader(), 1, nullptr));
}

}  // namespace
