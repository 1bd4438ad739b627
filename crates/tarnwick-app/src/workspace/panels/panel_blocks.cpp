/*
 * Maps block kinds to their titles and stored keys, and rebuilds or rearranges a panel's block
 * lists. One table indexed by the enum value serves both directions: kinds become keys for saving,
 * and saved keys are looked up again on restore. Restoring tolerates stale lists by dropping what
 * it does not know and adding the kinds that are absent, so its order holds each kind exactly
 * once.
 */
#include <tarnwick_app/workspace/panels/panel_blocks.hpp>

#include <algorithm>

#include <platform/lang.hpp>

namespace tarnwick::panel_blocks {
namespace {

using platform::lang::tr;

// One row per kind, found by the numeric value of Block: rows and enum must keep the same order,
// or a block gets another's title and key. Changing a key makes layouts saved under the old one
// lose that block's place and fold.
struct Row {
  std::string_view key, en, es;
};
// In canonical order.
constexpr std::array<Row, BLOCK_COUNT> ROWS = {{
    {"status", "Status", "Estado"},
    {"environment", "Environment", "Entorno"},
    {"context", "Context", "Contexto"},
    {"connectors", "Connectors", "Conectores"},
    {"changes", "Changes", "Cambios"},
    {"knowledge", "Knowledge base", "Base de conocimiento"},
    {"progress", "Progress", "Progreso"},
    {"activity", "Activity", "Actividad"},
    {"git", "Git", "Git"},
    {"github", "GitHub", "GitHub"},
    {"agents", "Subagents", "Subagentes"},
    {"mcp", "MCP servers", "Servidores MCP"},
    {"skills", "Skills", "Skills"},
    {"shell", "Commands", "Comandos"},
}};

bool contains(const std::vector<Block>& list, Block block) {
  return std::find(list.begin(), list.end(), block) != list.end();
}

bool open_by_default(Block block) {
  return block == Block::Status || block == Block::Context || block == Block::Progress;
}

}  // namespace

std::string_view title(Block block) { return title(block, platform::lang::spanish()); }

std::string_view title(Block block, bool spanish) {
  const Row& row = ROWS[std::size_t(block)];
  return spanish ? row.es : row.en;
}

std::string_view key(Block block) { return ROWS[std::size_t(block)].key; }

std::optional<Block> block_of(std::string_view text) {
  for (Block block : ALL_BLOCKS) {
    if (key(block) == text) return block;
  }
  return std::nullopt;
}

Blocks Blocks::defaults() {
  Blocks blocks;
  blocks.order.assign(ALL_BLOCKS.begin(), ALL_BLOCKS.end());
  for (Block block : ALL_BLOCKS) {
    if (!open_by_default(block)) blocks.collapsed.push_back(block);
  }
  return blocks;
}

// Looks up each kind instead of comparing sizes, so repeated entries in the list cannot pass for a
// full one.
bool Blocks::all_folded(const std::vector<Block>& collapsed) {
  return std::all_of(ALL_BLOCKS.begin(), ALL_BLOCKS.end(), [&](Block block) { return contains(collapsed, block); });
}

Blocks Blocks::restore(const std::vector<std::string>& panel_order,
                       const std::optional<std::vector<std::string>>& panel_collapsed) {
  Blocks blocks;
  for (const std::string& saved : panel_order) {
    if (auto block = block_of(saved); block && !contains(blocks.order, *block)) blocks.order.push_back(*block);
  }
  std::vector<Block> missing;
  // Going up in canonical order means all earlier kinds are already in the list when a kind is
  // inserted at its index. With only "git" and "status" saved, Environment goes in at 1, giving
  // Git, Environment, Status, and Context then at 2.
  for (std::size_t index = 0; index < BLOCK_COUNT; ++index) {
    const Block block = ALL_BLOCKS[index];
    if (contains(blocks.order, block)) continue;
    missing.push_back(block);
    blocks.order.insert(blocks.order.begin() + std::ptrdiff_t(std::min(index, blocks.order.size())), block);
  }
  // An absent fold list differs from an empty one: the empty list keeps the saved blocks open.
  if (!panel_collapsed) {
    blocks.collapsed = defaults().collapsed;
    return blocks;
  }
  for (const std::string& saved : *panel_collapsed) {
    if (auto block = block_of(saved); block && !contains(blocks.collapsed, *block)) blocks.collapsed.push_back(*block);
  }
  // A kind the saved order did not name gets its default fold here, even when the saved fold list
  // is empty. A fold saved for it explicitly was already taken above.
  for (Block block : missing) {
    if (!open_by_default(block) && !contains(blocks.collapsed, block)) blocks.collapsed.push_back(block);
  }
  return blocks;
}

bool move_before(std::vector<Block>& order, Block block, std::optional<Block> before) {
  if (before == block) return false;
  if (!contains(order, block) || (before && !contains(order, *before))) return false;
  // The new order is built aside, so `order` stays intact until a real change is known. Moving
  // Skills before Git in Status, Git, Skills gives Status, Skills, Git; moving Status before Git
  // rebuilds the same list and returns false.
  std::vector<Block> moved;
  moved.reserve(order.size());
  for (Block b : order) {
    if (b == block) continue;
    if (before == b) moved.push_back(block);
    moved.push_back(b);
  }
  if (!before) moved.push_back(block);
  if (moved == order) return false;
  order = std::move(moved);
  return true;
}

std::vector<std::string> keys(const std::vector<Block>& blocks) {
  std::vector<std::string> out;
  out.reserve(blocks.size());
  for (Block block : blocks) out.emplace_back(key(block));
  return out;
}

}  // namespace tarnwick::panel_blocks
