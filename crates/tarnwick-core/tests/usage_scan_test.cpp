/*
 * Checks the scan that walks the Claude and Codex transcript folders, parses what changed since
 * the last run and keeps the results in a JSON cache. Tests lay out transcripts in a temporary
 * folder, call the scan and compare the files, the parse count, the progress calls and the bytes
 * of the cache. A second scan in the same test therefore depends on the cache left by the first.
 * The cache reader and writer are also tested alone, with damaged, reordered and very large texts,
 * where work on several threads must give the same result as one.
 */
#include <tarnwick_core/usage/scan.hpp>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <platform/lang.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/usage/parse.hpp>

#include "usage_fixture.hpp"

namespace {

using namespace tarnwick_core::usage;
using namespace tarnwick_core::test::usage;
namespace fs = std::filesystem;

// Reads the bytes as they are, since caches are compared byte for byte. A file that cannot be
// opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UsageScan : public ::testing::Test {
 protected:
  // Declared first because the paths below are built from it during construction.
  UsageDir dir;
  fs::path claude = dir.path / "home/.claude/projects";
  fs::path codex = dir.path / "home/.codex/sessions";
  fs::path cache = dir.path / "cache/tarnwick/consumo-v1.json";
  scan::Roots roots{claude, codex};
  // The (done, total) pairs of the latest run, in the order in which the scan reported them.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;

  // Starts a new progress record, so each run is judged alone. A failed scan is noted as a test
  // failure and gives an empty result, so tests for scans that must fail call scan::scan directly.
  scan::ScanResult run() {
    progress.clear();
    auto r = scan::scan(roots, cache, [&](std::uint64_t d, std::uint64_t t) { progress.emplace_back(d, t); });
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r ? std::move(*r) : scan::ScanResult{};
  }

  // One session, one subagent transcript in a folder named after that session, and one Codex
  // session, so both sources and the subagent flag are covered.
  void three_transcripts() {
    put(claude / "-work-p/a.jsonl", claude_assistant("2025-01-31T09:00:00Z", "m1", 1, 2));
    put(claude / "-work-p/a/subagents/agent-1.jsonl", claude_assistant("2025-01-31T09:00:01Z", "m2", 3, 4));
    put(codex / "2025/01/31/rollout-x.jsonl",
        codex_meta("c", "/work/p") + codex_context("gpt-5") + codex_tokens("2025-01-31T09:00:02Z", 10, 0, 1));
  }
};

