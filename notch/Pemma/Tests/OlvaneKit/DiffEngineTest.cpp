/*
 * Checks how an agent's edits turn into line diffs and how tool approvals wait for an answer.
 * Texts go through fromEdit or fromNew directly, or as tool input through buildFileDiff, which
 * picks the path by tool name and yields nothing when there is no change to show. Inputs past the
 * size limits keep their counts but lose their hunks. The approval tests fill a bounded queue,
 * then ask which entries a later event settles, matching on session, pill, tool and a key made
 * from the tool input.
 */
#include <OlvaneKit/Agents/DiffEngine.hpp>
#include <OlvaneKit/HookServer/ApprovalQueue.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <platform/process.hpp>
#include <random>
#include <temp_home.hpp>

namespace pemma {
namespace {

using nlohmann::json;
using Kind = DiffLine::Kind;

// Both ends are included, so lines(1, 30) has thirty lines, each closed by a newline.
std::string lines(int from, int to, const std::string& prefix = "line ") {
  std::string out;
  for (int i = from; i <= to; ++i) out += prefix + std::to_string(i) + "\n";
  return out;
}

TEST(DiffEngine, SwappedLinesDiffAsRemovedBeforeAdded) {
  FileDiff diff = DiffEngine::fromEdit("a\nb\n", "b\na\n", "f.txt");
  ASSERT_EQ(diff.hunks.size(), 1u);
  // "a" is kept as the common line, so the new "b" stands before it and the old "b" after it. A
  // line missing on one side has the number -1 there.
  EXPECT_EQ(diff.hunks[0].lines, (std::vector<DiffLine>{{Kind::added, "b", -1, 1}, {Kind::context, "a", 1, 2}, {Kind::removed, "b", 2, -1}}));
  EXPECT_EQ(diff.added, 1);
  EXPECT_EQ(diff.removed, 1);
  EXPECT_EQ(diff.hunks[0].origStart, 1);
  EXPECT_EQ(diff.hunks[0].newStart, 1);
}

TEST(DiffEngine, SplitsLinesLikeTheAgentsTexts) {
  using V = std::vector<std::string>;
  // A final newline closes the last line and opens no further one. CRLF counts as one break, but a
  // lone CR stays inside its line.
  EXPECT_EQ(DiffEngine::splitLines(""), V{});
  EXPECT_EQ(DiffEngine::splitLines("a\n"), V{"a"});
  EXPECT_EQ(DiffEngine::splitLines("\n"), V{""});
  EXPECT_EQ(DiffEngine::splitLines("a\r\nb\rc"), (V{"a", "b\rc"}));
}

TEST(DiffEngine, KeepsToItsLimits) {
  struct Case {
    int oldLines, newLines;
    bool tooLarge;
  } cases[] = {{1, 3999, false}, {1, 4000, true}, {1001, 1000, true}, {1000, 1000, false}};
  // Two limits act here. 1 against 4000 lines fails on length, though the product is only 4000;
  // 1001 against 1000 fails on the product, 1,001,000, with just 2001 lines in all. 1000 by 1000
  // still fits.
  for (const Case& c : cases) {
    FileDiff diff = DiffEngine::fromEdit(lines(1, c.oldLines, "o"), lines(1, c.newLines, "n"), "f");
    EXPECT_EQ(diff.tooLarge, c.tooLarge) << c.oldLines << "x" << c.newLines;
    EXPECT_EQ(diff.added, c.newLines);
    EXPECT_EQ(diff.removed, c.oldLines);
    EXPECT_EQ(diff.hunks.empty(), c.tooLarge);
  }
  // 204,800 bytes together are diffed; one more byte is not.
  std::string half(102'399, 'x');
  EXPECT_FALSE(DiffEngine::fromEdit(half + "\n", half + "y", "f").tooLarge);
  EXPECT_TRUE(DiffEngine::fromEdit(half + "\n", half + "yz", "f").tooLarge);
  // The fallback counts lines that occur nowhere on the other side.
  FileDiff fallback = DiffEngine::fromEdit(std::string(204'800, 'a') + "\nkeep\nold", "keep\nnew\nnew\n\n", "f");
  EXPECT_TRUE(fallback.tooLarge);
  // "new" occurs twice and a blank line follows, all unmatched, yet the count is 2: the fallback
  // does not count each occurrence.
  EXPECT_EQ(fallback.added, 2);
  EXPECT_EQ(fallback.removed, 2);
}

TEST(DiffEngine, HunksMergeWithinSevenLines) {
  std::string before = lines(1, 30);
  std::string nearby = before, apart = before;
  auto change = [](std::string text, int line) {
    std::string from = "line " + std::to_string(line) + "\n";
    return text.replace(text.find(from), from.size(), "changed " + std::to_string(line) + "\n");
  };
  // A changed line is a removed and an added line: positions shift by one after it.
  FileDiff near = DiffEngine::fromEdit(before, change(change(before, 11), 17), "f");
  EXPECT_EQ(near.hunks.size(), 1u);
  FileDiff far = DiffEngine::fromEdit(before, change(change(before, 11), 19), "f");
  EXPECT_EQ(far.hunks.size(), 2u);
  EXPECT_EQ(far.hunks[1].origStart, 16);
}

// Counts agree with diff(1) on random edits.
TEST(DiffEngine, CountsAgreeWithDiff) {
  tw_test::TempHome home;
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::string a, b;
    for (int i = 0; i < 60; ++i) {
      // Just 15 different lines over 60 draws make many repeats, so there are many equally short
      // scripts to choose from. The fixed seed repeats the same texts on every run.
      std::string line = "l" + std::to_string(random() % 15);
      if (random() % 3) a += line + "\n";
      if (random() % 3) b += line + "\n";
    }
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // shell reads it.
    std::ofstream(home.path() / "a") << a;
    std::ofstream(home.path() / "b") << b;
    platform::process::Command diff;
    diff.argv = {"sh", "-c", "diff a b | grep -c '^>'; diff a b | grep -c '^<'"};
    diff.cwd = home.path();
    auto out = platform::process::run(diff);
    // Only a result is required, not a zero exit: grep -c prints 0 but exits with 1 when nothing
    // matches.
    ASSERT_TRUE(out);
    FileDiff ours = DiffEngine::fromEdit(a, b, "f");
    int added = 0, removed = 0;
    std::sscanf(out->out.c_str(), "%d %d", &added, &removed);
    // Both are minimal edit scripts: the totals agree.
    EXPECT_EQ(ours.added + ours.removed, added + removed) << a << "\n---\n" << b;
  }
}

TEST(DiffEngine, WrittenFilesShowWhole) {
  FileDiff one = DiffEngine::fromNew("x", "n.txt");
  ASSERT_EQ(one.hunks.size(), 1u);
  // A written file has no old side, hence 0; an Edit with an empty old_string starts at 1 instead.
  EXPECT_EQ(one.hunks[0].origStart, 0);
  EXPECT_EQ(one.hunks[0].newStart, 1);
  EXPECT_EQ(one.hunks[0].lines, (std::vector<DiffLine>{{Kind::added, "x", -1, 1}}));
  EXPECT_TRUE(one.isNewFile);
  FileDiff big = DiffEngine::fromNew(lines(1, 4001), "n");
  EXPECT_EQ(big.added, 4001);
  EXPECT_TRUE(big.tooLarge);
  EXPECT_TRUE(big.hunks.empty());
  FileDiff huge = DiffEngine::fromNew(std::string(204'801, 'a') + "\n\n", "n");
  // Two line breaks count as three lines here, the empty piece after the last one included.
  EXPECT_EQ(huge.added, 3);
  EXPECT_TRUE(huge.tooLarge);
}

TEST(BuildFileDiff, ReadsEditMultiEditAndWrite) {
  // The texts differ only in line endings, which splitting removes, so no changed line is left.
  EXPECT_FALSE(buildFileDiff("Edit", {{"old_string", "a\r\nb\r\n"}, {"new_string", "a\nb\n"}, {"file_path", "f"}}));
  EXPECT_FALSE(buildFileDiff("Edit", {{"old_string", ""}, {"new_string", ""}, {"file_path", "f"}}));
  EXPECT_FALSE(buildFileDiff("Edit", {{"old_string", "a"}, {"new_string", "b"}}));
  EXPECT_FALSE(buildFileDiff("Write", {{"content", ""}, {"file_path", "f"}}));
  EXPECT_FALSE(buildFileDiff("Read", {{"file_path", "f"}}));
  EXPECT_FALSE(buildFileDiff("edit", {{"old_string", "a"}, {"new_string", "b"}, {"file_path", "f"}}));
  auto added = buildFileDiff("Edit", {{"old_string", ""}, {"new_string", "one\n"}, {"file_path", "f"}});
  ASSERT_TRUE(added);
  EXPECT_EQ(added->hunks[0].origStart, 1);
  EXPECT_EQ(added->hunks[0].newStart, 1);
  auto multi = buildFileDiff("MultiEdit", {{"file_path", "m.cpp"},
                                           {"edits", {{{"old_string", "a"}, {"new_string", "b"}},
                                                      {{"old_string", "c"}},
                                                      {{"old_string", "x\ny"}, {"new_string", "x"}}}}});
  ASSERT_TRUE(multi);
  // The second edit has no new_string and is skipped, not read as a deletion. "a" to "b" gives one
  // added and one removed line, and dropping "y" removes another: 1 and 2, in two hunks.
  EXPECT_EQ(multi->added, 1);
  EXPECT_EQ(multi->removed, 2);
  EXPECT_EQ(multi->hunks.size(), 2u);
  EXPECT_EQ(multi->path, "m.cpp");
  auto written = buildFileDiff("Write", {{"content", "a\nb"}, {"file_path", "w"}});
  ASSERT_TRUE(written);
  EXPECT_EQ(written->added, 2);
}

TEST(DiffEngine, OneLineSummaries) {
  struct Case {
    std::string markdown;
    std::string line;
  } cases[] = {
      {"## Title\n\nBody", "Title"},
      {"---\nA **bold** and `code` word", "A bold and code word"},
      {"| a | b |\n|---|---|\n\nThe sentence.", "The sentence."},
      {"- first\n- second", "first second"},
      {"1. one\n2.  two", "one two"},
      {"   ## kept", "## kept"},
      {"\n\n***\n| t |\n   \n", ""},
      {"\u2022 dot item", "dot item"},
      {"  lots   of\t\tspace  ", "lots of space"},
  };
  // The first paragraph with any words wins: rules and table rows are passed over, and its lines
  // are joined by spaces. A heading mark is removed only at the very start of a line, so the
  // indented "## kept" keeps its own.
  for (const Case& c : cases) EXPECT_EQ(DiffEngine::toOneLine(c.markdown, 200), c.line) << c.markdown;
  std::string long300(300, 'x');
  EXPECT_EQ(DiffEngine::toOneLine(long300, 200), std::string(200, 'x'));
}

QueuedApproval approval(std::string session, std::string pill, std::string tool, std::string key) {
  QueuedApproval a;
  // A fresh id keeps approvals with equal fields apart, and remove goes by id.
  a.id = Uuid::random();
  a.sessionId = std::move(session);
  a.pillId = std::move(pill);
  a.tool = std::move(tool);
  a.inputKey = std::move(key);
  return a;
}

TEST(ApprovalQueue, QueuesUpToTheLimitAndFindsWhatAnEventSettles) {
  ApprovalQueue queue;
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(queue.enqueue(approval("s" + std::to_string(i % 2), "p", "Bash", "k" + std::to_string(i)), 5),
              ApprovalQueue::EnqueueResult::accepted);
  QueuedApproval sixth = approval("s9", "p", "Bash", "k");
  EXPECT_EQ(queue.enqueue(sixth, 5), ApprovalQueue::EnqueueResult::rejectedFull);
  EXPECT_EQ(queue.entries.size(), 5u);
  EXPECT_FALSE(queue.remove(sixth.id));
  // Removing one entry frees a place, so the approval refused before now goes in at the back.
  ASSERT_TRUE(queue.remove(queue.entries[1].id));
  EXPECT_EQ(queue.enqueue(sixth, 5), ApprovalQueue::EnqueueResult::accepted);
  EXPECT_EQ(queue.entries.back().id, sixth.id);

  EXPECT_EQ(queue.resolved("PostToolUse", "s0", "p", "Bash", "k2").size(), 1u);
  EXPECT_EQ(queue.resolved("PostToolUseFailure", "s0", "p", "Bash", "other").size(), 0u);
  // Stop settles all that session s0 has waiting in the pill: k0, k2 and k4. That k2 is still
  // among them shows that resolved only looks entries up and leaves them queued.
  EXPECT_EQ(queue.resolved("Stop", "s0", "p", "", "").size(), 3u);
  EXPECT_EQ(queue.resolved("Interrupt", "s0", "q", "", "").size(), 0u);
  EXPECT_EQ(queue.resolved("Notification", "s0", "p", "Bash", "k0").size(), 0u);
}

TEST(ApprovalInputKey, IgnoresKeyOrder) {
  EXPECT_EQ(approvalInputKey(json::parse(R"({"b":1,"a":{"d":2,"c":"x/y"}})")),
            approvalInputKey(json::parse(R"({"a":{"c":"x/y","d":2},"b":1})")));
  EXPECT_EQ(approvalInputKey(json::parse(R"({"b":1,"a":2})")), R"({"a":2,"b":1})");
  // Input without any fields gives an empty key, not "{}".
  EXPECT_EQ(approvalInputKey(json::object()), "");
}

}  // namespace
}  // namespace pemma
