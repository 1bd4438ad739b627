#pragma once
// The blocks of a feature panel: their kinds with titles and stored keys, and
// one panel's order and folded blocks with their defaults and their
// restoration from the saved layout's key lists.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::panel_blocks {

/// The block kinds, in canonical order.
enum class Block : std::uint8_t {
  Status, Environment, Context, Connectors, Changes, KnowledgeBase, Progress,
  Activity, Git, GitHub, Subagents, McpServers, Skills, Commands,
};
inline constexpr std::size_t BLOCK_COUNT = 14;

/// Every kind, in canonical order.
inline constexpr std::array<Block, BLOCK_COUNT> ALL_BLOCKS = {
    Block::Status,   Block::Environment, Block::Context,    Block::Connectors, Block::Changes,
    Block::KnowledgeBase, Block::Progress, Block::Activity, Block::Git,       Block::GitHub,
    Block::Subagents, Block::McpServers, Block::Skills,     Block::Commands};

/// The title of a block in the interface language.
std::string_view title(Block block);
/// The title of a block in Spanish or in English.
std::string_view title(Block block, bool spanish);
/// The key a block is stored under ("status", "knowledge", "agents", "shell", …).
std::string_view key(Block block);
/// The block a stored key names; none for any other text.
std::optional<Block> block_of(std::string_view key);

/// The order and the folded blocks of one panel.
struct Blocks {
  std::vector<Block> order;      ///< drawn in this order; normally every kind once
  std::vector<Block> collapsed;  ///< the folded blocks; the others are open
  bool operator==(const Blocks&) const = default;

  /// Every kind in canonical order; all folded but Status, Context and Progress.
  static Blocks defaults();
  /// True when every kind is in `collapsed` (an empty list: false).
  static bool all_folded(const std::vector<Block>& collapsed);
  /// The order and folds from the saved key lists: saved keys first (unknown
  /// and repeated ones skipped), each missing kind put back at its canonical
  /// index (or the end), and folded unless it is Status, Context or Progress;
  /// no saved fold list gives the default folds.
  static Blocks restore(const std::vector<std::string>& panel_order,
                        const std::optional<std::vector<std::string>>& panel_collapsed);
};

/// Moves `block` to just before `before` in `order`, or to the end when
/// `before` is none; true when the order changed. A block not in `order`,
/// or `before` not in it, leaves the order as it is.
bool move_before(std::vector<Block>& order, Block block, std::optional<Block> before);

/// The keys of `blocks`, in list order, as the layout stores them.
std::vector<std::string> keys(const std::vector<Block>& blocks);

}  // namespace tarnwick::panel_blocks