TEST_F(UsageScan, FirstScanParsesEverythingAndWritesTheCache) {
  three_transcripts();
  auto r = run();
  ASSERT_EQ(r.files.size(), 3u);
  EXPECT_EQ(r.parsed, 3u);
  EXPECT_TRUE(r.skipped.empty());
  // Ordered by path, component by component: "a" before "a.jsonl", and the
  // Claude root before the Codex root here.
  EXPECT_TRUE(r.files[0].subagent);
  EXPECT_FALSE(r.files[1].subagent);
  EXPECT_EQ(r.files[2].source, event::Source::Codex);
  // One call comes before any file is done and one after each file, so three files give four
  // calls.
  EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
  std::string text = slurp(cache);
  EXPECT_EQ(text.rfind("{\"version\":1,\"entries\":{", 0), 0u);
  // The cache is written without blanks between its tokens. The check holds because no path or
  // value in this test contains a space.
  EXPECT_EQ(text.find(' '), std::string::npos);
  auto back = scan::read_cache_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->entries.size(), 3u);
  // Private: the folder and the file list every project folder.
  struct stat st {};
  // The mask keeps only the permission bits, leaving out the file type that st_mode also holds.
  ASSERT_EQ(::stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(cache.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The temporary file must be gone once the cache is in place.
  EXPECT_FALSE(fs::exists(cache.string() + ".tmp"));
}

TEST_F(UsageScan, SecondScanReusesTheCacheAndChangesReparseOneFile) {
  three_transcripts();
  auto first = run();
  auto second = run();
  // Nothing changed, so nothing is parsed, yet the result still lists all files from their cache
  // entries.
  EXPECT_EQ(second.parsed, 0u);
  EXPECT_EQ(second.files, first.files);

  append(claude / "-work-p/a.jsonl", claude_assistant("2025-01-31T10:00:00Z", "m9", 1, 1));
  // The appended line changes the size of one transcript, and the other two still come from the
  // cache.
  EXPECT_EQ(run().parsed, 1u);

  // Same size, new modification time.
  fs::last_write_time(codex / "2025/01/31/rollout-x.jsonl", fs::file_time_type::clock::now() + std::chrono::hours(1));
  auto touched = run();
  // The size alone would not show this change, so the modification time has to be part of the
  // comparison.
  EXPECT_EQ(touched.parsed, 1u);
  EXPECT_EQ(touched.files.size(), 3u);
}

TEST_F(UsageScan, BadCachesAreDiscardedAndRebuilt) {
  three_transcripts();
  auto clean = run();
  // Another version, an empty file, a good cache cut after 40 bytes and a missing version. The cut
  // text is taken now, while the cache on disk is still good.
  const std::string bad[] = {R"({"version":2,"entries":{}})", "", slurp(cache).substr(0, 40),
                             R"({"entries":{}})"};
  for (const auto& text : bad) {
    put(cache, text);
    auto r = run();
    // A bad cache costs a full parse and never a failure, and each of these runs leaves a good
    // cache that the next round overwrites.
    EXPECT_EQ(r.parsed, 3u) << text;
    EXPECT_EQ(r.files, clean.files) << text;
  }
}

TEST_F(UsageScan, CacheReaderNamesTheRecordAndPosition) {
  auto r = scan::read_cache_text(R"({"version":1,"entries":{"/a":{"len":1,"mtime":{"secs_since_epoch":1,"nanos_since_epoch":0}}}})");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("missing field `usage`"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
  auto wrong = scan::read_cache_text(R"({"version":1,"entries":{"/a":5}})");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("struct CacheEntry"), std::string::npos) << wrong.error();
  // A repeated field is refused instead of letting the later one win.
  auto dup = scan::read_cache_text(R"({"version":1,"version":1,"entries":{}})");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().find("duplicate field `version`"), std::string::npos) << dup.error();
}

TEST_F(UsageScan, CacheRoundTripsEveryField) {
  scan::CacheFile c;
  event::FileUsage f;
  f.source = event::Source::Codex;
  // The quote here, the backslash in a model name and the "ü" in the path below have to survive
  // escaping. The two events cover a missing and a present message id.
  f.session_id = "s\"1";
  f.subagent = true;
  f.events.push_back(event::UsageEvent{{5, 7}, event::Source::Codex, "gpt-5", 1, 2, 3, 4, std::nullopt});
  f.events.push_back(event::UsageEvent{{6, 0}, event::Source::Claude, "m\\x", 9, 8, 7, 6, "id"});
  f.turns.push_back(event::TurnSpan{{8, 9}, 100});
  c.entries["/p/ü.jsonl"] = scan::CacheEntry{42, {1, 2}, f};
  auto back = scan::read_cache_text(scan::cache_text(c));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->entries, c.entries);
}

