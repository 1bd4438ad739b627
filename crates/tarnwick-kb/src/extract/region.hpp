#pragma once
// The memory of one file's parse. While a `Region` is open on a thread, what
// tree-sitter allocates on that thread (the parser, the tree, the query
// cursor) is cut from large blocks the thread keeps, and dropped all at once
// when the region closes, in place of a malloc and a free per syntax node.
// Other threads, and this one outside a region, allocate as before.

#include <cstddef>

namespace tarnwick_kb::extract::region {

/// Opens the calling thread's region for its lifetime (regions do not nest:
/// an inner one changes nothing). Nothing tree-sitter allocates while it is
/// open may be used after it closes.
class Region {
 public:
  Region();
  ~Region();
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

 private:
  bool opened_ = false;
};

/// Whether `p` was allocated in the calling thread's open region: freeing it
/// is left to the region's close.
bool owns(const void* p);

/// Frees the block the calling thread keeps for its next file, when no
/// region is open on it: a build does when its files are done, so a thread
/// that lives on holds nothing of the parses.
void release();

/// The bytes the calling thread's blocks hold now (for tests).
auto held_bytes() -> std::size_t;

}  // namespace tarnwick_kb::extract::region
