#include <tarnwick_kb/extract/region.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <tree_sitter/api.h>

namespace tarnwick_kb::extract::region {

namespace {

// Every block starts on this boundary, with its size in the word before it
// (what a realloc copies).
constexpr std::size_t ALIGN = alignof(std::max_align_t);
constexpr std::size_t HEAD = ALIGN;
// The first block of a thread; each later one doubles up to the largest
// step, so a huge file wastes at most one step past what it used.
constexpr std::size_t FIRST_BLOCK = std::size_t(1) << 20;
constexpr std::size_t LARGEST_STEP = std::size_t(16) << 20;
// What a thread keeps between two files: its largest block not above this.
constexpr std::size_t KEPT_BYTES = std::size_t(16) << 20;

[[noreturn]] void out_of_memory(std::size_t n) {
  std::fprintf(stderr, "tree-sitter failed to allocate %zu bytes\n", n);
  std::abort();
}

auto round_up(std::size_t n) -> std::size_t { return (n + ALIGN - 1) & ~(ALIGN - 1); }

struct Block {
  char* base = nullptr;
  std::size_t size = 0;
};

struct Arena {
  std::vector<Block> blocks;  ///< the last one is being filled
  char* next = nullptr;
  char* end = nullptr;
  bool open = false;

  ~Arena() {
    for (const Block& b : blocks) std::free(b.base);
  }

  auto owns(const void* p) const -> bool {
    const char* c = static_cast<const char*>(p);
    // The block being filled first: most frees are of recent nodes.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
      if (c >= it->base && c < it->base + it->size) return true;
    return false;
  }

  void grow(std::size_t need) {
    const std::size_t last = blocks.empty() ? 0 : blocks.back().size;
    const std::size_t size = std::max({need, FIRST_BLOCK, last + std::min(last, LARGEST_STEP)});
    char* base = static_cast<char*>(std::malloc(size));
    if (!base) out_of_memory(size);
    blocks.push_back({base, size});
    next = base;
    end = base + size;
  }

  auto take(std::size_t n) -> void* {
    const std::size_t body = round_up(std::max<std::size_t>(n, 1));
    if (std::size_t(end - next) < HEAD + body) grow(HEAD + body);
    std::memcpy(next, &n, sizeof n);
    void* p = next + HEAD;
    next += HEAD + body;
    return p;
  }

  static auto size_of(const void* p) -> std::size_t {
    std::size_t n = 0;
    std::memcpy(&n, static_cast<const char*>(p) - HEAD, sizeof n);
    return n;
  }

  auto resize(void* p, std::size_t n) -> void* {
    const std::size_t old = size_of(p);
    char* c = static_cast<char*>(p);
    // The newest block grows where it is when its block has the room.
    if (c + round_up(std::max<std::size_t>(old, 1)) == next && std::size_t(end - c) >= round_up(std::max<std::size_t>(n, 1))) {
      std::memcpy(c - HEAD, &n, sizeof n);
      next = c + round_up(std::max<std::size_t>(n, 1));
      return p;
    }
    void* q = take(n);
    std::memcpy(q, p, std::min(old, n));
    return q;
  }

  // Everything cut since the region opened is dropped; the largest block
  // that is not too large stays for the next file.
  void close() {
    open = false;
    Block kept;
    for (const Block& b : blocks)
      if (b.size <= KEPT_BYTES && b.size > kept.size) kept = b;
    for (const Block& b : blocks)
      if (b.base != kept.base) std::free(b.base);
    blocks.clear();
    if (kept.base) blocks.push_back(kept);
    next = kept.base;
    end = kept.base + kept.size;
  }
};

thread_local Arena arena;

void* region_malloc(std::size_t n) {
  if (arena.open) return arena.take(n);
  void* p = std::malloc(n);
  if (!p && n) out_of_memory(n);
  return p;
}

void* region_calloc(std::size_t count, std::size_t n) {
  if (!arena.open) {
    void* p = std::calloc(count, n);
    if (!p && count && n) out_of_memory(count * n);
    return p;
  }
  if (n && count > SIZE_MAX / n) out_of_memory(SIZE_MAX);
  void* p = arena.take(count * n);
  std::memset(p, 0, count * n);
  return p;
}

void* region_realloc(void* p, std::size_t n) {
  if (arena.open) {
    if (!p) return arena.take(n);
    if (arena.owns(p)) return arena.resize(p, n);
  }
  void* q = std::realloc(p, n);
  if (!q && n) out_of_memory(n);
  return q;
}

void region_free(void* p) {
  if (!p || (arena.open && arena.owns(p))) return;
  std::free(p);
}

// The hooks go in before any thread can parse; with no region open they are
// the C library's functions.
const bool installed = [] {
  ts_set_allocator(region_malloc, region_calloc, region_realloc, region_free);
  return true;
}();

}  // namespace

Region::Region() {
  (void)installed;
  if (arena.open) return;
  arena.open = true;
  opened_ = true;
}

Region::~Region() {
  if (opened_) arena.close();
}

bool owns(const void* p) { return arena.open && arena.owns(p); }

void release() {
  if (arena.open) return;
  for (const Block& b : arena.blocks) std::free(b.base);
  arena.blocks.clear();
  arena.next = arena.end = nullptr;
}

auto held_bytes() -> std::size_t {
  std::size_t n = 0;
  for (const Block& b : arena.blocks) n += b.size;
  return n;
}

}  // namespace tarnwick_kb::extract::region