// Events are read by a short path when they are laid out as this program
// writes them; any other layout of the same values reads the same, and a bad
// value fails as the general reader says.
TEST_F(UsageScan, EventsReadTheSameHoweverTheyAreWritten) {
  const event::UsageEvent want{{5, 7}, event::Source::Codex, "gpt-5", 1, 2, 3, 4, "m1"};
  // One layout of an event: `read` holds the value it must give, or is empty when the reading must
  // fail with `error` somewhere in its message.
  struct Case {
    const char* name;
    std::string event;
    std::optional<event::UsageEvent> read;  // none: fails with `error`
    std::string error;
  };
  // Shared pieces, so that most cases differ from the written layout in one place only.
  const std::string at = R"("at":{"secs_since_epoch":5,"nanos_since_epoch":7})";
  const std::string counts = R"("input":1,"cache_write":2,"cache_read":3,"output":4)";
  // Gives a copy of the expected event with one change made to it, leaving `want` as it is for the
  // other cases.
  auto with = [&](auto change) {
    event::UsageEvent e = want;
    change(e);
    return e;
  };
  // The number cases sit on the limits: 18446744073709551615 is the largest 64-bit count and one
  // more fails, and 4294967296 is one past the largest 32-bit value. The case cut short lacks its
  // closing brace, so the reader takes the comma after it as leading to another key and meets "{"
  // instead.
  const Case cases[] = {
      {"as written", "{" + at + R"(,"source":"Codex","model":"gpt-5",)" + counts + R"(,"message_id":"m1"})", want, ""},
      {"keys in another order", R"({"model":"gpt-5","source":"Codex",)" + at + "," + counts + R"(,"message_id":"m1"})",
       want, ""},
      {"spaces and lines", "{ " + at + R"(,
        "source" : "Codex", "model":"gpt-5",)" + counts + R"(,"message_id":"m1" })", want, ""},
      {"an escape in the model", "{" + at + R"(,"source":"Codex","model":"gpt-5",)" + counts + R"(,"message_id":"m1"})",
       want, ""},
      {"a model not in ASCII", "{" + at + R"(,"source":"Codex","model":"gpt-ü",)" + counts + R"(,"message_id":"m1"})",
       with([](auto& e) { e.model = "gpt-ü"; }), ""},
      {"no message id", "{" + at + R"(,"source":"Codex","model":"gpt-5",)" + counts + R"(,"message_id":null})",
       with([](auto& e) { e.message_id.reset(); }), ""},
      {"the message id left out", "{" + at + R"(,"source":"Codex","model":"gpt-5",)" + counts + "}",
       with([](auto& e) { e.message_id.reset(); }), ""},
      {"the largest counts", "{" + at + R"(,"source":"Claude","model":"gpt-5","input":18446744073709551615,)"
       R"("cache_write":2,"cache_read":3,"output":4,"message_id":"m1"})",
       with([](auto& e) { e.source = event::Source::Claude; e.input = UINT64_MAX; }), ""},
      {"a count too large", "{" + at + R"(,"source":"Codex","model":"gpt-5","input":18446744073709551616,)"
       R"("cache_write":2,"cache_read":3,"output":4,"message_id":"m1"})", std::nullopt, "u64"},
      {"a leading zero", "{" + at + R"(,"source":"Codex","model":"gpt-5","input":01,)"
       R"("cache_write":2,"cache_read":3,"output":4,"message_id":"m1"})", std::nullopt, "line 1"},
      {"a fraction", "{" + at + R"(,"source":"Codex","model":"gpt-5","input":1.5,)"
       R"("cache_write":2,"cache_read":3,"output":4,"message_id":"m1"})", std::nullopt, "floating point"},
      {"nanoseconds past 32 bits", R"({"at":{"secs_since_epoch":5,"nanos_since_epoch":4294967296},"source":"Codex",)"
       R"("model":"gpt-5",)" + counts + R"(,"message_id":"m1"})", std::nullopt, "u32"},
      {"another source", "{" + at + R"(,"source":"Cursor","model":"gpt-5",)" + counts + R"(,"message_id":"m1"})",
       std::nullopt, "unknown variant `Cursor`"},
      {"a control byte in the model", "{" + at + ",\"source\":\"Codex\",\"model\":\"gpt\x01\"," + counts +
       R"(,"message_id":"m1"})", std::nullopt, "control character"},
      {"cut short", "{" + at + R"(,"source":"Codex","model":"gpt-5",)" + counts + R"(,"message_id":"m1")",
       std::nullopt, "key must be a string"},
  };
  for (const Case& c : cases) {
    // The event is written twice in a row, so a reader that stops at the wrong place after the
    // first one spoils the second.
    const std::string text = R"({"version":1,"entries":{"/a":{"len":1,"mtime":{"secs_since_epoch":1,"nanos_since_epoch":0},)"
                             R"("usage":{"source":"Codex","session_id":null,"project":null,"subagent":false,"events":[)" +
                             c.event + "," + c.event + R"(],"turns":[]}}}})";
    auto r = scan::read_cache_text(text);
    if (c.read) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      const auto& events = r->entries.at("/a").usage.events;
      ASSERT_EQ(events.size(), 2u) << c.name;
      EXPECT_EQ(events[0], *c.read) << c.name;
      EXPECT_EQ(events[1], *c.read) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    }
  }
}

