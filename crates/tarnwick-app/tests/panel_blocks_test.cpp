// The panel blocks: stored keys both ways, the defaults, "all folded", and
// the order and folds restored from a saved layout, old or damaged.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <tarnwick_app/workspace/panels/panel_blocks.hpp>

namespace tarnwick::panel_blocks {
namespace {

using B = Block;
using V = std::vector<Block>;

// The round trip through key and block_of also rules out shared keys: two blocks with one key
// could not both come back as themselves.
TEST(PanelBlocks, KeysNameEachBlockOnce) {
  for (Block block : ALL_BLOCKS) EXPECT_EQ(block_of(key(block)), block) << key(block);
  // These literals are what a saved layout holds, and they need not follow the enumerator names.
  // Changing one would make restore skip the block in layouts that already exist.
  EXPECT_EQ(key(B::Subagents), "agents");
  EXPECT_EQ(key(B::Commands), "shell");
  EXPECT_EQ(key(B::KnowledgeBase), "knowledge");
  EXPECT_EQ(title(B::McpServers), "MCP servers");
  // The lookup is exact: no trimming, no case folding, and no match on the enumerator's own name,
  // since Subagents is stored as "agents".
  for (std::string_view other : {"", "Status", "status ", "nope", "subagents"}) {
    EXPECT_EQ(block_of(other), std::nullopt) << other;
  }
}

TEST(PanelBlocks, DefaultsAndAllFolded) {
  const Blocks d = Blocks::defaults();
  EXPECT_EQ(d.order, V(ALL_BLOCKS.begin(), ALL_BLOCKS.end()));
  // Status, Context and Progress are the three left open. The list is compared in canonical order.
  EXPECT_EQ(d.collapsed, (V{B::Environment, B::Connectors, B::Changes, B::KnowledgeBase, B::Activity, B::Git,
                            B::GitHub, B::Subagents, B::McpServers, B::Skills, B::Commands}));
  EXPECT_FALSE(Blocks::all_folded({}));
  EXPECT_FALSE(Blocks::all_folded(d.collapsed));
  // Fifteen entries for fourteen blocks, in reverse, so comparing sizes or sequences would not
  // pass.
  V every(ALL_BLOCKS.rbegin(), ALL_BLOCKS.rend());
  every.push_back(B::Git);
  EXPECT_TRUE(Blocks::all_folded(every)) << "order and repeats do not matter";
}

TEST(PanelBlocks, RestoredFromTheSavedLayout) {
  struct Case {
    const char* name;
    std::vector<std::string> order;
    // nullopt means no folds were saved and gives the defaults, while an empty list means the user
    // left everything open.
    std::optional<std::vector<std::string>> collapsed;
    V want_order, want_collapsed;
  };
  const V canonical(ALL_BLOCKS.begin(), ALL_BLOCKS.end());
  std::vector<std::string> all = keys(canonical);
  std::vector<std::string> without_two;
  for (const std::string& k : all) {
    if (k != "mcp" && k != "status") without_two.push_back(k);
  }
  // Missing kinds are inserted in canonical order, each at its own index. From {git, status},
  // Environment goes in at 1, Context at 2 and so on to Activity at 7, which pushes Status to 8. A
  // kind absent from the saved order takes its default fold: McpServers is added to the folds,
  // Status is not.
  const std::vector<Case> cases = {
      {"nothing saved", {}, std::nullopt, canonical, Blocks::defaults().collapsed},
      {"unknown and repeated keys skipped; missing kinds at their canonical index",
       {"git", "status", "nope", "git"},
       std::nullopt,
       {B::Git, B::Environment, B::Context, B::Connectors, B::Changes, B::KnowledgeBase, B::Progress, B::Activity,
        B::Status, B::GitHub, B::Subagents, B::McpServers, B::Skills, B::Commands},
       Blocks::defaults().collapsed},
      {"everything saved open", all, std::vector<std::string>{}, canonical, {}},
      {"a kind added later is folded, Status stays open",
       without_two,
       std::vector<std::string>{"git", "bogus", "git"},
       {B::Status, B::Environment, B::Context, B::Connectors, B::Changes, B::KnowledgeBase, B::Progress, B::Activity,
        B::Git, B::GitHub, B::Subagents, B::McpServers, B::Skills, B::Commands},
       {B::Git, B::McpServers}},
  };
  for (const Case& c : cases) {
    const Blocks got = Blocks::restore(c.order, c.collapsed);
    EXPECT_EQ(got.order, c.want_order) << c.name;
    EXPECT_EQ(got.collapsed, c.want_collapsed) << c.name;
  }
}

TEST(PanelBlocks, KeysRoundTripThroughTheLayout) {
  // Only two blocks are saved, so restore fills in the other twelve. Commands stays first because
  // Status, whose canonical index is 0, is already present.
  Blocks b;
  b.order = {B::Commands, B::Status};
  b.collapsed = {B::Commands};
  const Blocks back = Blocks::restore(keys(b.order), keys(b.collapsed));
  EXPECT_EQ(back.order.front(), B::Commands);
  EXPECT_EQ(back.order.size(), BLOCK_COUNT);
  // Only the front is checked, because kinds missing from the saved order and folded by default
  // follow it.
  EXPECT_EQ(back.collapsed.front(), B::Commands);
}

TEST(PanelBlocks, MoveBeforeAnotherBlockOrToTheEnd) {
  struct Case {
    const char* name;
    Block block;
    std::optional<Block> before;
    V expected;
    bool changed;
  };
  // Skills is left out on purpose, for the two cases that name a block the order lacks.
  const V start = {B::Status, B::Context, B::Git, B::Commands};
  const Case cases[] = {
      {"down past one", B::Status, B::Git, {B::Context, B::Status, B::Git, B::Commands}, true},
      {"up to the top", B::Commands, B::Status, {B::Commands, B::Status, B::Context, B::Git}, true},
      {"to the end", B::Context, std::nullopt, {B::Status, B::Git, B::Commands, B::Context}, true},
      {"before the next one stays", B::Context, B::Git, start, false},
      {"last to the end stays", B::Commands, std::nullopt, start, false},
      {"before itself stays", B::Git, B::Git, start, false},
      {"a block not in the order", B::Skills, B::Status, start, false},
      {"before a block not in the order", B::Status, B::Skills, start, false},
  };
  for (const Case& c : cases) {
    // move_before edits its argument, so each case needs a fresh copy. Its result tells whether
    // the order really changed.
    V order = start;
    EXPECT_EQ(move_before(order, c.block, c.before), c.changed) << c.name;
    EXPECT_EQ(order, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tarnwick::panel_blocks
