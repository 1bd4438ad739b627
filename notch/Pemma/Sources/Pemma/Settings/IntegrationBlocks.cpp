/*
 * Keeps one process-wide list of blocks, at most one per anchor, and gives out the blocks of a
 * slot sorted by their order.
 */
#include "IntegrationBlocks.hpp"

#include <algorithm>

namespace pemma {

namespace {

std::vector<IntegrationBlock>& registry() {
  static std::vector<IntegrationBlock> blocks;
  return blocks;
}

}  // namespace

void registerIntegrationBlock(IntegrationBlock block) {
  auto& blocks = registry();
  auto same = std::find_if(blocks.begin(), blocks.end(), [&](const IntegrationBlock& b) { return b.anchor == block.anchor; });
  if (same != blocks.end()) *same = std::move(block);
  else blocks.push_back(std::move(block));
}

// The pointers aim into the registry's own vector, so a later registration or clearing can leave
// them dangling: use them at once and do not keep them.
std::vector<const IntegrationBlock*> integrationBlocks(IntegrationSlot slot) {
  std::vector<const IntegrationBlock*> out;
  for (const IntegrationBlock& b : registry())
    if (b.slot == slot) out.push_back(&b);
  std::stable_sort(out.begin(), out.end(), [](const IntegrationBlock* a, const IntegrationBlock* b) { return a->order < b->order; });
  return out;
}

void clearIntegrationBlocks() { registry().clear(); }

}  // namespace pemma