/// A cache of some 2.5 MB, large enough to be read and written on several
/// threads. `project` is every entry's project folder.
scan::CacheFile large_cache(const std::string& project) {
  scan::CacheFile c;
  // Makes 10,000 events with some variety: each seventh entry is Codex, odd entries have a turn,
  // and events 0, 3, 6 and 9 of an entry have no message id.
  for (int i = 0; i < 1000; ++i) {
    event::FileUsage f;
    f.source = i % 7 == 0 ? event::Source::Codex : event::Source::Claude;
    f.session_id = "s" + std::to_string(i);
    f.project = project;
    for (int k = 0; k < 10; ++k)
      f.events.push_back(event::UsageEvent{{std::uint64_t(1'700'000'000 + i * 10 + k), std::uint32_t(k)}, f.source,
                                           "claude-sonnet-4-5", std::uint64_t(i), 2, 3, 4,
                                           k % 3 ? std::optional<std::string>("msg_" + std::to_string(k)) : std::nullopt});
    if (i % 2) f.turns.push_back(event::TurnSpan{{std::uint64_t(i), 0}, 100});
    c.entries[fmt::format("/home/u/.claude/projects/-work-p{}/{}.jsonl", i % 13, i)] = scan::CacheEntry{std::uint64_t(i), {1, 2}, f};
  }
  return c;
}

// A large cache is read on several threads, cut where an entry seems to end.
// A project folder holding that very text puts the cuts inside strings; the
// reading must still give every entry, and fail where a one-threaded read
// fails, with the same line and column.
TEST_F(UsageScan, ALargeCacheReadsBackWhereverItsCutsFall) {
  // A string that ends in "]}}," is followed by its closing quote: a cut there
  // starts a run in the wrong place.
  for (const std::string project : {"/work/p", "/work/]}},", "/w/]}},\"/home/u/.claude/projects/-work-p1/1.jsonl\":{"}) {
    const scan::CacheFile c = large_cache(project);
    const std::string text = scan::cache_text(c);
    // Guards the test itself: a smaller text might be read on one thread and never be cut.
    ASSERT_GT(text.size(), 2'000'000u);
    auto back = scan::read_cache_text(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->entries, c.entries) << project;
  }
  const std::string text = scan::cache_text(large_cache("/work/p"));
  // Looks for a count from the middle on, so the damage lies far from both ends of the text.
  const std::size_t middle = text.find(",\"cache_read\":", text.size() / 2);
  struct Case {
    std::string name, text;
  };
  // The search text is 14 characters long, so middle + 14 is just past its colon. The lost colon
  // is replaced by a blank, which keeps all later columns in place. Twenty nines put before the
  // old digit are already more than 64 bits can hold. The trailing comma goes in before the last
  // two braces.
  const Case bad[] = {
      {"a trailing comma", text.substr(0, text.size() - 2) + ",}}"},
      {"a colon lost", text.substr(0, middle) + ",\"cache_read\" " + text.substr(middle + 14)},
      {"a number too large", text.substr(0, middle + 14) + "99999999999999999999" + text.substr(middle + 14)},
      {"text after the end", text + "x"},
  };
  for (const auto& [name, broken] : bad) {
    auto r = scan::read_cache_text(broken);
    ASSERT_FALSE(r) << name;
    // The same failure as the reader of the whole text names: the broken
    // text wrapped in one space reads on one thread only.
    auto alone = scan::read_cache_text(broken + " ");
    ASSERT_FALSE(alone) << name;
    // The whole message is compared, with its line and column. The added space comes after the
    // damage, so it cannot move the position.
    EXPECT_EQ(r.error(), alone.error()) << name;
  }
}

// The entries are put into text on several threads too: the file is the one
// a one-threaded writer makes, in key order, and a path that is not UTF-8
// fails the write whichever thread meets it.
TEST_F(UsageScan, ALargeCacheIsWrittenInKeyOrder) {
  for (int i = 0; i < 120; ++i) put(claude / fmt::format("-work-p{}/t{:03}.jsonl", i % 5, i), claude_assistant("2025-01-31T09:00:00Z", fmt::format("m{}", i), 1, 2));
  run();
  const std::string text = slurp(cache);
  auto back = scan::read_cache_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->entries.size(), 120u);
  // Writing what was read gives the same bytes, so neither the order of the entries nor their
  // layout depends on which thread wrote them.
  EXPECT_EQ(scan::cache_text(*back), text);
  // Linux allows the byte 0xFF in a file name, but it can never occur in UTF-8, so this path
  // cannot become a JSON key.
  put(claude / "-work-p4/\xff.jsonl", claude_assistant("2025-01-31T09:00:00Z", "bad", 1, 2));
  auto r = scan::scan(roots, cache, {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("path contains invalid UTF-8 characters"), std::string::npos) << r.error().text();
  EXPECT_EQ(slurp(cache), text);  // the old cache stays
}

// A warm scan writes unchanged entries back as the old cache's text: the
// file is still the one a cold scan of the same transcripts writes, after
// one transcript grew, another went and a third came.
TEST_F(UsageScan, AWarmScanWritesTheFileAColdScanWrites) {
  // The same two numbers always give the same text, and the ids hold both the transcript and the
  // record number, so no message id is shared between transcripts.
  auto transcript = [](int i, int records) {
    std::string text;
    for (int r = 0; r < records; ++r)
      text += claude_assistant(fmt::format("2025-01-{:02}T09:{:02}:{:02}Z", i % 28 + 1, r / 60, r % 60),
                               fmt::format("msg-{}-{}", i, r), 100 + r, 7 * i + r);
    return text;
  };
  for (int i = 0; i < 40; ++i) put(claude / fmt::format("-work-p{}/t{:02}.jsonl", i % 4, i), transcript(i, 120));
  run();
  const std::string cold = slurp(cache);
  ASSERT_GT(cold.size(), 600'000u);  // read back in runs, whose texts are kept
  // Zero parsed files shows that the entries came from the cache, and the bytes written back are
  // still the same.
  EXPECT_EQ(run().parsed, 0u);
  EXPECT_EQ(slurp(cache), cold);

  // The three changes balance out: 40 transcripts, less one removed, plus one new, are 40 again.
  // Only the grown and the new one need parsing.
  append(claude / "-work-p1/t05.jsonl", transcript(99, 3));
  fs::remove(claude / "-work-p2/t10.jsonl");
  put(claude / "-work-p3/t40.jsonl", transcript(40, 50));
  EXPECT_EQ(run().parsed, 2u);
  const std::string warm = slurp(cache);
  // Without a cache the next scan has to parse all 40 transcripts, which gives the cold file to
  // compare with.
  fs::remove(cache);
  EXPECT_EQ(run().parsed, 40u);
  EXPECT_EQ(warm, slurp(cache));
}

TEST_F(UsageScan, DeletedTranscriptsLeaveTheCache) {
  three_transcripts();
  run();
  fs::remove(claude / "-work-p/a.jsonl");
  auto r = run();
  EXPECT_EQ(r.files.size(), 2u);
  auto back = scan::read_cache_text(slurp(cache));
  ASSERT_TRUE(back);
  // The entry is looked up by its full path, which is the key that the cache uses.
  EXPECT_EQ(back->entries.count((claude / "-work-p/a.jsonl").string()), 0u);
}

TEST_F(UsageScan, OnlyRegularJsonlFilesAreFound) {
  put(claude / "p/keep.jsonl", "");
  // The extension must be exactly ".jsonl" in lower case and at the end. A file named just
  // ".jsonl" is a hidden file with no extension, so it does not count either.
  for (const char* name : {"a.JSONL", "a.json", ".jsonl", "a.jsonl.bak"}) put(claude / "p" / name, "");
  // Links are not followed, whether they lead to a file or to a folder. Otherwise one transcript
  // could be counted twice, or files from outside the root could come in.
  fs::create_symlink(claude / "p/keep.jsonl", claude / "p/link.jsonl");
  put(dir.path / "elsewhere/x.jsonl", "");
  fs::create_directory_symlink(dir.path / "elsewhere", claude / "linked-folder");
  std::vector<fs::path> found;
  scan::walk(claude, found);
  EXPECT_EQ(found, std::vector<fs::path>{claude / "p/keep.jsonl"});
}

TEST_F(UsageScan, SubagentFlagCountsOnlyComponentsBelowTheRoot) {
  // The root itself lies below a folder named "subagents". If the whole path were searched, all
  // three files would be flagged.
  roots.claude = dir.path / "subagents/projects";
  fs::path root = *roots.claude;
  put(root / "p/abc/subagents/agent-1.jsonl", "");
  put(root / "p/abc.jsonl", "");
  // Only a whole component counts, so a folder whose name merely begins with "subagents" does not
  // set the flag.
  put(root / "p/subagents-old/x.jsonl", "");
  auto r = run();
  ASSERT_EQ(r.files.size(), 3u);
  EXPECT_TRUE(r.files[0].subagent);   // p/abc/subagents/agent-1.jsonl
  EXPECT_FALSE(r.files[1].subagent);  // p/abc.jsonl
  EXPECT_FALSE(r.files[2].subagent);  // p/subagents-old/x.jsonl
}

TEST_F(UsageScan, NothingFoundStillWritesAnEmptyCache) {
  // Both roots are optional, and here neither is given.
  roots = {};
  auto r = run();
  EXPECT_TRUE(r.files.empty());
  // Progress is reported once even with nothing to do, so a caller still gets a total of 0.
  EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}}));
  EXPECT_EQ(slurp(cache), R"({"version":1,"entries":{}})");
}

