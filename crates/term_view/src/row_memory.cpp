#include <term_view/row_memory.hpp>

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace term_view::row_memory {

namespace {

constexpr size_t GRAIN = 64;             // block sizes are rounded up to this
constexpr size_t LARGEST = 64u << 10;    // larger blocks come from operator new
constexpr size_t REGION = 4u << 20;      // bytes mapped at a time
constexpr size_t HUGE_PAGE = 2u << 20;   // regions start on this boundary

struct Pool {
  std::mutex mutex;
  std::array<std::vector<void*>, LARGEST / GRAIN + 1> released;  // by size / GRAIN
  char* next = nullptr;  // the unused rest of the newest region
  char* limit = nullptr;
  size_t in_use = 0;
};

// Never destroyed: rows may be released during static destruction.
Pool& pool() {
  static Pool* instance = new Pool;
  return *instance;
}

size_t rounded(size_t bytes) { return (std::max<size_t>(bytes, 1) + GRAIN - 1) / GRAIN * GRAIN; }

// A region of REGION bytes on a huge-page boundary, advised for huge pages
// (a hint: without them it is ordinary memory); null when mapping fails.
char* map_region() {
  size_t size = REGION + HUGE_PAGE;
  void* raw = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto begin = reinterpret_cast<uintptr_t>(raw);
  uintptr_t start = (begin + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
  size_t head = start - begin;
  if (head > 0) munmap(raw, head);
  size_t tail = size - head - REGION;
  if (tail > 0) munmap(reinterpret_cast<void*>(start + REGION), tail);
  madvise(reinterpret_cast<void*>(start), REGION, MADV_HUGEPAGE);
  return reinterpret_cast<char*>(start);
}

}  // namespace

void* allocate(size_t bytes) {
  size_t size = rounded(bytes);
  Pool& p = pool();
  if (size > LARGEST) {
    void* block = ::operator new(size);
    std::lock_guard lock(p.mutex);
    p.in_use += size;
    return block;
  }
  std::lock_guard lock(p.mutex);
  std::vector<void*>& released = p.released[size / GRAIN];
  if (!released.empty()) {
    void* block = released.back();
    released.pop_back();
    p.in_use += size;
    return block;
  }
  if (size_t(p.limit - p.next) < size) {
    // The rest of the old region (under LARGEST bytes) is left unused.
    char* region = map_region();
    if (!region) throw std::bad_alloc();
    p.next = region;
    p.limit = region + REGION;
  }
  void* block = p.next;
  p.next += size;
  p.in_use += size;
  return block;
}

void release(void* block, size_t bytes) noexcept {
  if (!block) return;
  size_t size = rounded(bytes);
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  p.in_use -= size;
  if (size > LARGEST) {
    ::operator delete(block);
    return;
  }
  try {
    p.released[size / GRAIN].push_back(block);
  } catch (const std::bad_alloc&) {
    // No room to remember the block: it stays unused.
  }
}

size_t bytes_in_use() {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  return p.in_use;
}

}  // namespace term_view::row_memory
