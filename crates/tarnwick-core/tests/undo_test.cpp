// The undo log: capacity, lookup by root and its stored form.

#include <tarnwick_core/explorer/undo.hpp>

#include <gtest/gtest.h>

#include "fixtures.hpp"

using namespace tarnwick_core;
using test::compact;
using test::read_one;
using test::write_one;
using undo::UndoOp;

namespace {

// The fingerprint is the same for each op, so two of them compare equal exactly when their paths
// do.
UndoOp created(std::string path) { return UndoOp{UndoOp::Created{std::move(path), undo::Fingerprint{undo::Fingerprint::Dir{1}}}}; }

}  // namespace

// The limit counts entries of all roots together. The 101st push drops /b/first, the oldest,
// although it is the only entry of its root, and /a/0 moves to the front.
TEST(UndoLog, CapacityIsOnTheWholeLog) {
  undo::UndoLog log;
  log.push("/b", created("/b/first"));
  for (int i = 0; i < 100; ++i) log.push("/a", created("/a/" + std::to_string(i)));
  EXPECT_EQ(log.entries.size(), 100u);
  EXPECT_FALSE(log.newest_of("/b"));
  EXPECT_EQ(log.entries.front().op, created("/a/0"));
}

TEST(UndoLog, NewestOfARootAndPop) {
  undo::UndoLog log;
  log.push("/a", created("/a/1"));
  log.push("/b", created("/b/1"));
  log.push("/a", created("/a/2"));
  log.push("/b", created("/b/2"));
  // The result is an index into entries: /a/2 was pushed third, so it is 2. Trailing slashes are
  // ignored, but case matters.
  EXPECT_EQ(log.newest_of("/a//"), 2u);
  EXPECT_FALSE(log.newest_of("/A"));
  // pop takes the entry out of the middle of the log, and the entries of the other root keep their
  // order.
  EXPECT_EQ(log.pop("/a"), created("/a/2"));
  EXPECT_EQ(log.pop("/a"), created("/a/1"));
  EXPECT_FALSE(log.pop("/a"));
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0].op, created("/b/1"));
  EXPECT_EQ(log.entries[1].op, created("/b/2"));
}

// An unknown op kind turns the whole op into Unknown whatever its other fields hold, even "from":
// 5. An unknown fingerprint kind replaces only the fingerprint and keeps the op around it. Keys
// may come in any order, and writing does not bring back the original name or fields.
TEST(UndoLog, UnknownKindsLoadAndWriteAsUnknown) {
  auto log = read_one(
      R"({"entries": [{"op": {"future": [1], "kind": "Linked", "from": 5}, "root": "/r"},)"
      R"( {"root": "/r", "op": {"path": "/r/x", "kind": "Created", "fingerprint": {"kind": "Hashed", "x": 1}}}]})",
      undo::read_undo_log);
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(log->entries[0].op, UndoOp{UndoOp::Unknown{}});
  EXPECT_EQ(compact(write_one(undo::write_undo_log, *log)),
            R"({"entries": [{"root": "/r", "op": {"kind": "Unknown"}}, )"
            R"({"root": "/r", "op": {"kind": "Created", "path": "/r/x", "fingerprint": {"kind": "Unknown"}}}]})");
}

// Once a kind is known, its fields are strict: each must be present, of the right type and given
// once. The repeated "kind" is reported ahead of the fields that Moved lacks, and a negative mtime
// is accepted. In the last row an entry given as an array reads by position.
TEST(UndoLog, ReaderFailures) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"{}", "missing field `entries`"},
      {R"({"entries": [{"root": "/r"}]})", "missing field `op`"},
      {R"({"entries": [{"root": "/r", "op": {"path": "/x"}}]})", "missing field `kind`"},
      {R"({"entries": [{"root": "/r", "op": {"kind": "Created", "path": "/x"}}]})", "missing field `fingerprint`"},
      {R"({"entries": [{"root": "/r", "op": {"kind": "Moved", "kind": "Moved"}}]})", "duplicate field `kind`"},
      {R"({"entries": [{"root": "/r", "op": {"kind": "Created", "path": "/x", "path": "/y",)"
       R"( "fingerprint": {"kind": "Dir", "inode": 1}}}]})",
       "duplicate field `path`"},
      {R"({"entries": [{"root": "/r", "op": {"kind": "Created", "path": "/x",)"
       R"( "fingerprint": {"kind": "File", "inode": 1, "size": 2, "mtime": -3}}}]})",
       "missing field `mtime_nsec`"},
      {R"({"entries": [{"root": "/r", "op": {"kind": "Created", "path": 7,)"
       R"( "fingerprint": {"kind": "Dir", "inode": 1}}}]})",
       "invalid type: integer `7`, expected path string"},
      {R"({"entries": [["/r", {"kind": "Unknown"}]]})", ""},
  };
  for (const auto& c : cases) {
    auto r = read_one(c.text, undo::read_undo_log);
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.text;
  }
}