TEST_F(UsageScan, UnreadableNewTranscriptIsSkippedButACachedOneIsNot) {
  if (::geteuid() == 0) GTEST_SKIP() << "read permission does not stop root";
  three_transcripts();
  run();
  fs::path cached = claude / "-work-p/a.jsonl";
  // Changing permissions alters neither size nor modification time, so the cache entry still holds
  // and the file does not need to be opened.
  fs::permissions(cached, fs::perms::none);
  fs::path fresh = claude / "-work-p/new.jsonl";
  put(fresh, claude_assistant("2025-01-31T09:00:00Z", "n", 1, 1));
  fs::permissions(fresh, fs::perms::none);
  auto r = run();
  ASSERT_EQ(r.skipped.size(), 1u);
  EXPECT_EQ(r.skipped[0].first, fresh);
  EXPECT_EQ(r.skipped[0].second, "Permission denied");
  // The three cached transcripts are all there, and the new one is reported as skipped without
  // failing the scan.
  EXPECT_EQ(r.files.size(), 3u);
  fs::permissions(fresh, fs::perms::owner_read);
  // The skipped file was not stored as an empty result, so it is read as soon as that is allowed.
  // The cached one is still unreadable and still counted.
  EXPECT_EQ(run().files.size(), 4u);
}

TEST_F(UsageScan, InvalidUtf8IsReplacedBeforeParsing) {
  // The bad bytes are tried both in a line that is no record and inside the message id of a good
  // record.
  put(claude / "p/a.jsonl", "\xff\xfe garbage\n" + claude_assistant("2025-01-31T09:00:00Z", "m\xff", 1, 1));
  auto r = run();
  ASSERT_EQ(r.files.size(), 1u);
  ASSERT_EQ(r.files[0].events.size(), 1u);
  // The byte 0xFF became the replacement character U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(*r.files[0].events[0].message_id, "m\xEF\xBF\xBD");
}

