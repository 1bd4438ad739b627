#pragma once
// Memory for the cells of grid rows. A full scrollback is many rows of one
// size (10,000 rows at 200 columns are 24 MB), so rows come from large
// regions the kernel may back with huge pages: filling the scrollback costs
// a handful of page faults instead of thousands. Released rows are kept by
// size and handed out again; the regions stay with the process.
// Thread-safe.

#include <cstddef>

namespace term_view::row_memory {

/// Memory for `bytes`, aligned for any cell type. Throws std::bad_alloc when
/// the system has none left, as operator new does.
void* allocate(size_t bytes);
/// Gives back a block from allocate(bytes) (the same `bytes`).
void release(void* block, size_t bytes) noexcept;
/// Bytes handed out and not yet given back.
size_t bytes_in_use();

/// A standard allocator over allocate/release, for the cells of a row.
template <class T>
struct Allocator {
  using value_type = T;
  Allocator() = default;
  template <class U>
  Allocator(const Allocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(row_memory::allocate(n * sizeof(T))); }
  void deallocate(T* block, size_t n) noexcept { row_memory::release(block, n * sizeof(T)); }
  template <class U>
  bool operator==(const Allocator<U>&) const {
    return true;
  }
};

}  // namespace term_view::row_memory