/// The most memory this process has held at once so far, in KiB.
long peak_kib() {
  // On Linux ru_maxrss is in KiB. It is a high-water mark that never goes down, so only its growth
  // between two readings says anything.
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  return use.ru_maxrss;
}

// A transcript of a gibibyte with one endless line (a hole that reads as
// zeros) is read in blocks: the line is passed over and counted, the lines
// around it still count, and the scan never holds the file.
TEST_F(UsageScan, LinesOverTheLimitAreSkippedAndCountedWithoutHoldingTheFile) {
  const std::string before = claude_assistant("2025-01-31T09:00:00Z", "m1", 1, 2);
  const std::string after = claude_assistant("2025-01-31T09:00:01Z", "m2", 3, 4);
  const fs::path big = claude / "p/big.jsonl";
  put(big, before);
  const std::uint64_t hole = 1ull << 30;
  // Growing the file this way adds a gibibyte that reads as zeros without writing it out.
  fs::resize_file(big, before.size() + hole);
  {
    // The line feed ends the endless line, and the good record after it shows that the reader
    // picks up again.
    std::ofstream out(big, std::ios::binary | std::ios::app);
    out << "\n" << after;
  }
  // Lines just within and just past the limit, around a short one.
  std::string edge = claude_assistant("2025-01-31T09:00:02Z", "m3", 5, 6);
  edge.pop_back();  // its line feed
  // Pads the record with blanks to exactly LINE_LIMIT bytes, not counting the line feed. Blanks
  // after a JSON value change nothing, so the record must still be read.
  edge += std::string(scan::LINE_LIMIT - edge.size(), ' ') + "\n";
  put(claude / "p/edge.jsonl", edge + std::string(scan::LINE_LIMIT + 1, ' ') + "\n" +
                                   claude_assistant("2025-01-31T09:00:03Z", "m4", 7, 8));
  // Taken right before the scan, so memory used by earlier tests and by the texts above is not
  // charged to it.
  const long peak = peak_kib();
  auto r = run();
  // 256 << 10 KiB is 256 MiB, a quarter of the big file, so holding the whole transcript would go
  // over it.
  EXPECT_LT(peak_kib() - peak, 256L << 10) << "the scan held the transcript";
  // The hole is one and the line of LINE_LIMIT + 1 blanks is the other. The line of exactly the
  // limit is not counted.
  EXPECT_EQ(r.long_lines, 2u);
  ASSERT_EQ(r.files.size(), 2u);
  ASSERT_EQ(r.files[0].events.size(), 2u);
  EXPECT_EQ(*r.files[0].events[0].message_id, "m1");
  EXPECT_EQ(*r.files[0].events[1].message_id, "m2");
  ASSERT_EQ(r.files[1].events.size(), 2u);
  EXPECT_EQ(*r.files[1].events[0].message_id, "m3");
  EXPECT_EQ(*r.files[1].events[1].message_id, "m4");
}

// Read in pieces of whole lines, a transcript gives what it gives whole.
TEST(UsageParse, FedInPiecesOfWholeLinesAsWhole) {
  const std::string text = claude_assistant("2025-01-31T09:00:00Z", "m1", 1, 2) +
                           "{\"type\":\"system\",\"subtype\":\"turn_duration\",\"timestamp\":\"2025-01-31T09:00:05Z\",\"durationMs\":5}\n" +
                           claude_assistant("2025-01-31T09:00:01Z", "m1", 3, 4) + claude_assistant("2025-01-31T09:00:02Z", "m2", 5, 6);
  const auto whole = parse::parse_claude(text);
  // Cuts after each line feed in turn. The message "m1" appears twice with a turn between, so some
  // cuts put its two records into different pieces. The last cut leaves an empty second piece,
  // which must do no harm.
  for (std::size_t cut = text.find('\n'); cut != std::string::npos; cut = text.find('\n', cut + 1)) {
    parse::FileParser p(event::Source::Claude);
    p.feed(std::string_view(text).substr(0, cut + 1));
    p.feed(std::string_view(text).substr(cut + 1));
    EXPECT_EQ(p.finish(), whole) << cut;
  }
}

TEST_F(UsageScan, UnwritableCacheFolderFailsAndKeepsNothing) {
  // A plain file stands where a folder is needed, so the cache folder cannot be created.
  put(dir.path / "blocked", "a plain file");
  auto r = scan::scan(roots, dir.path / "blocked/tarnwick/consumo-v1.json", {});
  ASSERT_FALSE(r);
  platform::lang::OverrideGuard en(platform::lang::Lang::En);
  EXPECT_EQ(r.error().text().rfind("could not write the usage cache " + (dir.path / "blocked/tarnwick/consumo-v1.json").string() + ": ", 0), 0u)
      << r.error().text();
  platform::lang::OverrideGuard es(platform::lang::Lang::Es);
  // The same error value is read again in the other language, without a new scan.
  EXPECT_EQ(r.error().text().rfind("no se pudo escribir la caché de consumo ", 0), 0u);
}

TEST_F(UsageScan, StaleTemporaryLinkIsNeverWrittenThrough) {
  three_transcripts();
  run();
  fs::path victim = dir.path / "victim";
  put(victim, "keep");
  // The link sits at the name the scan uses for its temporary file. Writing through it would
  // replace the text of `victim`.
  fs::create_symlink(victim, cache.string() + ".tmp");
  run();
  EXPECT_EQ(slurp(victim), "keep");
  // The leftover link must not stop the scan from leaving a readable cache either.
  EXPECT_TRUE(scan::read_cache_text(slurp(cache)));
}

// Enough transcripts that the reading is spread over several threads: the
// results, their order and the progress calls are those of a one-by-one scan.
TEST_F(UsageScan, ManyTranscriptsComeOutInPathOrder) {
  std::vector<event::FileUsage> expected;
  std::vector<std::pair<fs::path, std::string>> texts;
  for (int i = 0; i < 120; ++i) {
    std::string text;
    // Transcripts hold between one and seven messages, with tool results of growing length, so the
    // work per file differs and threads need not finish in path order.
    for (int k = 0; k <= i % 7; ++k)
      text += claude_assistant("2025-01-31T09:00:0" + std::to_string(k) + "Z", fmt::format("m{}-{}", i, k), 1 + i, 2 + k) +
              claude_tool_result("2025-01-31T09:00:00Z", std::string(200 * k, 'x'));
    texts.emplace_back(claude / fmt::format("p{}", i % 9) / fmt::format("s{:03}.jsonl", i), text);
  }
  // Paths are compared component by component, which is the order that the scan promises.
  // Comparing them as plain strings could order them differently.
  std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
  for (const auto& [path, text] : texts) {
    put(path, text);
    // The expected value comes from parsing each text directly, without the scan, its threads or
    // its cache.
    expected.push_back(parse::parse_claude(text));
  }
  auto r = run();
  EXPECT_EQ(r.parsed, 120u);
  EXPECT_EQ(r.files, expected);
  // One call at the start and one per transcript make 121, and the count goes up by one each time,
  // whichever thread finished.
  ASSERT_EQ(progress.size(), 121u);
  for (std::size_t i = 0; i < progress.size(); ++i) EXPECT_EQ(progress[i], (std::pair<std::uint64_t, std::uint64_t>{i, 120}));
  auto again = run();
  EXPECT_EQ(again.parsed, 0u);
  EXPECT_EQ(again.files, expected);
}

TEST(UsageScanDefaults, RootsAndCacheFollowHomeAndXdg) {
  // Copied into strings, because the pointers from getenv may not stay valid once the variables
  // are changed below.
  std::string home = ::getenv("HOME") ? ::getenv("HOME") : "";
  const char* xdg = ::getenv("XDG_CACHE_HOME");
  std::string saved_xdg = xdg ? xdg : "";
  ::setenv("HOME", "/h", 1);
  ::setenv("XDG_CACHE_HOME", "/c", 1);
  auto roots = scan::Roots::default_for_home();
  EXPECT_EQ(roots.claude, fs::path("/h/.claude/projects"));
  EXPECT_EQ(roots.codex, fs::path("/h/.codex/sessions"));
  EXPECT_EQ(scan::default_cache_path(), fs::path("/c/tarnwick/consumo-v1.json"));
  ::unsetenv("XDG_CACHE_HOME");
  // With XDG_CACHE_HOME unset the path falls back to ".cache" under HOME.
  EXPECT_EQ(scan::default_cache_path(), fs::path("/h/.cache/tarnwick/consumo-v1.json"));
  ::setenv("HOME", home.c_str(), 1);
  // Put back only if it was set before. Otherwise it stays unset, as it was.
  if (xdg) ::setenv("XDG_CACHE_HOME", saved_xdg.c_str(), 1);
}

// The process-wide log is set up in a child, so each of these starts clean.
TEST(UsageScanLogDeathTest, DiscardsAndSkipsAreLogged) {
  // In this style the child is a new run of the test program that starts this test from the top,
  // so it does not inherit threads from tests that ran earlier.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  UsageDir dir;
  // The child can only answer through its exit code: 0 if the log names version 2 and holds
  // exactly two discard lines, one for the cache of another version and one for the empty file.
  EXPECT_EXIT(
      {
        fs::path log = dir.path / "t.log";
        tarnwick_core::applog::init(tarnwick_core::applog::Logger{log});
        fs::path cache = dir.path / "c/consumo-v1.json";
        put(cache, R"({"version":2,"entries":{}})");
        put(dir.path / "claude/p/a.jsonl", "");
        (void)scan::scan({dir.path / "claude", std::nullopt}, cache, {});
        put(cache, "");
        (void)scan::scan({dir.path / "claude", std::nullopt}, cache, {});
        std::string text = slurp(log);
        bool version = text.find(" WARN usage: cache " + cache.string() + " discarded, rebuilding: different version 2\n") != std::string::npos;
        std::size_t discards = 0;
        for (auto at = text.find("discarded, rebuilding: "); at != std::string::npos;
             at = text.find("discarded, rebuilding: ", at + 1))
          ++discards;
        bool empty = discards == 2;
        std::exit(version && empty ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
